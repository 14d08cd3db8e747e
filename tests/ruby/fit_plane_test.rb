require_relative "test_helper"

class FitPlaneTest < Minitest::Test
  def test_unit_triangle
    a, b, c, d = KorvuExt.fit_plane_to_points([[0, 0, 0], [1, 0, 0], [0, 1, 0]])
    assert_in_delta 1.0, c.abs, 1e-12
    assert_in_delta 0.0, a, 1e-12
    assert_in_delta 0.0, b, 1e-12
    assert_in_delta 0.0, d, 1e-12
  end

  def test_offset_is_measured_at_the_centroid
    a, b, c, d = KorvuExt.fit_plane_to_points([[0.0, 0.0, 2.0], [3.0, 0.0, 2.0], [0.0, 3.0, 2.0], [3.0, 3.0, 2.0]])
    assert_in_delta 1.0, Math.sqrt(a * a + b * b + c * c), 1e-12
    assert_in_delta(-2.0 * c, d, 1e-12)
  end

  def test_refusals
    [
      [[0, 0, 0], [1, 0, 0]],
      [[0, 0, 0], [1, 0], [0, 1, 0]],
      [[0, 0, 0], [1, 0, 0, 1], [0, 1, 0]],
      [[0, 0, 0], [1, 0, 0], [0, Float::NAN, 0]],
      [[0, 0, 0], [1, 0, 0], [0, 1, -Float::INFINITY]],
      [[0, 0, 0], 5, [0, 1, 0]],
      [],
      nil,
      "points",
    ].each { |points| assert_nil KorvuExt.fit_plane_to_points(points), points.inspect }
    assert_raises(TypeError) { KorvuExt.fit_plane_to_points([[0, 0, 0], [1, 0, 0], [0, "1", 0]]) }
  end

  def test_curve_smoothness_threshold
    assert_equal KorvuExt, KorvuExt.set_curve_smoothness_threshold(30)
    assert_equal KorvuExt, KorvuExt.set_curve_smoothness_threshold(12.5)
    assert_equal KorvuExt, KorvuExt.set_curve_smoothness_threshold(Float::NAN)
    assert_raises(TypeError) { KorvuExt.set_curve_smoothness_threshold("30") }
    assert_equal 1, KorvuExt.method(:set_curve_smoothness_threshold).arity
    assert_equal 1, KorvuExt.singleton_methods.count(:set_curve_smoothness_threshold)
  ensure
    KorvuExt.set_curve_smoothness_threshold(30)
  end
end
