require_relative "test_helper"
require "socket"

# get_updates against `openssl s_server` on loopback, with credentials made
# here by the openssl command line and named through the environment.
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
  def with_server(bytes)
    port = free_port
    out = File.join(@dir, "server.out")
    reader, writer = IO.pipe
    pid = Process.spawn("openssl", "s_server", "-accept", "127.0.0.1:#{port}", "-ign_eof",
                        "-cert", cred("server.pem"), "-key", cred("server.key"),
                        "-CAfile", cred("ca.pem"), "-Verify", "1", "-verify_return_error",
                        in: reader, out: out, err: out)
    reader.close
    writer.write(bytes)
    200.times do
      break if File.exist?(out) && File.read(out).include?("ACCEPT")
      sleep 0.05
    end
    ENV["KORVU_UPDATE_HOST"] = "localhost"
    ENV["KORVU_UPDATE_PORT"] = port.to_s
    ENV["KORVU_UPDATE_FALLBACK_PORT"] = port.to_s
    ENV["KORVU_UPDATE_CA_FILE"] = cred("ca.der")
    ENV["KORVU_UPDATE_CERTIFICATE_FILE"] = cred("client.der")
    ENV["KORVU_UPDATE_KEY_FILE"] = cred("client.key.der")
    yield
  ensure
    if pid
      Process.kill("TERM", pid)
      Process.wait(pid)
    end
    writer&.close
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
