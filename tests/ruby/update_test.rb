require_relative "update_service_helper"
require "open3"
require "timeout"

# get_updates against `openssl s_server` and hostile servers on loopback,
# with credentials made here by the openssl command line and named through
# the environment.
class UpdateTest < Minitest::Test
  include UpdateServiceHelper

  SEED = 0x5EED1234
  SESSION_ID = 0xD8BA99DA # what client and service derive from SEED

  def block(payload) = [payload.bytesize].pack("V") + payload
  def string(text) = [text.bytesize].pack("V") + text.b

  def served(status, text = "")
    block(string("update service") + [3, SEED].pack("vV")) +
      block([1, SESSION_ID].pack("vV")) +
      block([2, status].pack("vV") + (status.zero? ? string(text) : "".b))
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
    settings = update_settings.merge("KORVU_UPDATE_HOST" => SILENT_NAME)
    out, err, status = run_ruby_within(seconds, setup + code, settings.merge(env), %w[unshare -rnm])
    skip out.chomp.delete_prefix("skip ") if out.start_with?("skip ")
    assert status.success?, "#{status.inspect}: #{err}"
    out
  end

  # A name server that never answers holds the resolver 40 s here. Timeout,
  # Thread#raise and Ctrl-C end the call within a second all the same. The
  # first call's lookup is still running when the others come, and they
  # wait for it instead of asking again: one question in all.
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
    asked = { "Timeout" => 1, "Thread#raise" => 0, "Ctrl-C" => 0 }
    lines.each do |line|
      what, outcome, seconds, questions = line.split(",")
      assert_equal expected[what], outcome, what
      assert_operator Float(seconds), :<, 2, what
      assert_equal asked[what], Integer(questions), "#{what}: questions that reached the name server"
    end
  end

  # Checks abandoned in a name lookup that a silent name server holds for
  # 40 s, by Timeout and by Thread#kill in turn. The old module left each
  # one's lookup thread, eventfd and socket behind: 200 more threads and
  # 400 more descriptors. Now each check waits for the one lookup that runs,
  # and threads and descriptors end within a few of where they started: one
  # thread more for the lookup and one the interpreter keeps to reuse for
  # its next Thread; a descriptor each for the lookup's eventfd, the
  # resolver's socket, and the wake eventfds of the two threads, and one
  # to spare.
  def test_abandoned_checks_share_one_lookup
    more_threads = 3
    more_descriptors = 6
    code = <<~RUBY
      require "timeout"
      def counts = [Dir.children("/proc/self/task").size, Dir.children("/proc/self/fd").size]
      before = counts
      200.times do |i|
        if i.even?
          begin
            Timeout.timeout(0.02) { KorvuExt.get_updates(true) }
          rescue Timeout::Error
          end
        else
          checker = Thread.new { KorvuExt.get_updates(true) }
          sleep 0.02
          checker.kill.join
        end
      end
      # The checks' own threads end once they see their cancel: wait for
      # them (a hang guard of 5 s).
      after = counts
      50.times do
        break if after[0] <= before[0] + #{more_threads} && after[1] <= before[1] + #{more_descriptors}
        sleep 0.1
        after = counts
      end
      puts [*before, *after, questions].join(",")
    RUBY
    out = in_silent_resolver(code, { "RES_OPTIONS" => "timeout:20 attempts:2" }, 60)
    threads_before, fds_before, threads_after, fds_after, questions = out.split(",").map { |v| Integer(v) }
    assert_operator threads_after, :<=, threads_before + more_threads, out
    assert_operator fds_after, :<=, fds_before + more_descriptors, out
    assert_equal 1, questions, "one lookup for all 200 checks"
  end

  # Checks run back to back on two threads while the main thread forks 50
  # children as fast as it can, each running one check under Timeout and
  # ending as usual; three times, each in a fresh interpreter. A fork copies
  # OpenSSL as it is at that moment: the old module froze the children
  # forked while a background check was inside OpenSSL (most often the first
  # ones, forked while the first check set OpenSSL up), whose own check then
  # waited for a lock held by a thread they do not have, and the join after
  # Timeout never returned. Every child must end by itself, and every check
  # of the parent bring the text. A child's check brings the text too, or
  # nil: glibc's resolver is not fork-safe either (forked beside two threads
  # looking localhost up without pause, 14 children of 2,000 found their own
  # getaddrinfo blocked for good), and then the child's Timeout ends its
  # check.
  # A child still there after 20 s is killed, and fails the test.
  def test_children_forked_beside_background_checks_end_by_themselves
    skip "the sanitizer's allocator is not fork-safe: a child forked while another thread allocates can hang in malloc" if sanitized?
    code = <<~RUBY
      require "timeout"
      def now = Process.clock_gettime(Process::CLOCK_MONOTONIC)
      answers = Queue.new
      stop = false
      checkers = Array.new(2) { Thread.new { answers << KorvuExt.get_updates(true) until stop } }
      children = {}
      50.times do
        sleep(rand * 0.002)
        pid = fork do
          answer = begin
            Timeout.timeout(5) { KorvuExt.get_updates(true) }
          rescue Timeout::Error
            nil
          end
          exit(answer == #{SERVED_TEXT.inspect} ? 0 : answer.nil? ? 1 : 2)
        end
        children[pid] = now
      end
      outcomes = Hash.new(0)
      until children.empty?
        children.to_a.each do |pid, forked|
          if (status = Process.waitpid2(pid, Process::WNOHANG)&.last)
            outcomes[status.exited? ? "exit \#{status.exitstatus}" : "signal \#{status.termsig}"] += 1
            children.delete(pid)
          elsif now - forked > 20
            Process.kill(:KILL, pid)
            Process.wait(pid)
            outcomes["killed"] += 1
            children.delete(pid)
          end
        end
        sleep 0.01
      end
      stop = true
      checkers.each(&:join)
      parent = Array.new(answers.size) { answers.pop }
      puts outcomes.map { |outcome, count| "\#{outcome}: \#{count}" }.sort.join(", ")
      puts parent.tally.map { |answer, count| "\#{answer.inspect}: \#{count}" }.sort.join(", ")
    RUBY
    with_hostile_server("serve") do
      rounds = Array.new(3) do
        out, err, status = run_ruby_within(120, code, update_settings)
        assert status.success?, "#{status.inspect}: #{err}"
        [*out.lines(chomp: true), err]
      end
      rounds.each do |children, parent, err|
        assert_match(/\A(exit 0: \d+)(, exit 1: \d+)?\z/, children, err) # the text or nil, never killed
        assert_match(/\A#{Regexp.escape(SERVED_TEXT.inspect)}: \d+\z/, parent, err)
      end
    end
  end

  # USR1 comes while a check waits for its reply, and the trap handler
  # forks. The child returns from the handler into the call, which has no
  # check thread there and shares its descriptors with the parent. The old
  # module kept the child waiting on its parent's check for good, aborted it
  # on Ctrl-C (joining a thread it does not have), and let that Ctrl-C cancel
  # the parent's check. Now the child's call answers nil at once with one
  # line, a Ctrl-C ends the child as any other, and the parent's check
  # brings its text when the server sends it, after all that.
  def test_a_child_forked_during_a_check_leaves_it_to_the_parent
    code = <<~RUBY
      $stdout.sync = true
      parent = Process.pid
      trap("USR1") { $child = fork }
      answer = KorvuExt.get_updates(true)
      if Process.pid == parent
        puts "parent \#{answer.inspect}"
        Process.wait($child)
        puts "child ended \#{$?.exitstatus.inspect}"
      else
        begin
          puts "child \#{Process.pid} \#{answer.inspect}"
          sleep
        rescue Interrupt
          puts "child interrupted"
        end
      end
    RUBY
    line_within = ->(io) { io.gets if IO.select([io], nil, nil, 10) }
    with_hostile_server("late") do |server|
      command = [RbConfig.ruby, "-w", "-I", $LOAD_PATH.first, "-e", "require 'KorvuExt'\n" + code]
      Open3.popen3(*command, pgroup: true) do |input, out, err, waiter|
        input.close
        assert announced(server, "request"), "the check never sent its request"
        Process.kill(:USR1, waiter.pid)
        child_line = line_within.call(out)
        assert_match(/\Achild \d+ nil\n\z/, child_line.to_s, "the child's call did not answer")
        Process.kill(:INT, Integer(child_line.split[1]))
        assert_equal "child interrupted\n", line_within.call(out)
        server.puts "answer"
        server.flush
        assert_equal "parent \"An update that took its time.\"\n", line_within.call(out)
        assert_equal "child ended 0\n", line_within.call(out)
        assert waiter.join(10), "the parent did not end"
        assert waiter.value.success?
        assert_equal "Error: Update check left to the parent process: this process was forked during it.\n", err.read
      ensure
        Process.kill(:KILL, -waiter.pid) unless waiter.join(0)
      end
    end
  end

  # A check whose own thread never comes back: OpenSSL reads its
  # configuration file as it starts, and here that is a FIFO nobody writes
  # to, so the thread stays in OpenSSL for good. The old module joined that
  # thread: Timeout and Ctrl-C froze the interpreter, and a call left alone
  # never returned. Now Timeout and Ctrl-C end the call at once, and a call
  # left alone answers nil after its 30 seconds, each with one line; the
  # interpreter then ends as usual, the stuck threads with it.
  def test_a_check_thread_that_never_returns_does_not_hold_the_call
    fifo = File.join(@dir, "openssl.cnf")
    File.mkfifo(fifo)
    code = <<~RUBY
      require "timeout"
      def now = Process.clock_gettime(Process::CLOCK_MONOTONIC)
      ends = {
        "Timeout" => -> { Timeout.timeout(1) { KorvuExt.get_updates(true) } },
        "Ctrl-C" => lambda {
          Process.detach(Process.spawn("sh", "-c", "sleep 1; kill -INT \#{Process.pid}"))
          KorvuExt.get_updates(true)
        },
        "nothing" => -> { KorvuExt.get_updates(true) },
      }
      ends.each do |what, call|
        started = now
        outcome = begin
          call.call.inspect
        rescue Timeout::Error, Interrupt => e
          e.class.name
        end
        puts [what, outcome, now - started].join(",")
      end
    RUBY
    point_settings_at(free_port)
    env = update_settings.merge("OPENSSL_CONF" => fifo)
    out, err, status = run_ruby_within(90, code, env)
    assert status.success?, "#{status.inspect}: #{err}"
    expected = { "Timeout" => ["Timeout::Error", 10], "Ctrl-C" => ["Interrupt", 10], "nothing" => ["nil", 45] }
    lines = out.lines(chomp: true).map { |line| line.split(",") }
    assert_equal expected.keys, lines.map(&:first)
    lines.each do |what, outcome, seconds|
      assert_equal expected[what][0], outcome, what
      assert_operator Float(seconds), :<, expected[what][1], what
    end
    assert_equal ["Error: Update check interrupted."] * 2 + ["Error: Update check did not end within 30 seconds."],
                 err.lines(chomp: true)
  end

  # A process that may have no more threads (RLIMIT_NPROC reached): the
  # check cannot start, or it starts and cannot make its lookup thread.
  # Either way nil and one line, and nothing raised. The old module raised
  # ThreadError in the second case (the interpreter's own helper thread for
  # the wait could not be made), and in the first answered nil saying
  # nothing. The limit counts every thread of the real user and is not
  # enforced for root at all, so the child interpreter runs (setpriv) as a
  # user no other process has, with the limit at its own threads plus 0 or 1.
  def test_no_thread_to_be_had_answers_nil_with_one_line
    skip "the limit is not enforced for root and only root can run the check as another user" unless Process.euid.zero?
    skip "setpriv is not installed" unless system("setpriv", "--version", out: File::NULL, err: File::NULL)
    user = 3_000_000 + Process.pid # no account, so no process of its own but the child's
    as_user = %W[setpriv --reuid=#{user} --regid=#{user} --clear-groups]
    module_file = File.join($LOAD_PATH.first, "KorvuExt.so")
    skip "another user cannot read #{module_file}" unless system(*as_user, "test", "-r", module_file)
    home = File.join(@dir, "user")
    FileUtils.mkdir_p(home)
    FileUtils.cp([cred("ca.der"), cred("client.der"), cred("client.key.der")], home)
    File.chmod(0o755, @dir, home)
    File.chmod(0o644, File.join(home, "ca.der"), File.join(home, "client.der"))
    File.chown(user, user, File.join(home, "client.key.der"))
    port = free_port
    env = { "HOME" => home, "KORVU_UPDATE_HOST" => "localhost", "KORVU_UPDATE_PORT" => port.to_s,
            "KORVU_UPDATE_FALLBACK_PORT" => port.to_s, "KORVU_UPDATE_CA_FILE" => File.join(home, "ca.der"),
            "KORVU_UPDATE_CERTIFICATE_FILE" => File.join(home, "client.der"),
            "KORVU_UPDATE_KEY_FILE" => File.join(home, "client.key.der") }
    expected = {
      0 => ["nil\n", "Error: Could not start the update check: Resource temporarily unavailable\n", true],
      1 => ["nil\n", "Error: Could not connect to localhost:#{port} name lookup: Resource temporarily unavailable\n",
            true],
    }
    answered = expected.keys.to_h do |spare|
      code = <<~RUBY
        limit = Dir.children("/proc/self/task").size + #{spare}
        Process.setrlimit(:NPROC, limit, limit)
        begin
          p KorvuExt.get_updates(true)
        rescue Exception => e
          p e
        end
      RUBY
      out, err, status = run_ruby_within(20, code, env, as_user)
      [spare, [out, err, status.success?]]
    end
    assert_equal expected, answered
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
