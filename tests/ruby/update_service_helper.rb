require_relative "test_helper"
require "rbconfig"
require "socket"

# The update service the update-check tests talk to: credentials made once
# per run by the openssl command line, the settings (environment variables)
# that point the check at a server, and the hostile stand-in of
# tests/support run as a child process.
module UpdateServiceHelper
  include KorvuTestHelper

  VARIABLES = %w[HOST PORT FALLBACK_PORT CA_FILE CERTIFICATE_FILE KEY_FILE].map { |v| "KORVU_UPDATE_#{v}" }
  HOSTILE_SERVER = File.join(SOURCE_DIR, "tests", "support", "hostile_update_server.rb")
  SERVED_TEXT = "Version 1.38 is out." # what the hostile server's "serve" mode sends

  # Made once for the whole run: key generation is the slow part.
  def self.credentials
    @credentials ||= begin
      dir = Dir.mktmpdir("korvu-credentials", ENV.fetch("KORVU_TEST_TMP") { Dir.tmpdir })
      Minitest.after_run { FileUtils.rm_rf(dir) }
      script = File.join(SOURCE_DIR, "tests", "support", "make_update_credentials.sh")
      system("sh", script, dir) ? dir : nil
    end
  end

  # Each test starts with no settings and a scratch folder @dir of its own,
  # and leaves the settings as it found them.
  def setup
    @saved = update_settings
    @dir = Dir.mktmpdir("korvu", ENV.fetch("KORVU_TEST_TMP") { Dir.tmpdir })
    @credentials = UpdateServiceHelper.credentials
    assert @credentials, "openssl could not make the credentials"
    VARIABLES.each { |v| ENV.delete(v) }
  end

  def teardown
    @saved.each { |v, value| value ? ENV[v] = value : ENV.delete(v) }
    FileUtils.rm_rf(@dir)
  end

  def cred(name) = File.join(@credentials, name)

  # The settings as they stand, for a child interpreter.
  def update_settings = VARIABLES.to_h { |v| [v, ENV[v]] }

  def free_port
    server = TCPServer.new("127.0.0.1", 0)
    server.addr[1]
  ensure
    server&.close
  end

  def point_settings_at(port)
    ENV["KORVU_UPDATE_HOST"] = "localhost"
    ENV["KORVU_UPDATE_PORT"] = port.to_s
    ENV["KORVU_UPDATE_FALLBACK_PORT"] = port.to_s
    ENV["KORVU_UPDATE_CA_FILE"] = cred("ca.der")
    ENV["KORVU_UPDATE_CERTIFICATE_FILE"] = cred("client.der")
    ENV["KORVU_UPDATE_KEY_FILE"] = cred("client.key.der")
  end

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
end
