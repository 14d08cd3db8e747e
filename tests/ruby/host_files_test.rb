require_relative "test_helper"

# The private temporary folder of this process goes below the build tree.
ENV["TMPDIR"] = ENV.fetch("KORVU_TEST_TMP") { Dir.tmpdir }
FileUtils.mkdir_p(ENV["TMPDIR"])

class HostFilesTest < Minitest::Test
  include KorvuTestHelper

  def pattern(size, seed = 1)
    Array.new(size) { |i| (i * 31 + seed + i / 251) & 0xFF }.pack("C*")
  end

  def temp_folder
    probe = KorvuExt.get_temp_file_name("probe", "")
    File.delete(probe)
    File.dirname(probe)
  end

  def test_version_and_plugin_folder
    assert_equal "1.37t", KorvuExt.get_plugin_version
    assert_equal Encoding::UTF_8, KorvuExt.get_plugin_version.encoding
    assert_same KorvuExt, KorvuExt.set_plugin_folder_name("/Applications/Host/Plugins")
    assert_raises(ArgumentError) { KorvuExt.set_plugin_folder_name("a\0b") }
    assert_raises(TypeError) { KorvuExt.set_plugin_folder_name(nil) }
  end

  def test_compare_files
    with_scratch_dir do |dir|
      base = pattern(3000)
      { "a" => base, "b" => base, "empty1" => "", "empty2" => "",
        "p1024" => base[0, 1024], "p2048" => base[0, 2048],
        "p1500" => base[0, 1500], "p1600" => base[0, 1600] }.each do |name, data|
        File.binwrite(File.join(dir, name), data)
      end
      [["a", "b", true], ["empty1", "empty2", false], ["missing", "a", false],
       ["p1024", "p2048", false], ["p1500", "p1600", false]].each do |x, y, expected|
        assert_equal expected, KorvuExt.compare_files(File.join(dir, x), File.join(dir, y)), "#{x} #{y}"
      end
    end
  end

  def test_copy_file
    with_scratch_dir do |dir|
      src = File.join(dir, "src")
      dst = File.join(dir, "dst")
      File.binwrite(src, pattern(2500))
      assert_same KorvuExt, KorvuExt.copy_file(src, dst)
      assert_equal pattern(2500), File.binread(dst)
      assert_equal true, KorvuExt.compare_files(src, dst)

      # A failed copy leaves an existing destination as it stood.
      File.binwrite(dst, "precious")
      assert_same KorvuExt, KorvuExt.copy_file(File.join(dir, "missing"), dst)
      assert_equal "precious", File.binread(dst)
      assert_same KorvuExt, KorvuExt.copy_file(dst, dst)
      assert_equal "precious", File.binread(dst)
      assert_equal %w[dst src], Dir.children(dir).sort
    end
  end

  def test_delete_file
    with_scratch_dir do |dir|
      path = File.join(dir, "x")
      File.write(path, "x")
      assert_nil KorvuExt.delete_file(path)
      refute File.exist?(path)
      assert_nil KorvuExt.delete_file(path)
      assert_nil KorvuExt.delete_file(dir)
      assert File.directory?(dir)
    end
  end

  def test_temp_file_names
    a = KorvuExt.get_temp_file_name("tex", ".png")
    b = KorvuExt.get_temp_file_name("tex", ".png")
    refute_equal a, b
    [a, b].each do |name|
      assert_match(/\Atex(0|[1-9]\d{0,9})\.png\z/, File.basename(name))
      folder = File.stat(File.dirname(name))
      assert_equal 0o700, folder.mode & 0o7777
      assert_equal Process.euid, folder.uid
      assert File.file?(name)
      File.delete(name)
    end
    assert_nil KorvuExt.get_temp_file_name("../../", ".png")
    assert_nil KorvuExt.get_temp_file_name("tex", "/x.png")
  end

  def test_copy_image_stays_inside_the_temporary_folder
    with_scratch_dir do |dir|
      tmp = temp_folder
      assert_nil KorvuExt.copy_image_to_temporary_folder("/a/../photo")
      assert_empty Dir.children(tmp)

      Dir.mkdir(File.join(dir, "sub"))
      File.binwrite(File.join(dir, "photo"), "pixels")
      copy = KorvuExt.copy_image_to_temporary_folder(File.join(dir, "sub", "..", "photo"))
      assert_equal File.join(tmp, "photo"), copy
      assert_equal "pixels", File.binread(copy)
      assert_equal %w[photo sub], Dir.children(dir).sort
      File.delete(copy)

      assert_nil KorvuExt.copy_image_to_temporary_folder(File.join(dir, ".."))
    end
  end

  def test_a_planted_link_in_the_temporary_folder_is_not_followed
    with_scratch_dir do |dir|
      tmp = temp_folder
      victim = File.join(dir, "victim")
      File.write(victim, "untouched")
      File.symlink(victim, File.join(tmp, "img.jpg"))
      source = File.join(dir, "img.jpg")
      File.write(source, "new image")
      copy = KorvuExt.copy_image_to_temporary_folder(source)
      assert_equal File.join(tmp, "img.jpg"), copy
      assert_equal "untouched", File.read(victim)
      refute File.symlink?(copy)
      assert_equal "new image", File.read(copy)
      File.delete(copy)
    end
  end

  # What stands at the destination decides: a link is replaced by a file
  # with the usual permissions (never its target's, setuid included), a pipe
  # is refused and stays a pipe.
  def test_copy_onto_links_and_pipes
    with_scratch_dir do |dir|
      source = File.join(dir, "source")
      File.write(source, "private")
      File.chmod(0o600, source)
      target = File.join(dir, "setuid")
      File.write(target, "program")
      File.chmod(0o4777, target)
      File.symlink(target, File.join(dir, "link"))
      saved = File.umask(0o022)
      begin
        KorvuExt.copy_file(source, File.join(dir, "link"))
      ensure
        File.umask(saved)
      end
      assert_equal 0o644, File.lstat(File.join(dir, "link")).mode & 0o7777
      assert_equal "private", File.read(File.join(dir, "link"))
      assert_equal [0o4777, "program"], [File.stat(target).mode & 0o7777, File.read(target)]

      fifo = File.join(dir, "pipe")
      File.mkfifo(fifo)
      KorvuExt.copy_file(source, fifo)
      assert File.lstat(fifo).pipe?
    end
  end

  # A path in a wide encoding would be cut at its first zero byte: refused
  # like a NUL, by every function that takes a path or a log path.
  def test_paths_in_wide_encodings_are_refused
    with_scratch_dir do |dir|
      Dir.chdir(dir) do
        File.write("a", "x")
        %w[UTF-16LE UTF-16BE UTF-32LE].each do |encoding|
          wide = "report.txt".encode(encoding)
          assert_raises(ArgumentError, encoding) { KorvuExt.copy_file("a", wide) }
          assert_raises(ArgumentError, encoding) { KorvuExt::KorvuOutputFile.new.open(wide) }
          assert_raises(ArgumentError, encoding) { KorvuExt.capture_outputs(wide, false) }
          assert_raises(ArgumentError, encoding) { KorvuExt.fit_bezier_to_points([[0, 0, 0]] * 4, wide) }
          # Characters with no zero byte at all are refused as well.
          assert_raises(ArgumentError, encoding) { KorvuExt.copy_file("a", "\u62a5\u544a".encode(encoding)) }
        end
        assert_equal %w[a], Dir.children(dir)
      end
    end
  end

  # Every argument the system takes as a path refuses a wide encoding and a
  # NUL byte before anything is read or written: the system would cut either
  # at its first zero byte and reach another file, here "m".
  def test_every_path_argument_refuses_a_path_the_system_would_cut
    with_scratch_dir do |dir|
      Dir.chdir(dir) do
        File.write("m", "unrelated")
        File.write("a.txt", "x")
        mesh = KorvuExt::SkMesh.new
        map = KorvuExt::UVMap.new.tap { |m| m.create_texture(4, 4) }
        optimizer = KorvuExt::CurveOptimization.new
        square = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]]
        takers = {
          "KorvuOutputFile#open" => ->(path) { KorvuExt::KorvuOutputFile.new.open(path) },
          "KorvuOutputFile#open appending" => ->(path) { KorvuExt::KorvuOutputFile.new.open(path, true) },
          "SkMesh#export_to_vrml" => ->(path) { mesh.export_to_vrml(path) },
          "UVMap#save_texture" => ->(path) { map.save_texture(path) },
          "UVMap#load_draw_texture_image" => ->(path) { map.load_draw_texture_image(path) },
          "show_splash_screen" => ->(path) { KorvuExt.show_splash_screen(path, false) },
          "set_plugin_folder_name" => ->(path) { KorvuExt.set_plugin_folder_name(path) },
          "compare_files first" => ->(path) { KorvuExt.compare_files(path, "a.txt") },
          "compare_files second" => ->(path) { KorvuExt.compare_files("a.txt", path) },
          "copy_file source" => ->(path) { KorvuExt.copy_file(path, "b.txt") },
          "copy_file destination" => ->(path) { KorvuExt.copy_file("a.txt", path) },
          "copy_image_to_temporary_folder" => ->(path) { KorvuExt.copy_image_to_temporary_folder(path) },
          "delete_file" => ->(path) { KorvuExt.delete_file(path) },
          "capture_outputs" => ->(path) { KorvuExt.capture_outputs(path, false) },
          "CurveOptimization#capture_outputs" => ->(path) { optimizer.capture_outputs(path, false) },
          "fit_bezier_to_points log" => ->(path) { KorvuExt.fit_bezier_to_points(square, path) },
          "create_mesh log" => ->(path) { KorvuExt.create_mesh(square, [], [], 0.1, nil, nil, path) },
          "resample_mesh log" => ->(path) { KorvuExt.resample_mesh(square, [], [], 0.1, path) }
        }
        # A splash screen that is not shown stores a setting.
        with_scratch_dir do |config|
          saved, ENV["XDG_CONFIG_HOME"] = ENV["XDG_CONFIG_HOME"], config
          # The last one holds no zero byte, but its bytes are no name the
          # system would read as the caller meant.
          ["m.png".encode("UTF-16LE"), "m\0.png", "\u62a5\u544a".encode("UTF-16LE")].each do |path|
            takers.each do |name, take|
              assert_raises(ArgumentError, "#{name}: #{path.dump}") { take.call(path) }
            end
          end
        ensure
          ENV["XDG_CONFIG_HOME"] = saved
          KorvuExt.release_outputs
        end
        assert_equal %w[a.txt m], Dir.children(dir).sort
        assert_equal "unrelated", File.read("m")
      end
    end
  end

  # Text answered as UTF-8 is valid UTF-8: input that could only give back
  # broken text is refused.
  def test_answers_are_valid_text
    bad = "\xff\xfe".b
    assert_nil KorvuExt.get_temp_file_name(bad, ".tmp")
    assert_nil KorvuExt.get_temp_file_name("ok", bad)
    with_scratch_dir do |dir|
      ENV["XDG_CONFIG_HOME"], saved = File.join(dir, "config"), ENV["XDG_CONFIG_HOME"]
      begin
        assert_equal false, KorvuExt.set_language(bad)
        assert_equal false, KorvuExt.set_cross_section_edit_method(bad)
        [KorvuExt.get_language, KorvuExt.get_cross_section_edit_method].each do |text|
          assert_equal Encoding::UTF_8, text.encoding
          assert text.valid_encoding?
        end
        # A value stored by someone else comes back as the bytes it is.
        assert_equal true, KorvuExt.set_language("en")
        file = Dir.glob(File.join(dir, "config", "korvu", "*")).first
        File.binwrite(file, File.binread(file).sub("=en", "=\xff".b))
        assert KorvuExt.get_language.valid_encoding?
      ensure
        ENV["XDG_CONFIG_HOME"] = saved
      end
      photo = File.join(dir, "photo\xff.jpg".b)
      File.binwrite(photo, "pixels")
      assert_nil KorvuExt.copy_image_to_temporary_folder(photo)
    end
  end

  # A pipe nobody writes to, or an endless device, never holds a call that
  # reads an image or opens an output file: each is refused at once.
  def test_pipes_and_devices_never_hold_a_call
    with_scratch_dir do |dir|
      fifo = File.join(dir, "pipe.png")
      File.mkfifo(fifo)
      FileUtils.mkdir_p(File.join(dir, "plugin", "korvu"))
      File.mkfifo(File.join(dir, "plugin", "korvu", "wait_cursor.png"))
      code = <<~RUBY
        p KorvuExt::KorvuOutputFile.new.open(#{fifo.dump}).good
        p KorvuExt::KorvuOutputFile.new.open(#{fifo.dump}, true).good
        KorvuExt.show_splash_screen(#{fifo.dump}, true)
        KorvuExt.show_splash_screen("/dev/zero", true)
        KorvuExt.set_plugin_folder_name(#{File.join(dir, "plugin").dump})
        p KorvuExt.set_cursor(1)
        puts "returned"
      RUBY
      out, err, status = run_ruby_within(30, code, "XDG_CONFIG_HOME" => File.join(dir, "config"))
      assert status.success?, "#{status.inspect} #{err}"
      assert_equal "false\nfalse\n0\nreturned\n", out
      assert File.lstat(fifo).pipe?
    end
  end
end
