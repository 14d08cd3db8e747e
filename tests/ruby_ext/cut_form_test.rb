require_relative "../ruby/test_helper"

ext_dir = ENV.fetch("KORVU_TEST_ONLY_EXT_DIR") { File.expand_path("../../build/tests/ruby_ext", __dir__) }
$LOAD_PATH.unshift(ext_dir)
require "KorvuExtTestOnly"

# cut_form, the second entry point of form_cutting, answers as it does.
class CutFormTest < Minitest::Test
  CASES = [
    [true, [0, 0, 0], [0, 0, 0], [0, 0, 1], [[1, 2, 3], [4, 5, 6]]],
    [false, [1, 1, 1], [0, 0, 0], [1, 0, 0], []],
    [true, [0, 0], [0, 0, 0], [0, 0, 1], [[1, 2, 3]]],
    [nil, [0, 0, 0], [0, 0, 0], [0, 0, 1], [[Float::NAN, 0, 0]]]
  ].freeze

  def test_answers_as_form_cutting
    CASES.each do |args|
      assert_equal KorvuExt.form_cutting(*args), KorvuExtTestOnly.cut_form(*args), args.inspect
    end
  end
end
