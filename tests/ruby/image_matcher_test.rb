require_relative "test_helper"

class ImageMatcherTest < Minitest::Test
  ANSWERS = {
    get_quality_labels: [0, []],
    create: [4, false],
    is_created: [0, false],
    get_right_page_id: [0, false],
    regular_iterate: [1, :self],
    regular_extrapolate: [0, :self],
    unconditional_iterate: [1, :self],
    unconditional_extrapolate: [0, :self],
    initialize_unconditional_extrapolate: [0, :self],
    flip_edges: [0, nil],
    auto_match_extrapolate: [1, :self],
    auto_match_grow: [1, :self],
    match_global: [1, :self],
    scan: [5, false],
    clear: [0, :self],
    add_image: [5, :self],
    add_camera: [4, false],
    project_point_on_camera: [3, nil],
    clear_image_cache: [0, :self],
    get_vertex_position: [1, nil],
  }.freeze

  def test_every_method_gives_its_fixed_answer_for_any_arguments
    matcher = KorvuExt::ImageMatcher.new
    odd = [nil, "x", Float::NAN, Object.new, [1, 2]]
    ANSWERS.each do |name, (arity, answer)|
      assert_equal arity, matcher.method(name).arity, name
      result = matcher.public_send(name, *odd.cycle.first(arity))
      if answer == :self
        assert_same matcher, result, name
      else
        assert_equal answer, result, name
        assert_same answer, result, name unless answer.is_a?(Array)
      end
    end
  end

  def test_create_does_not_create_and_labels_are_fresh
    matcher = KorvuExt::ImageMatcher.new
    matcher.create(1, 2, 3, 4)
    assert_equal false, matcher.is_created
    assert_equal false, matcher.get_right_page_id
    refute_same matcher.get_quality_labels, matcher.get_quality_labels
  end

  def test_wrong_argument_count_raises
    matcher = KorvuExt::ImageMatcher.new
    assert_raises(ArgumentError) { matcher.create(1) }
    assert_raises(ArgumentError) { matcher.flip_edges(1) }
  end
end
