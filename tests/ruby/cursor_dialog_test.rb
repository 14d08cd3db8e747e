require_relative "test_helper"
require "zlib"

class CursorDialogTest < Minitest::Test
  include KorvuTestHelper

  # Selects the scripted window system with lines as its script and yields
  # the file it records what was shown into.
  def with_ui_script(lines)
    with_scratch_dir do |dir|
      script = File.join(dir, "script")
      record = File.join(dir, "record")
      File.write(script, lines.map { |l| l + "\n" }.join)
      ENV["KORVU_UI_RECORD"] = record
      ENV["KORVU_UI_SCRIPT"] = script
      yield record
    end
  ensure
    ENV.delete("KORVU_UI_SCRIPT")
    ENV.delete("KORVU_UI_RECORD")
  end

  # A 32x32 RGBA PNG, the size of a cursor.
  def cursor_png
    chunk = ->(type, data) { [data.bytesize].pack("N") + type + data + [Zlib.crc32(type + data)].pack("N") }
    rows = Array.new(32) { "\0" + ([0, 0, 0, 255].pack("C*") * 32) }.join
    "\x89PNG\r\n\x1a\n".b + chunk.call("IHDR", [32, 32, 8, 6, 0, 0, 0].pack("NNCCCCC")) +
      chunk.call("IDAT", Zlib::Deflate.deflate(rows)) + chunk.call("IEND", "")
  end

  def with_plugin_folder(image)
    with_scratch_dir do |plugin|
      FileUtils.mkdir_p(File.join(plugin, "korvu"))
      File.binwrite(File.join(plugin, "korvu", "wait_cursor.png"), image) if image
      KorvuExt.set_plugin_folder_name(plugin)
      yield
    end
  end

  def test_browse_for_folder_gives_the_scripted_choice_or_nil
    with_ui_script(["folder /home/me/Türkçe klasör", "cancel", "ok"]) do |record|
      folder = KorvuExt.browse_for_folder("Choose a folder")
      assert_equal "/home/me/Türkçe klasör", folder
      assert_equal Encoding::UTF_8, folder.encoding
      assert_nil KorvuExt.browse_for_folder("Again")
      assert_nil KorvuExt.browse_for_folder("Once more")
      assert_nil KorvuExt.browse_for_folder("Script used up")
      assert_equal [["choose-folder", "Choose a folder", "folder", "/home/me/Türkçe klasör"],
                    ["choose-folder", "Again", "cancel"],
                    ["choose-folder", "Once more", "cancel"],
                    ["choose-folder", "Script used up", "cancel"]], shown(record)
    end
  end

  def test_headless_browse_answers_as_cancelled
    out, err, status = run_ruby("p KorvuExt.browse_for_folder('Choose')", "KORVU_UI_SCRIPT" => nil)
    assert status.success?, err
    assert_equal "nil\n", out
  end

  def test_wait_cursor_is_pushed_at_most_once_and_popped_by_zero
    with_plugin_folder(cursor_png) do
      with_ui_script([]) do |record|
        assert_equal 0, KorvuExt.set_cursor(0)
        assert_empty shown(record)
        assert_equal 0, KorvuExt.set_cursor(1)
        assert_equal 0, KorvuExt.set_cursor(1)
        assert_equal 0, KorvuExt.set_cursor(0)
        depths = shown(record).map { |event, depth| [event, Integer(depth)] }
        assert_equal [["cursor-push", 1], ["cursor-pop", 0]], depths.first(2)
        assert depths.all? { |_event, depth| depth <= 1 }, depths.inspect
        assert_equal 0, depths.empty? ? 0 : depths.last[1]
        assert_equal depths.count { |e, _| e == "cursor-push" }, depths.count { |e, _| e == "cursor-pop" }
      end
    end
  end

  # The wait cursor, once made, lasts as long as the process: a fresh
  # interpreter shows what a missing or unreadable image does.
  def test_a_missing_or_unreadable_cursor_image_pushes_nothing
    [nil, "not an image"].each do |image|
      with_scratch_dir do |plugin|
        FileUtils.mkdir_p(File.join(plugin, "korvu"))
        File.binwrite(File.join(plugin, "korvu", "wait_cursor.png"), image) if image
        script = File.join(plugin, "script")
        record = File.join(plugin, "record")
        File.write(script, "")
        code = "KorvuExt.set_plugin_folder_name(#{plugin.dump}); p KorvuExt.set_cursor(1); p KorvuExt.set_cursor(0)"
        out, err, status = run_ruby(code, "KORVU_UI_SCRIPT" => script, "KORVU_UI_RECORD" => record)
        assert status.success?, err
        assert_equal "0\n0\n", out
        assert_empty shown(record)
      end
    end
  end

  def test_set_cursor_checks_its_argument
    assert_raises(TypeError) { KorvuExt.set_cursor("1") }
  end
end
