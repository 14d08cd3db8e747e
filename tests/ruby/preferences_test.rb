require_relative "test_helper"

class PreferencesTest < Minitest::Test
  include KorvuTestHelper

  DOMAIN_FILE = "com.vandr.Korvu VR Dremal Training Edition".freeze

  # Every test keeps its preferences in a scratch folder, never the user's.
  def with_config
    saved = ENV["XDG_CONFIG_HOME"]
    with_scratch_dir do |dir|
      ENV["XDG_CONFIG_HOME"] = dir
      yield dir
    end
  ensure
    ENV["XDG_CONFIG_HOME"] = saved
  end

  def preferences_file(dir)
    File.join(dir, "korvu", DOMAIN_FILE)
  end

  def test_defaults_on_a_fresh_account
    with_config do
      assert_equal "en", KorvuExt.get_language
      assert_equal Encoding::UTF_8, KorvuExt.get_language.encoding
      assert_equal "sc", KorvuExt.get_cross_section_edit_method
      assert_equal false, KorvuExt.get_use_groups
      assert_equal false, KorvuExt.get_split_upsample_boundary
      assert_equal true, KorvuExt.get_direct_access_to_korvu_commands
    end
  end

  def test_a_value_set_here_is_read_at_once_by_another_process
    with_config do |dir|
      assert_equal true, KorvuExt.set_use_groups(true)
      out, err, status = run_ruby("print KorvuExt.get_use_groups.inspect", "XDG_CONFIG_HOME" => dir)
      assert status.success?, err
      assert_equal "true", out
      assert_equal 0o600, File.stat(preferences_file(dir)).mode & 0o7777
    end
  end

  def test_switches_store_yes_only_for_exactly_true
    with_config do
      [[true, true], [1, false], ["yes", false], [nil, false], [true, true], [false, false]].each do |arg, reads|
        assert_equal true, KorvuExt.set_split_upsample_boundary(arg)
        assert_equal reads, KorvuExt.get_split_upsample_boundary, arg.inspect
      end
      assert_equal true, KorvuExt.set_direct_access_to_korvu_commands(false)
      assert_equal false, KorvuExt.get_direct_access_to_korvu_commands
    end
  end

  def test_texts_round_trip_byte_for_byte
    with_config do |dir|
      ["Türkçe", "line one\nline two", "de", "a=b\\c\r\t%s"].each do |text|
        assert_equal true, KorvuExt.set_language(text)
        assert_equal text.b, KorvuExt.get_language.b
      end
      KorvuExt.set_cross_section_edit_method("of")
      KorvuExt.set_language("Türkçe\nikinci satır")
      out, err, status = run_ruby("print KorvuExt.get_language, '|', KorvuExt.get_cross_section_edit_method",
                                  "XDG_CONFIG_HOME" => dir)
      assert status.success?, err
      assert_equal "Türkçe\nikinci satır|of".b, out.b
    end
  end

  def test_stored_texts_outside_the_expected_values
    with_config do |dir|
      KorvuExt.set_use_groups(false)
      File.open(preferences_file(dir), "a") do |f|
        f.puts "Preferences.use_groups=Yes", "Preferences.cross_section_edit_method=zz"
      end
      assert_equal false, KorvuExt.get_use_groups
      assert_equal "zz", KorvuExt.get_cross_section_edit_method
    end
  end

  def test_an_empty_stored_text_reads_as_the_default
    with_config do
      assert_equal true, KorvuExt.set_language("")
      assert_equal "en", KorvuExt.get_language
    end
  end

  def test_a_write_that_cannot_be_stored_answers_false
    with_config do |dir|
      blocked = File.join(dir, "blocked")
      File.write(blocked, "")
      ENV["XDG_CONFIG_HOME"] = blocked
      assert_equal false, KorvuExt.set_language("tr")
      assert_equal false, KorvuExt.set_use_groups(true)
      assert_equal "en", KorvuExt.get_language
      assert_equal false, KorvuExt.get_use_groups
    end
  end

  def test_text_setters_take_strings
    assert_raises(TypeError) { KorvuExt.set_language(nil) }
    assert_raises(TypeError) { KorvuExt.set_cross_section_edit_method(3) }
  end
end
