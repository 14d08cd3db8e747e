require_relative "test_helper"

class ModuleTest < Minitest::Test
  include KorvuTestHelper

  def test_loads_without_warning
    _out, err, status = run_ruby("")
    assert status.success?
    assert_equal "", err
  end

  def test_platform_answers
    refute KorvuExt.is_mac
    refute KorvuExt.is_win
  end

  def test_texts_are_utf8
    [KorvuExt.get_vendor_name, KorvuExt.get_patent_info].each do |text|
      assert_equal Encoding::UTF_8, text.encoding
      refute_empty text
    end
    assert_equal 2, KorvuExt.get_patent_info.split("\r\n").size
  end

  def test_set_rng_seed_returns_module_and_checks_its_argument
    assert_same KorvuExt, KorvuExt.set_rng_seed(42)
    assert_raises(TypeError) { KorvuExt.set_rng_seed("x") }
    assert_raises(RangeError) { KorvuExt.set_rng_seed(2**40) }
  end

  def test_only_the_entry_point_is_exported
    so = File.join($LOAD_PATH.first, "KorvuExt.so")
    symbols = `nm -D --defined-only #{so}`.lines.map { |l| l.split.last }
    assert_equal ["Init_KorvuExt"], symbols
  end
end
