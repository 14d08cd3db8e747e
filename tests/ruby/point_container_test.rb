require_relative "test_helper"

class PointContainerTest < Minitest::Test
  def setup
    @points = KorvuExt::PointContainer.new
  end

  def test_new_container_is_empty
    assert_equal 0, @points.begin
    assert_equal 0, @points.end
    assert_nil @points.get(0)
    refute @points.is_limit_exceeded
  end

  def test_get_gives_the_stored_record
    assert_same @points, @points.add(7, [1, 2.5, -3])
    assert_equal [7, 1.0, 2.5, -3.0], @points.get(0)
    assert_kind_of Float, @points.get(0)[1]
    assert_nil @points.get(1)
    assert_nil @points.get(-1)
  end

  def test_limit_takes_one_point_more_and_then_ignores_adds
    1500.times { |i| @points.add(i, [i, 0, 0]) }
    assert_equal 1500, @points.end
    refute @points.is_limit_exceeded
    @points.add(1500, [1.5, 2, 3])
    assert_equal 1501, @points.end
    assert @points.is_limit_exceeded
    assert_equal [1500, 1.5, 2.0, 3.0], @points.get(1500)
    assert_same @points, @points.add(1501, [9, 9, 9])
    assert_equal 1501, @points.end
    assert_nil @points.get(1501)
  end

  def test_clear_forgets_the_contents
    1501.times { |i| @points.add(i, [i, i, i]) }
    assert_same @points, @points.clear
    assert_equal 0, @points.begin
    assert_nil @points.get(0)
    refute @points.is_limit_exceeded
  end

  def test_bad_points_are_refused_or_raise_before_any_change
    [[1, 2], "abc", nil, [Float::NAN, 0, 0], [0, Float::INFINITY, 0]].each do |bad|
      assert_nil @points.add(1, bad), bad.inspect
    end
    assert_raises(TypeError) { @points.add(1, [1, "two", 3]) }
    assert_raises(TypeError) { @points.add("id", [1, 2, 3]) }
    assert_raises(RangeError) { @points.add(2**40, [1, 2, 3]) }
    assert_equal 0, @points.end
  end

  def test_another_class_is_not_read_as_a_container
    matcher = KorvuExt::ImageMatcher.new
    assert_raises(TypeError) { KorvuExt::PointContainer.instance_method(:end).bind(matcher).call }
    assert_raises(TypeError) { KorvuExt::PointContainer.instance_method(:add).bind_call(Object.new, 1, [1, 2, 3]) }
  end
end
