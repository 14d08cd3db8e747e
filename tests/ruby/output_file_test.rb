require_relative "test_helper"

class OutputFileTest < Minitest::Test
  include KorvuTestHelper

  def written(path)
    File.binread(path)
  end

  def test_writers_give_the_exact_bytes
    with_scratch_dir do |dir|
      path = File.join(dir, "out.txt")
      file = KorvuExt::KorvuOutputFile.new
      assert_same file, file.open(path)
      assert_same file, file.puts("a")
      assert_same file, file.puti(5)
      assert_same file, file.putd(0.25)
      assert_same file, file.putln("")
      assert_same file, file.close
      assert file.good
      assert_equal "a50.25\n", written(path)
    end
  end

  def test_putd_writes_like_printf_g_and_puti_like_integers
    doubles = [0.5, 100.0, 3.14159265, 1234567.0, 0.00001, -2.5, 1.0, 1e20, 7, 123456.0, 0.0001]
    expected = "0.5 100 3.14159 1.23457e+06 1e-05 -2.5 1 1e+20 7 123456 0.0001 "
    with_scratch_dir do |dir|
      path = File.join(dir, "numbers.txt")
      file = KorvuExt::KorvuOutputFile.new.open(path)
      doubles.each { |v| file.putd(v).puts(" ") }
      [-7, 0, 2147483647, -2147483648, 2.9].each { |v| file.puti(v).puts(" ") }
      file.close
      assert_equal doubles.map { |v| format("%g ", v) }.join, expected
      assert_equal expected + "-7 0 2147483647 -2147483648 2 ", written(path)
    end
    file = KorvuExt::KorvuOutputFile.new
    assert_raises(RangeError) { file.puti(2**31) }
    assert_raises(TypeError) { file.putd("1.5") }
  end

  def test_append_only_when_exactly_true
    with_scratch_dir do |dir|
      path = File.join(dir, "log.txt")
      [[true, "old+new"], [1, "+new"], ["yes", "+new"], [false, "+new"], [nil, "+new"]].each do |flag, expected|
        File.binwrite(path, "old")
        file = KorvuExt::KorvuOutputFile.new
        file.open(path, flag, true)
        file.puts("+new").close
        assert_equal expected, written(path), flag.inspect
      end
    end
  end

  def test_old_file_stands_until_the_new_one_is_closed
    with_scratch_dir do |dir|
      path = File.join(dir, "report.txt")
      File.binwrite(path, "good old report")
      file = KorvuExt::KorvuOutputFile.new.open(path)
      file.putln("half")
      assert_equal "good old report", written(path)
      file.close
      assert_equal "half\n", written(path)
    end
  end

  def test_failures_show_only_through_good
    with_scratch_dir do |dir|
      missing = KorvuExt::KorvuOutputFile.new
      assert_same missing, missing.open(File.join(dir, "no", "such.txt"))
      refute missing.good

      never = KorvuExt::KorvuOutputFile.new
      assert_same never, never.close
      refute never.good

      file = KorvuExt::KorvuOutputFile.new.open(File.join(dir, "a.txt"))
      assert file.good
      file.open(File.join(dir, "b.txt"))
      refute file.good # already open: the first file stays open
      refute File.exist?(File.join(dir, "b.txt"))
      file.close

      reopened = KorvuExt::KorvuOutputFile.new
      reopened.open(File.join(dir, "no", "such.txt"))
      reopened.open(File.join(dir, "c.txt"))
      assert reopened.good
      reopened.puts("c").close
      assert_equal "c", written(File.join(dir, "c.txt"))
    end
  end

  # A second open while a file is open is refused, and refusing it spoils
  # nothing: the open file keeps what was written, takes what is written
  # next, and close puts it in place of the old one.
  def test_a_refused_second_open_keeps_the_open_file
    with_scratch_dir do |dir|
      first = File.join(dir, "first.txt")
      {
        "another file" => File.join(dir, "second.txt"),
        "a missing folder" => File.join(dir, "no", "such.txt"),
        "the same path" => first
      }.each do |what, second|
        File.binwrite(first, "old text")
        file = KorvuExt::KorvuOutputFile.new
        file.open(first).putln("NEW DATA")
        assert file.good, what
        assert_same file, file.open(second)
        refute file.good, what
        file.putln("MORE")
        file.close
        refute file.good, "#{what}: the last open failed"
        assert_equal "NEW DATA\nMORE\n", written(first), what
        assert_equal %w[first.txt], Dir.children(dir), what
        again = File.join(dir, "again.txt")
        assert file.open(again).good, "#{what}: an open that succeeds clears the failure"
        file.close
        File.delete(again)
      end
    end
  end

  def test_nil_arguments_write_nothing
    with_scratch_dir do |dir|
      path = File.join(dir, "n.txt")
      file = KorvuExt::KorvuOutputFile.new
      assert_nil file.open(nil)
      assert_nil file.open
      assert_nil file.open(path, true, true, true)
      refute File.exist?(path)
      file.open(path)
      %i[puts putd puti putln].each { |m| assert_nil file.public_send(m, nil) }
      assert file.good
      file.close
      assert_equal "", written(path)
      assert_raises(TypeError) { file.open(42) }
      assert_raises(ArgumentError) { file.open("a\0b") }
    end
  end

  def test_writing_while_closed_sets_the_bad_flag
    file = KorvuExt::KorvuOutputFile.new
    file.puts("lost")
    refute file.good
  end

  # A forked child that ends (and so frees its copy of the object) neither
  # writes the buffered bytes nor puts the file in place, nor does its close:
  # the parent's close puts them there once.
  def test_a_forked_child_leaves_the_file_to_its_opener
    with_scratch_dir do |dir|
      path = File.join(dir, "out.txt")
      file = KorvuExt::KorvuOutputFile.new.open(path)
      file.puts("written once")
      wait_for_child(fork { })
      status = wait_for_child(fork { file.close; exit!(file.good ? 1 : 0) })
      assert_equal 0, status.exitstatus
      refute File.exist?(path)
      file.close
      assert file.good
      assert_equal "written once", File.read(path)
      assert_equal %w[out.txt], Dir.children(dir)
    end
  end

  # A forked copy of the sanitized interpreter can stall inside the sanitizer's
  # own runtime under heavy load; a child that does not end within the limit
  # is killed, and only there is that a skip rather than a failure.
  def wait_for_child(pid, seconds = 60)
    deadline = Process.clock_gettime(Process::CLOCK_MONOTONIC) + seconds
    loop do
      _, status = Process.wait2(pid, Process::WNOHANG)
      return status if status
      if Process.clock_gettime(Process::CLOCK_MONOTONIC) > deadline
        Process.kill(:KILL, pid)
        Process.wait(pid)
        skip "a forked child stalled in the sanitizer's runtime" if sanitized?
        flunk "a forked child did not end within #{seconds} s"
      end
      sleep 0.01
    end
  end

  # Files dropped without a close hold descriptors until they are collected;
  # running short of descriptors collects them instead of failing.
  def test_dropped_files_do_not_run_the_process_out_of_descriptors
    # The undefined-behaviour sanitizer reads a vtable through a pipe it opens
    # for the purpose; with no descriptor left it takes a sound object for one
    # with a bad vtable, and stops the process.
    skip "the sanitizer needs descriptors of its own to check a vtable" if sanitized?
    with_scratch_dir do |dir|
      out, err, status = run_ruby_within(120, <<~RUBY)
        Process.setrlimit(:NOFILE, 256)
        failed = 2000.times.count do |i|
          !KorvuExt::KorvuOutputFile.new.open(File.join(#{dir.dump}, "f\#{i}")).puts("x").good
        end
        p failed
      RUBY
      assert status.success?, err
      assert_equal "0\n", out
      assert_equal 2000, Dir.children(dir).size
      assert_equal "x", File.read(File.join(dir, "f1999"))
    end
  end

  # A relative path is put in place in the folder it was opened in, whatever
  # the current folder is by the time the file is closed.
  def test_a_relative_path_survives_a_change_of_folder
    with_scratch_dir do |dir|
      first = File.join(dir, "first")
      second = File.join(dir, "second")
      [first, second].each { |d| Dir.mkdir(d) }
      file = Dir.chdir(first) { KorvuExt::KorvuOutputFile.new.open("report.txt") }
      Dir.chdir(second) { file.puts("kept").close }
      assert file.good
      assert_equal "kept", File.read(File.join(first, "report.txt"))
      assert_equal [%w[report.txt], []], [Dir.children(first), Dir.children(second)]
    end
  end
end

