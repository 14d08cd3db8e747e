require_relative "test_helper"
require "zlib"

class DialogsTest < Minitest::Test
  include KorvuTestHelper

  def with_dialogs(lines = nil, &block)
    with_dialog_plugin(%w[BezierNumVerts], lines, &block)
  end

  def test_vertex_count_question
    answers = [["ok numverts=40", 5, 15], ["ok numverts=7", 5, 7], ["ok numverts=0", 5, 0],
               ["ok", 5, 0], ["cancel numverts=9", 5, 0], ["ok numverts=3", -2, 3]]
    with_dialogs(answers.map(&:first)) do |record|
      answers.each do |answer, count, expected|
        assert_equal expected, KorvuExt.ask_bezier_number_of_vertices(count), answer
      end
      assert_equal 0, KorvuExt.ask_bezier_number_of_vertices(5)  # script used up: Cancel
      assert_equal %w[dialog BezierNumVerts numverts=5], shown(record).first
    end
    assert_raises(TypeError) { KorvuExt.ask_bezier_number_of_vertices("5") }
    # A count that does not fit 32 bits is refused without asking.
    assert_equal 0, KorvuExt.ask_bezier_number_of_vertices(2**40)
  end

  def test_headless_vertex_question_answers_zero
    with_dialogs do
      out, err, status = run_ruby("p KorvuExt.ask_bezier_number_of_vertices(5)", "KORVU_UI_SCRIPT" => nil)
      assert status.success?, err
      assert_equal "0\n", out
    end
  end

  # A setting of the group "Preferences" as the store's files hold it.
  def stored(dir, name)
    Dir.glob(File.join(dir, "config", "korvu", "*")).each do |file|
      File.readlines(file, chomp: true).each do |line|
        return line.split("=", 2)[1] if line.start_with?("Preferences.#{name}=")
      end
    end
    nil
  end

  def test_splash_runs_until_a_click_outside_the_box
    with_dialogs(["click 75 9", "click 88 22", "click 74 9", "click 80 15"]) do |record, dir|
      assert_same KorvuExt, KorvuExt.show_splash_screen(File.join(dir, "missing.png"), true)
      events = shown(record)
      assert_equal [%w[click 75 9], %w[click 88 22], %w[click 74 9], ["window-end"]],
                   events.select { |e| e[0] == "click" || e[0] == "window-end" }
      windows = events.select { |e| e[0] == "window" }
      assert_equal %w[tick=1 tick=0 tick=1], windows.map { |w| w.find { |f| f.start_with?("tick=") } }
      assert_includes windows[0], "image=none"
      assert_includes windows[0], "label=Do not show this screen on start up"
      assert_equal "0", stored(dir, "show_splash_screen")  # ticked again: do not show
    end
  end

  def tiny_png
    chunk = ->(type, data) { [data.bytesize].pack("N") + type + data + [Zlib.crc32(type + data)].pack("N") }
    rows = Array.new(4) { "\0" + ([200, 10, 10].pack("C*") * 4) }.join
    "\x89PNG\r\n\x1a\n".b + chunk.call("IHDR", [4, 4, 8, 2, 0, 0, 0].pack("NNCCCCC")) +
      chunk.call("IDAT", Zlib::Deflate.deflate(rows)) + chunk.call("IEND", "")
  end

  def test_splash_shows_a_picture_that_reads
    with_scratch_dir do |pictures|
      good = File.join(pictures, "splash.png")
      File.binwrite(good, tiny_png)
      bad = File.join(pictures, "cut.png")
      File.binwrite(bad, tiny_png[0, 20])
      with_dialogs(["click 0 0", "click 0 0"]) do |record|
        KorvuExt.show_splash_screen(good, true)
        KorvuExt.show_splash_screen(bad, true)
        images = shown(record).select { |e| e[0] == "window" }.map { |w| w.find { |f| f.start_with?("image=") } }
        assert_equal ["image=#{good}", "image=none"], images
      end
    end
  end

  # An endless run of zeros named as a JPEG picture: the splash screen shows
  # no picture and returns. Run in a child, which is killed if it hangs.
  def test_splash_over_endless_zeros_returns
    with_scratch_dir do |pictures|
      zeros = File.join(pictures, "zeros.jpg")
      File.symlink("/dev/zero", zeros)
      with_dialogs(["click 0 0"]) do |record|
        require "rbconfig"
        pid = Process.spawn(ENV.to_h, RbConfig.ruby, "-w", "-I", $LOAD_PATH.first, "-e",
                            "require 'KorvuExt'; KorvuExt.show_splash_screen(#{zeros.dump}, true)")
        deadline = Process.clock_gettime(Process::CLOCK_MONOTONIC) + 30
        status = nil
        while status.nil? && Process.clock_gettime(Process::CLOCK_MONOTONIC) < deadline
          status = Process.wait2(pid, Process::WNOHANG)&.last
          sleep 0.05 unless status
        end
        unless status
          Process.kill(:KILL, pid)
          Process.wait(pid)
        end
        assert status&.success?, "show_splash_screen over /dev/zero did not return"
        images = shown(record).select { |e| e[0] == "window" }.map { |w| w.find { |f| f.start_with?("image=") } }
        assert_equal ["image=none"], images
      end
    end
  end

  def test_splash_without_show_only_turns_the_setting_off
    with_dialogs(["click 80 15", "click 0 0"]) do |record, dir|
      KorvuExt.show_splash_screen("x", true)
      assert_equal "1", stored(dir, "show_splash_screen")
      [nil, 1, "yes", false].each do |flag|
        assert_same KorvuExt, KorvuExt.show_splash_screen("x", flag)
        assert_equal "0", stored(dir, "show_splash_screen")
      end
      assert_equal 2, shown(record).count { |e| e[0] == "window" }  # shown once, redrawn once
    end
    assert_raises(TypeError) { KorvuExt.show_splash_screen(nil, false) }
    assert_raises(ArgumentError) { KorvuExt.show_splash_screen("a\0b", false) }
  end

  def test_headless_splash_returns_the_module
    with_dialogs do
      out, err, status = run_ruby("p KorvuExt.show_splash_screen('x', true).equal?(KorvuExt)",
                                  "KORVU_UI_SCRIPT" => nil)
      assert status.success?, err
      assert_equal "true\n", out
    end
  end
end
