# A hostile stand-in for the update service, run as a child process by the
# update-check tests so that it keeps going whatever the tested interpreter
# does. It listens on 127.0.0.1 on a port the system chooses, prints the
# port, and serves its first client as MODE says, printing "accepted" once
# it has the client and "handshake" once TLS is up (TLS modes):
#   mute        never accepts: the system completes the TCP handshake, nobody speaks
#   silent      completes the TLS handshake, then says nothing
#   trickle     completes the TLS handshake, then sends one byte a second
#   tls_record  plain TCP: a TLS record header, then its body at one byte a second
# It ends when its standard input closes (the test is done with it) or after
# MAX_SECONDS, so that a client that never lets go still ends the test.
#
# Usage: ruby hostile_update_server.rb MODE CREDENTIALS_FOLDER
require "socket"
require "openssl"

MAX_SECONDS = 40

mode, credentials = ARGV
server = TCPServer.new("127.0.0.1", 0)
$stdout.sync = true
puts server.addr[1]
Thread.new do
  $stdin.read
  exit!(0)
end
Thread.new do
  sleep MAX_SECONDS
  exit!(0)
end

def tls(client, credentials)
  context = OpenSSL::SSL::SSLContext.new
  context.cert = OpenSSL::X509::Certificate.new(File.read(File.join(credentials, "server.pem")))
  context.key = OpenSSL::PKey.read(File.read(File.join(credentials, "server.key")))
  context.ca_file = File.join(credentials, "ca.pem")
  context.verify_mode = OpenSSL::SSL::VERIFY_PEER | OpenSSL::SSL::VERIFY_FAIL_IF_NO_PEER_CERT
  socket = OpenSSL::SSL::SSLSocket.new(client, context)
  socket.accept
  puts "handshake"
  socket
end

def drip(io, bytes)
  bytes.each_char do |c|
    io.write(c)
    io.flush if io.respond_to?(:flush)
    sleep 1
  end
end

begin
  sleep if mode == "mute"
  client = server.accept
  puts "accepted"
  case mode
  when "silent"
    tls(client, credentials)
    sleep
  when "trickle"
    drip(tls(client, credentials), [1000].pack("V") + "x" * 1000)
  when "tls_record"
    drip(client, "\x16\x03\x03\x40\x00".b + "x" * 16384)
  else
    abort "unknown mode #{mode}"
  end
  sleep
rescue SystemCallError, IOError, OpenSSL::SSL::SSLError
  sleep # the client went away; wait to be told to end
end
