require_relative "test_helper"
require "open3"
require "rbconfig"
require "socket"
require "timeout"

# get_updates against `openssl s_server` and hostile servers on loopback,
# with credentials made here by the openssl command line and named through
# the environment.
class UpdateTest < Minitest::Test
  include KorvuTestHelper

  SEED = 0x5EED1234
  SESSION_ID = 0xD8BA99DA # what client and service derive from SEED
  VARIABLES = %w[HOST PORT FALLBACK_PORT CA_FILE CERTIFICATE_FILE KEY_FILE].map { |v| "KORVU_UPDATE_#{v}" }

  def block(payload) = [payload.bytesize].pack("V") + payload
  def string(text) = [text.bytesize].pack("V") + text.b

  def served(status, text = "")
    block(string("update service") + [3, SEED].pack("vV")) +
      block([1, SESSION_ID].pack("vV")) +
      block([2, status].pack("vV") + (status.zero? ? string(text) : "".b))
  end

  # Made once for the whole run: key generation is the slow part.
  def self.credentials
    @credentials ||= begin
      dir = Dir.mktmpdir("korvu-credentials", ENV.fetch("KORVU_TEST_TMP") { Dir.tmpdir })
      Minitest.after_run { FileUtils.rm_rf(dir) }
      script = File.join(SOURCE_DIR, "tests", "support", "make_update_credentials.sh")
      system("sh", script, dir) ? dir : nil
    end
  end

  def setup
    @saved = VARIABLES.to_h { |v| [v, ENV[v]] }
    @dir = Dir.mktmpdir("korvu", ENV.fetch("KORVU_TEST_TMP") { Dir.tmpdir })
    @credentials = self.class.credentials
    assert @credentials, "openssl could not make the credentials"
    VARIABLES.each { |v| ENV.delete(v) }
  end

  def teardown
    @saved.each { |v, value| value ? ENV[v] = value : ENV.delete(v) }
    FileUtils.rm_rf(@dir)
  end

  def free_port
    server = TCPServer.new("127.0.0.1", 0)
    server.addr[1]
  ensure
    server&.close
  end

  # Runs s_server sending bytes to its first client while the block runs,
  # with the client's settings pointing at it.
  def with_server(bytes, cert: "server")
    port = free_port
    out = File.join(@dir, "server.out")
    reader, writer = IO.pipe
    pid = Process.spawn("openssl", "s_server", "-accept", "127.0.0.1:#{port}", "-ign_eof",
                        "-cert", cred("#{cert}.pem"), "-key", cred("#{cert}.key"),
                        "-CAfile", cred("ca.pem"), "-Verify", "1", "-verify_return_error",
                        in: reader, out: out, err: out)
    reader.close
    writer.write(bytes)
    200.times do
      break if File.exist?(out) && File.read(out).include?("ACCEPT")
      sleep 0.05
    end
    point_settings_at(port)
    yield
  ensure
    if pid
      Process.kill("TERM", pid)
      Process.wait(pid)
    end
    writer&.close
  end

  def point_settings_at(port)
    ENV["KORVU_UPDATE_HOST"] = "localhost"
    ENV["KORVU_UPDATE_PORT"] = port.to_s
    ENV["KORVU_UPDATE_FALLBACK_PORT"] = port.to_s
    ENV["KORVU_UPDATE_CA_FILE"] = cred("ca.der")
    ENV["KORVU_UPDATE_CERTIFICATE_FILE"] = cred("client.der")
    ENV["KORVU_UPDATE_KEY_FILE"] = cred("client.key.der")
  end

  HOSTILE_SERVER = File.join(SOURCE_DIR, "tests", "support", "hostile_update_server.rb")

  # Runs tests/support/hostile_update_server.rb in mode as a child process,
  # which goes on whatever this interpreter does, with the settings pointing
  # at it; yields its output, on which it announces "accepted" and
  # "handshake".
  def with_hostile_server(mode)
    server = IO.popen([RbConfig.ruby, HOSTILE_SERVER, mode, @credentials], "r+")
    point_settings_at(Integer(server.gets))
    yield server
  ensure
    if server
      Process.kill("KILL", server.pid)
      server.close
    end
  end

  # Waits (at most 20 s) for the server to announce what.
  def announced(server, what)
    while IO.select([server], nil, nil, 20)
      line = server.gets
      return false unless line
      return true if line.chomp == what
    end
    false
  end

  def now = Process.clock_gettime(Process::CLOCK_MONOTONIC)

  # Each server would hold the old check for 20 s or more (the trickling
  # ones without end). Timeout must end the call: the bound is ten times
  # the timeout, and a third of the whole check's own deadline.
  def test_timeout_ends_a_check_held_by_a_hostile_server
    %w[mute silent trickle tls_record].each do |mode|
      with_hostile_server(mode) do
        started = now
        assert_raises(Timeout::Error, mode) { Timeout.timeout(1) { KorvuExt.get_updates(true) } }
        assert_operator now - started, :<, 10, mode
      end
    end
  end

  class StopCheck < StandardError; end

  # Another thread runs while the check waits, and its Thread#raise ends the
  # check: it counts once the server has our client, then raises.
  def test_other_threads_run_and_can_raise_while_a_check_waits
    with_hostile_server("silent") do |server|
      main = Thread.current
      ticks = 0
      stage = :asking
      ticker = Thread.new do
        announced(server, "handshake")
        20.times do
          sleep 0.01
          ticks += 1
        end
        main.raise(StopCheck)
      end
      assert_raises(StopCheck) do
        KorvuExt.get_updates(true)
        stage = :answered
        ticker.join
      end
      assert_equal :asking, stage, "the other thread ran only once the check had ended"
      assert_equal 20, ticks
    ensure
      ticker&.kill&.join
    end
  end

  # Ctrl-C (SIGINT) in an interpreter waiting on a trickling server raises
  # Interrupt there at once.
  def test_ctrl_c_ends_a_check
    code = <<~RUBY
      $stdout.sync = true
      begin
        puts "asking"
        KorvuExt.get_updates(true)
        puts "answered"
      rescue Interrupt
        puts "interrupted"
      end
    RUBY
    with_hostile_server("trickle") do |server|
      command = [RbConfig.ruby, "-w", "-I", $LOAD_PATH.first, "-e", "require 'KorvuExt'\n" + code]
      Open3.popen3(*command) do |input, out, err, waiter|
        input.close
        assert_equal "asking\n", out.gets
        assert announced(server, "handshake"), "the check never reached the server"
        Process.kill(:INT, waiter.pid)
        unless waiter.join(10)
          Process.kill(:KILL, waiter.pid)
          waiter.join
          flunk "SIGINT did not end the check"
        end
        assert_equal "interrupted\n", out.read
        assert waiter.value.success?, err.read
      end
    end
  end

  # Thread#wakeup (or #run) of the waiting thread calls the same unblocking
  # function as an interrupt; the check must go on and bring the text. The
  # server holds its reply until the wakeups are done.
  def test_a_wakeup_leaves_the_check_running
    with_hostile_server("late") do |server|
      main = Thread.current
      waker = Thread.new do
        announced(server, "request")
        5.times do
          sleep 0.05
          main.wakeup
          main.run
        end
        server.puts "answer"
        server.flush
      end
      assert_equal "An update that took its time.", KorvuExt.get_updates(true)
    ensure
      waker&.join
    end
  end

  SILENT_NAME = "updates.korvu.test" # in no hosts file: only a name server could answer

  # Runs code in a child interpreter inside private user, network and mount
  # namespaces (unshare -rnm), where the resolver asks a name server on
  # 127.0.0.1 that never answers, with the update settings naming
  # SILENT_NAME. The code may call `questions`: the A questions for the
  # name that reached the server. Answers the child's output, or skips the
  # test when no such namespaces can be made here. The child is killed after
  # `seconds`.
  def in_silent_resolver(code, env, seconds)
    skip "unshare is not installed" unless system("unshare --version", out: File::NULL, err: File::NULL)
    unless system("unshare", "-rnm", "true", out: File::NULL, err: File::NULL)
      skip "no private user, network and mount namespaces here (unshare -rnm failed)"
    end
    File.write(File.join(@dir, "resolv.conf"), "nameserver 127.0.0.1\n")
    File.write(File.join(@dir, "nsswitch.conf"), "hosts: files dns\n")
    setup = <<~RUBY
      require "socket"
      %w[resolv.conf nsswitch.conf].each do |file|
        next if system("mount", "--bind", File.join(#{@dir.inspect}, file), "/etc/" + file)
        puts "skip cannot mount over /etc/" + file
        exit
      end
      loopback = Socket.new(:INET, :DGRAM)
      request = ["lo"].pack("a16") + "\\0" * 24
      loopback.ioctl(0x8913, request) # SIOCGIFFLAGS
      request[16, 2] = [request[16, 2].unpack1("s") | 1].pack("s") # IFF_UP
      loopback.ioctl(0x8914, request) # SIOCSIFFLAGS
      NAME_SERVER = UDPSocket.new
      NAME_SERVER.bind("127.0.0.1", 53)
      def questions
        wanted = #{SILENT_NAME.inspect}.split(".").map { |l| l.size.chr + l }.join + "\\0\\0\\1"
        count = 0
        while (datagram = NAME_SERVER.recv_nonblock(512, exception: false)).is_a?(String)
          count += 1 if datagram.byteslice(12, wanted.bytesize) == wanted.b
        end
        count
      end
    RUBY
    point_settings_at(free_port)
    settings = VARIABLES.to_h { |v| [v, ENV[v]] }.merge("KORVU_UPDATE_HOST" => SILENT_NAME)
    out, err, status = run_ruby_within(seconds, setup + code, settings.merge(env), %w[unshare -rnm])
    skip out.chomp.delete_prefix("skip ") if out.start_with?("skip ")
    assert status.success?, "#{status.inspect}: #{err}"
    out
  end

  # A name server that never answers holds the resolver 40 s here. Timeout,
  # Thread#raise and Ctrl-C end the call within a second all the same, each
  # call after one lookup.
  def test_interrupts_end_a_check_held_by_a_silent_name_server
    code = <<~RUBY
      require "timeout"
      class StopCheck < StandardError; end
      def now = Process.clock_gettime(Process::CLOCK_MONOTONIC)
      ends = {
        "Timeout" => -> { Timeout.timeout(1) { KorvuExt.get_updates(true) } },
        "Thread#raise" => lambda {
          main = Thread.current
          Thread.new { sleep 0.5; main.raise(StopCheck) }
          KorvuExt.get_updates(true)
        },
        "Ctrl-C" => lambda {
          # From another process, as a terminal sends it: the interpreter
          # notices a signal one of its own threads sends only once the
          # waiting thread comes back.
          Process.detach(Process.spawn("sh", "-c", "sleep 0.5; kill -INT \#{Process.pid}"))
          KorvuExt.get_updates(true)
        },
      }
      ends.each do |what, call|
        started = now
        outcome = begin
          call.call.inspect
        rescue Timeout::Error, StopCheck, Interrupt => e
          e.class.name
        end
        puts [what, outcome, now - started, questions].join(",")
      end
    RUBY
    lines = in_silent_resolver(code, { "RES_OPTIONS" => "timeout:20 attempts:2" }, 30).lines(chomp: true)
    expected = { "Timeout" => "Timeout::Error", "Thread#raise" => "StopCheck", "Ctrl-C" => "Interrupt" }
    assert_equal expected.keys, lines.map { |line| line.split(",").first }
    lines.each do |line|
      what, outcome, seconds, questions = line.split(",")
      assert_equal expected[what], outcome, what
      assert_operator Float(seconds), :<, 2, what
      assert_equal 1, Integer(questions), "#{what}: one lookup per call"
    end
  end

  # A server whose certificate names the host in its common name only, with
  # no subjectAltName, is not the host.
  def test_common_name_without_subject_alt_name_is_refused
    with_server(served(0, "text"), cert: "cn_only") { assert_nil KorvuExt.get_updates(true) }
  end

  # Credentials that are not regular files are refused without waiting: a
  # FIFO with no writer would hold open() for ever, so the check runs in a
  # child interpreter that is killed after 20 s.
  def test_credentials_that_are_fifos_are_refused
    fifo = File.join(@dir, "fifo")
    File.mkfifo(fifo)
    %w[CA_FILE CERTIFICATE_FILE KEY_FILE].each do |setting|
      env = { "KORVU_UPDATE_HOST" => "localhost", "KORVU_UPDATE_CA_FILE" => cred("ca.der"),
              "KORVU_UPDATE_CERTIFICATE_FILE" => cred("client.der"),
              "KORVU_UPDATE_KEY_FILE" => cred("client.key.der"), "KORVU_UPDATE_#{setting}" => fifo }
      out, err, status = run_ruby_within(20, "p KorvuExt.get_updates(true)", env)
      assert status.success?, "#{setting}: #{status.inspect} #{err}"
      assert_equal "nil\n", out, setting
      assert_match(/\AError: Could not load/, err, setting)
    end
  end

  def cred(name) = File.join(@credentials, name)

  def test_forced_check_returns_the_served_text
    with_server(served(0, "Version 1.38 is out.\nSee the news page.")) do
      text = KorvuExt.get_updates(true)
      assert_equal "Version 1.38 is out.\nSee the news page.", text
      assert_equal Encoding::UTF_8, text.encoding
    end
  end

  def test_statuses
    { 12 => "0", 7 => nil, 250 => nil }.each do |status, answer|
      with_server(served(status)) do
        answer ? assert_equal(answer, KorvuExt.get_updates(true)) : assert_nil(KorvuExt.get_updates(true))
      end
    end
    with_server(served(0, "")) { assert_nil KorvuExt.get_updates(true) }
  end

  # The text comes back as UTF-8 with its bytes as they came, whatever they are.
  def test_text_is_utf8_whatever_its_bytes
    ["Version 1.38\0 is out.", "Caf\xE9 \xFF\xFE 1.38".b, "\u00DCber 1.38 \u2713"].each do |served_text|
      with_server(served(0, served_text)) do
        text = KorvuExt.get_updates(true)
        assert_equal Encoding::UTF_8, text.encoding, served_text.inspect
        assert_equal served_text.b, text.b
      end
    end
  end

  # Whoever may rewrite the CA file could make any server trusted.
  def test_ca_file_someone_else_may_write_is_refused
    copies = { "mode 0666" => [0o666, nil], "mode 0620" => [0o620, nil] }
    copies["owned by nobody"] = [0o644, 65_534] if Process.euid.zero?
    copies.each do |what, (mode, owner)|
      ca = File.join(@dir, "ca.der")
      FileUtils.cp(cred("ca.der"), ca)
      File.chmod(mode, ca)
      File.chown(owner, nil, ca) if owner
      with_server(served(0, "text")) do
        ENV["KORVU_UPDATE_CA_FILE"] = ca
        assert_nil KorvuExt.get_updates(true), what
      end
      File.delete(ca)
    end
  end

  def test_untrusted_ca_gives_nil
    with_server(served(0, "text")) do
      ENV["KORVU_UPDATE_CA_FILE"] = cred("rogue_ca.der")
      assert_nil KorvuExt.get_updates(true)
    end
  end

  def test_without_configuration_nothing_is_asked
    out, err, status = run_ruby("p KorvuExt.get_updates(true)", "XDG_CONFIG_HOME" => File.join(@dir, "config"))
    assert status.success?, err
    assert_equal "nil\n", out
    assert_equal "Error: No update host is configured.\n", err
  end

  # An unforced call asks on about one call in ten: each that asks logs one
  # line (there is no host to ask), the others return at once.
  def test_unforced_calls_ask_about_one_time_in_ten
    code = "300.times { raise 'answered' unless KorvuExt.get_updates(false).nil? }"
    _out, err, status = run_ruby(code, "XDG_CONFIG_HOME" => File.join(@dir, "config"))
    assert status.success?, err
    asked = err.lines.count { |line| line.start_with?("Error: No update host") }
    assert_includes 5..80, asked # mean 30; the bounds are over five deviations away
  end

  def test_under_gc_stress
    with_server(served(0, "stressed")) do
      GC.stress = true
      text = KorvuExt.get_updates(true)
      GC.stress = false
      assert_equal "stressed", text
    end
  ensure
    GC.stress = false
  end
end
