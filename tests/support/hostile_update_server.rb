# A hostile stand-in for the update service, run as a child process by the
# update-check tests so that it keeps going whatever the tested interpreter
# does. It listens on 127.0.0.1 on a port the system chooses, prints the
# port, and serves its first client as MODE says, printing "accepted" once
# it has the client and "handshake" once TLS is up (TLS modes):
#   mute        never accepts: the system completes the TCP handshake, nobody speaks
#   silent      completes the TLS handshake, then says nothing
#   trickle     completes the TLS handshake, then sends one byte a second
#   tls_record  plain TCP: a TLS record header, then its body at one byte a second
#   late        a well-behaved service that, once the update request is in,
#               prints "request" and sends its reply (status 0, LATE_TEXT)
#               only when the line "answer" arrives on its standard input
#   serve       a well-behaved service for every client, each on a thread
#               of its own: the reply carries SERVED_TEXT
# It ends when its standard input closes (the test is done with it) or after
# MAX_SECONDS (SERVE_SECONDS for serve), so that a client that never lets go
# still ends the test.
#
# Usage: ruby hostile_update_server.rb MODE CREDENTIALS_FOLDER
require "socket"
require "openssl"

MAX_SECONDS = 40
SERVE_SECONDS = 300
SEED = 0x5EED1234
SESSION_ID = 0xD8BA99DA # what client and service derive from SEED
LATE_TEXT = "An update that took its time."
SERVED_TEXT = "Version 1.38 is out."

mode, credentials = ARGV
server = TCPServer.new("127.0.0.1", 0)
$stdout.sync = true
puts server.addr[1]
ANSWER = Queue.new
Thread.new do
  while (line = $stdin.gets)
    ANSWER << true if line.chomp == "answer"
  end
  exit!(0)
end
Thread.new do
  sleep(mode == "serve" ? SERVE_SECONDS : MAX_SECONDS)
  exit!(0)
end

CONTEXT = OpenSSL::SSL::SSLContext.new.tap do |context|
  context.cert = OpenSSL::X509::Certificate.new(File.read(File.join(credentials, "server.pem")))
  context.key = OpenSSL::PKey.read(File.read(File.join(credentials, "server.key")))
  context.ca_file = File.join(credentials, "ca.pem")
  context.verify_mode = OpenSSL::SSL::VERIFY_PEER | OpenSSL::SSL::VERIFY_FAIL_IF_NO_PEER_CERT
end

def tls(client, announce: true)
  socket = OpenSSL::SSL::SSLSocket.new(client, CONTEXT)
  socket.accept
  puts "handshake" if announce
  socket
end

def block(payload) = [payload.bytesize].pack("V") + payload

def receive_block(io)
  prefix = io.read(4) or raise IOError, "the client went away"
  io.read(prefix.unpack1("V"))
end

# The protocol up to the request, then a reply of status 0 carrying text.
def answer(socket, text)
  socket.write(block([14].pack("V") + "update service" + [3, SEED].pack("vV")))
  receive_block(socket)
  socket.write(block([1, SESSION_ID].pack("vV")))
  receive_block(socket)
  yield if block_given?
  socket.write(block([2, 0, text.bytesize].pack("vVV") + text))
end

def drip(io, bytes)
  bytes.each_char do |c|
    io.write(c)
    io.flush if io.respond_to?(:flush)
    sleep 1
  end
end

if mode == "serve"
  loop do
    client = server.accept
    Thread.new(client) do |c|
      socket = tls(c, announce: false)
      answer(socket, SERVED_TEXT)
      socket.close
    rescue SystemCallError, IOError, OpenSSL::SSL::SSLError
      c.close
    end
  end
end

begin
  sleep if mode == "mute"
  client = server.accept
  puts "accepted"
  case mode
  when "silent"
    tls(client)
    sleep
  when "trickle"
    drip(tls(client), [1000].pack("V") + "x" * 1000)
  when "late"
    answer(tls(client), LATE_TEXT) do
      puts "request"
      ANSWER.pop
    end
  when "tls_record"
    drip(client, "\x16\x03\x03\x40\x00".b + "x" * 16384)
  else
    abort "unknown mode #{mode}"
  end
  sleep
rescue SystemCallError, IOError, OpenSSL::SSL::SSLError
  sleep # the client went away; wait to be told to end
end
