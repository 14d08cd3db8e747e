require_relative "test_helper"

# The capture redirects the process's own standard streams, so each case runs
# in a second interpreter whose output the test reads back.
class CaptureTest < Minitest::Test
  include KorvuTestHelper

  # Native output from C: puts through the C library's buffered stdout and a
  # raw write to descriptor 2, as compiled code prints.
  NATIVE = <<~RUBY
    require "fiddle"
    LIBC = Fiddle::Handle::DEFAULT
    C_PUTS = Fiddle::Function.new(LIBC["puts"], [Fiddle::TYPE_VOIDP], Fiddle::TYPE_INT)
    C_FFLUSH = Fiddle::Function.new(LIBC["fflush"], [Fiddle::TYPE_VOIDP], Fiddle::TYPE_INT)
    C_WRITE = Fiddle::Function.new(LIBC["write"], [Fiddle::TYPE_INT, Fiddle::TYPE_VOIDP, Fiddle::TYPE_SIZE_T],
                                   Fiddle::TYPE_SSIZE_T)
    def native_out(text) = (C_PUTS.call(text); C_FFLUSH.call(nil))
    def native_err(text) = C_WRITE.call(2, text + "\\n", text.bytesize + 1)
  RUBY

  def run_capture(body)
    out, err, status = run_ruby(NATIVE + body)
    assert status.success?, err
    [out, err]
  end

  def test_native_output_lands_between_the_framing_lines_and_then_reaches_the_terminal_again
    with_scratch_dir do |dir|
      log = File.join(dir, "run.log")
      out, err = run_capture(<<~RUBY)
        native_out("before")
        raise unless KorvuExt.capture_outputs(#{log.dump}, false).equal?(KorvuExt)
        native_out("native stdout")
        native_err("native stderr")
        C_PUTS.call("unflushed stdout")
        $stdout.print "ruby stdout\\n"
        raise unless KorvuExt.release_outputs.equal?(KorvuExt)
        native_out("after")
        native_err("after err")
      RUBY
      assert_equal "before\nafter\n", out
      assert_equal "after err\n", err
      lines = File.read(log).lines
      assert_equal "LOG BEGIN\n", lines.first
      assert_equal "LOG END\n", lines.last
      assert_equal ["native stdout\n", "native stderr\n"], lines[1, 2]
      assert_equal ["ruby stdout\n", "unflushed stdout\n"], lines[3, 2].sort
      assert_equal 6, lines.size
    end
  end

  def test_append_keeps_old_content_and_only_true_appends
    with_scratch_dir do |dir|
      log = File.join(dir, "run.log")
      [[true, "old\n"], [1, ""], [nil, ""]].each do |flag, kept|
        File.write(log, "old\n")
        run_capture(<<~RUBY)
          KorvuExt.capture_outputs(#{log.dump}, #{flag.inspect})
          native_out("x")
          KorvuExt.release_outputs
        RUBY
        assert_equal kept + "LOG BEGIN\nx\nLOG END\n", File.read(log), flag.inspect
      end
    end
  end

  def test_bad_arguments_raise_and_leave_no_capture_running
    with_scratch_dir do |dir|
      log = File.join(dir, "later.log")
      out, _err = run_capture(<<~RUBY)
        [42, :sym, "a\\0b"].each do |bad|
          begin
            KorvuExt.capture_outputs(bad, false)
            raise "no error for \#{bad.inspect}"
          rescue TypeError, ArgumentError
          end
        end
        native_out("still terminal")
        KorvuExt.capture_outputs(#{log.dump}, false)
        native_out("logged")
        KorvuExt.release_outputs
      RUBY
      assert_equal "still terminal\n", out
      assert_equal "LOG BEGIN\nlogged\nLOG END\n", File.read(log)
    end
  end

  def test_nil_path_and_idle_release_do_nothing
    out, err = run_capture(<<~RUBY)
      raise unless KorvuExt.capture_outputs(nil, true).equal?(KorvuExt)
      raise unless KorvuExt.release_outputs.equal?(KorvuExt)
      native_out("terminal")
    RUBY
    assert_equal "terminal\n", out
    assert_equal "", err
  end

  def test_unusable_log_leaves_output_on_the_terminal
    with_scratch_dir do |dir|
      victim = File.join(dir, "victim")
      File.write(victim, "precious")
      link = File.join(dir, "link.log")
      File.symlink(victim, link)
      out, _err = run_capture(<<~RUBY)
        KorvuExt.capture_outputs(#{link.dump}, false)
        KorvuExt.capture_outputs(#{File.join(dir, "missing", "x.log").dump}, true)
        native_out("terminal")
        KorvuExt.release_outputs
      RUBY
      assert_equal "terminal\n", out
      assert_equal "precious", File.read(victim)
    end
  end

  def test_exit_during_a_capture_closes_the_log_without_an_end_line
    with_scratch_dir do |dir|
      log = File.join(dir, "run.log")
      run_capture(<<~RUBY)
        KorvuExt.capture_outputs(#{log.dump}, false)
        C_PUTS.call("last words")
      RUBY
      assert_equal "LOG BEGIN\nlast words\n", File.read(log)
    end
  end

  # With the standard output closed the log must not take its descriptor:
  # the capture would close it again and the next file opened would receive
  # the console output.
  def test_a_closed_standard_output_is_not_given_to_the_next_file
    with_scratch_dir do |dir|
      log = File.join(dir, "run.log")
      other = File.join(dir, "other.txt")
      code = NATIVE + <<~RUBY
        Fiddle::Function.new(LIBC["close"], [Fiddle::TYPE_INT], Fiddle::TYPE_INT).call(1)
        KorvuExt.capture_outputs(#{log.dump}, false)
        file = File.open(#{other.dump}, "w")
        C_WRITE.call(1, "console\\n", 8)
        KorvuExt.release_outputs
        file.write("file\\n")
        file.close
      RUBY
      _out, err, status = run_ruby(code)
      assert status.success?, err
      assert_equal "file\n", File.read(other)
      assert_includes File.read(log), "console\n"
    end
  end

  # A flush of $stdout or $stderr that leaves by raise, throw or exit is
  # passed on; a release still releases the log first.
  def test_non_local_exits_while_flushing_are_passed_on
    with_scratch_dir do |dir|
      log = File.join(dir, "run.log")
      out, _err = run_capture(<<~RUBY)
        def stream(leave) = Object.new.tap { |o| o.define_singleton_method(:write) { |*t| t.sum(&:size) }; o.define_singleton_method(:flush, &leave) }
        exits = { throw: -> { throw :out }, interrupt: -> { raise Interrupt }, exit: -> { exit 3 } }
        terminal = $stdout
        exits.each do |name, leave|
          KorvuExt.capture_outputs(#{log.dump}, false)
          $stdout = stream(leave)
          passed = begin
            catch(:out) { KorvuExt.release_outputs; :swallowed }.nil? ? :thrown : :swallowed
          rescue Interrupt, SystemExit => e
            e.class
          end
          $stdout = terminal
          native_out("release \#{name}: \#{passed}")
          $stdout = stream(leave)
          passed = begin
            catch(:out) { KorvuExt.capture_outputs(#{log.dump}, false); :swallowed }.nil? ? :thrown : :swallowed
          rescue Interrupt, SystemExit => e
            e.class
          end
          $stdout = terminal
          native_out("capture \#{name}: \#{passed}")
          KorvuExt.release_outputs
        end
      RUBY
      assert_equal <<~TEXT, out
        release throw: thrown
        capture throw: thrown
        release interrupt: Interrupt
        capture interrupt: Interrupt
        release exit: SystemExit
        capture exit: SystemExit
      TEXT
    end
  end
end

