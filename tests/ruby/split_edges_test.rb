require_relative "test_helper"

class SplitEdgesTest < Minitest::Test
  NAN = Float::NAN
  INF = Float::INFINITY

  def assert_points_near(expected, actual, delta = 1e-12)
    assert_equal expected.size, actual.size
    expected.zip(actual) { |e, a| e.zip(a) { |x, y| assert_in_delta x, y, delta } }
  end

  def test_line_split_examples
    [
      [0, [[0, 0, 0], [2, 0, 0]]],
      [1, [[0, 0, 0], [2, 0, 0]]],
      [2, [[0, 0, 0], [1, 0, 0], [2, 0, 0]]],
      [4, [[0, 0, 0], [0.5, 0, 0], [1, 0, 0], [1.5, 0, 0], [2, 0, 0]]],
    ].each do |count, points|
      chord, placed = KorvuExt.split_edge_on_line([0, 0, 0], [2.0, 0, 0], count)
      expected = points.map { |p| p.map(&:to_f) }
      assert_equal expected, chord, "count #{count}"
      assert_equal expected, placed, "count #{count}"
      assert(chord.flatten.all? { |x| x.is_a?(Float) })
    end
  end

  def test_loose_points_read_their_first_three_elements
    chord, = KorvuExt.split_edge_on_line([0, 0, 0, :extra], [0, 0, 2, 9], 2)
    assert_equal [[0.0, 0.0, 0.0], [0.0, 0.0, 1.0], [0.0, 0.0, 2.0]], chord
  end

  def test_surface_split_blends_the_end_tangent_planes
    chord, placed = KorvuExt.split_edge_on_surface([0, 0, 0], [2, 0, 0], [-1, 0, 1], [1, 0, 1], 2)
    assert_equal [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [2.0, 0.0, 0.0]], chord
    assert_points_near [[0, 0, 0], [1, 0, 0.275], [2, 0, 0]], placed
    chord, placed = KorvuExt.split_edge_on_surface([0, 0, 0], [2, 0, 0], [0, 0, 0], [0, 0.01, 0], 3)
    assert_equal chord, placed
  end

  def test_contour_split
    chord, placed = KorvuExt.split_edge_on_contour([-1, 5, 0], [0, 0, 0], [4, 0, 0], [5, 5, 0], false, false, 4)
    assert_equal chord, placed
    assert_equal 5, chord.size

    # Only the next point given: the quarter circle of radius 1 about the origin.
    chord, placed = KorvuExt.split_edge_on_contour([9, 9, 9], [1, 0, 0], [0, 1, 0], [-1, 0, 0], 1, true, 4)
    assert_equal 5, placed.size
    placed[1..3].each { |x, y, z| assert_in_delta 1.0, Math.hypot(x, y), 1e-12; assert_in_delta 0.0, z, 1e-12 }
    refute_equal chord, placed
  end

  def test_sample_on_contour
    previous, start, finish, after = [-1, 1, 0], [0, 0, 0], [1, 0, 0], [2, 1, 0]
    assert_equal [[1.0, 2.0, 3.0], [0.0, 0.0, 0.0], [0.0, 0.0, 0.0]],
                 KorvuExt.sample_edge_on_contour(previous, start, finish, after, false, false, [[1, 2, 3], [4, 5], nil])
    mapped = KorvuExt.sample_edge_on_contour([9, 9, 9], [1, 0, 0], [0, 1, 0], [-1, 0, 0], false, true, [[2, 2, 0], [0.1, 0, 0]])
    assert_points_near [[Math.sqrt(0.5), Math.sqrt(0.5), 0], [1, 0, 0]], mapped
    assert_nil KorvuExt.sample_edge_on_contour(previous, start, finish, after, true, true, [])
    assert_nil KorvuExt.sample_edge_on_contour(previous, start, finish, after, true, true, nil)
    assert_nil KorvuExt.sample_edge_on_contour(previous, start, finish, after, true, true, [[0, NAN, 0]])
  end

  # Each call answers nil at once: a count of -1 must not be taken as four
  # billion pieces.
  def test_refusals
    [
      -> { KorvuExt.split_edge_on_line([0, 0, 0], [1, 0, 0], -1) },
      -> { KorvuExt.split_edge_on_line([0, 0, 0], [1, 0, 0], 1_000_001) },
      -> { KorvuExt.split_edge_on_line([0, 0, 0], [1, 0, 0], 4_294_967_295) },
      -> { KorvuExt.split_edge_on_line([1, 1, 1], [1, 1, 1], 3) },
      -> { KorvuExt.split_edge_on_line([0, NAN, 0], [1, 0, 0], 3) },
      -> { KorvuExt.split_edge_on_line([0, 0], [1, 0, 0], 3) },
      -> { KorvuExt.split_edge_on_line(nil, [1, 0, 0], 3) },
      -> { KorvuExt.split_edge_on_surface([0, 0, 0], [1, 0, 0], [0, 0, 1], [0, 0, 1], -1) },
      -> { KorvuExt.split_edge_on_surface([0, 0, 0], [1, 0, 0], [0, 0, INF], [0, 0, 1], 3) },
      -> { KorvuExt.split_edge_on_contour([0, 0, 0], [1, 0, 0], [2, 1, 0], [3, 3, 0], true, true, -1) },
      -> { KorvuExt.split_edge_on_contour([0, 0, NAN], [1, 0, 0], [2, 1, 0], [3, 3, 0], false, false, 2) },
      -> { KorvuExt.sample_edge_on_contour([0, 0, 0], [1, 0, 0], [2, 1, 0], [3, INF, 0], false, false, [[0, 0, 0]]) },
    ].each_with_index { |call, i| assert_nil call.call, "case #{i}" }
  end

  # A contour placement costs a hundred times a point on a line or surface,
  # so the contour split stops at the points sample_edge_on_contour takes.
  def test_split_caps
    {
      split_edge_on_line: [[[0, 0, 0], [1, 0, 0]], 1_000_000],
      split_edge_on_surface: [[[0, 0, 0], [1, 0, 0], [0, 0.3, 1], [0.2, 0, 1]], 1_000_000],
      split_edge_on_contour: [[[-1, 0.5, 0], [0, 0, 0], [1, 0, 0], [2, 0.7, 0], true, true], 10_000],
    }.each do |name, (args, cap)|
      chord, placed = KorvuExt.send(name, *args, cap)
      assert_equal [cap + 1, cap + 1], [chord.size, placed.size], name.to_s
      assert KorvuExt.send(name, *args, cap + 1).nil?, "#{name} with #{cap + 1} pieces answers nil"
    end
  end

  def test_interpreter_errors
    assert_raises(TypeError) { KorvuExt.split_edge_on_line([0, "0", 0], [1, 0, 0], 2) }
    assert_raises(TypeError) { KorvuExt.split_edge_on_line([0, 0, 0], [1, 0, 0], "2") }
    # A count beyond 32 bits is a count out of range, not an error.
    assert_nil KorvuExt.split_edge_on_line([0, 0, 0], [1, 0, 0], 2**40)
    assert_raises(TypeError) { KorvuExt.sample_edge_on_contour([0, 0, 0], [1, 0, 0], [2, 1, 0], [3, 3, 0], false, false, [[0, :a, 0]]) }
  end

  def test_arities
    { split_edge_on_line: 3, split_edge_on_surface: 5, split_edge_on_contour: 7, sample_edge_on_contour: 7 }.each do |name, arity|
      assert_equal arity, KorvuExt.method(name).arity, name.to_s
    end
    refute KorvuExt.respond_to?(:xxx_resample_mesh)
    refute KorvuExt.respond_to?(:xxx_resample_surface)
  end
end
