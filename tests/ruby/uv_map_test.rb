require_relative "test_helper"

# The UV map's module functions: corner selection and map quality.
class UVMapTest < Minitest::Test
  include KorvuTestHelper

  SQUARE = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]].freeze

  # Runs the block once as it is and once with the collector at every
  # allocation, answering both results.
  def twice_with_gc_stress
    plain = yield
    GC.stress = true
    stressed = yield
    [plain, stressed]
  ensure
    GC.stress = false
  end

  def test_select_best_uvmap_vertices
    cases = {
      SQUARE => [0, 1, 2, 3],
      [[0, 0, 0], [4, 0, 0], [1, 2, 0]] => [0, 1, 2],
      [[0, 0, 0], [1, 0, 0], [3, 0, 0], [2, 0, 0]] => [1, 2],
      [[0, 0, 0], [1.5, 0.0, 0], [2, 2, 0.0]] => [0, 1, 2],
      [] => [],
      [[1, 2, 3]] => []
    }
    cases.each { |points, expected| assert_equal expected, KorvuExt.select_best_uvmap_vertices(points), points.inspect }
  end

  def test_select_convex_hull_vertices
    assert_equal [0, 0, 2], KorvuExt.select_convex_hull_vertices([[0, 0, 0], [1, 0, 0], [2, 0, 0]])
    assert_equal [], KorvuExt.select_convex_hull_vertices([[1, 1, 1], [1, 1, 1]])
    assert_equal [0, 1, 2], KorvuExt.select_convex_hull_vertices([[0, 0, 0], [0, 5, 0], [1, 2, 0]])
  end

  def test_select_best_texture_map_pairs_the_chosen_points
    b = [[10, 10, 0], [14, 10, 0], [11, 12, 0]]
    # List A degenerate: the indices come from list B.
    pairs = [[1, 1, 1], b[0], [1, 1, 1], b[1], [1, 1, 1], b[2]]
    expected = [[1.0, 1.0, 1.0], [10.0, 10.0, 0.0], [1.0, 1.0, 1.0], [14.0, 10.0, 0.0],
                [1.0, 1.0, 1.0], [11.0, 12.0, 0.0]]
    assert_equal expected, KorvuExt.select_best_texture_map(pairs)
    square_pairs = SQUARE.flat_map { |p| [p, p.map { |c| c * 2.0 }] }
    assert_equal square_pairs.map { |p| p.map(&:to_f) }, KorvuExt.select_best_texture_map(square_pairs)
    assert_nil KorvuExt.select_best_texture_map([])
    assert_nil KorvuExt.select_best_texture_map([[0, 0, 0], [0, 0, 0]])
    # An odd count leaves the last point without a partner.
    assert_nil KorvuExt.select_best_texture_map(square_pairs + [[5, 5, 5]])
  end

  def test_malformed_points_answer_nil
    [[[1, 2]], [[1, 2, 3, 4]], [[1, 2, Float::NAN]], [nil], "x", nil].each do |points|
      assert_nil KorvuExt.select_best_uvmap_vertices(points), points.inspect
      assert_nil KorvuExt.select_convex_hull_vertices(points), points.inspect
      assert_nil KorvuExt.select_best_texture_map(points), points.inspect
    end
    assert_raises(TypeError) { KorvuExt.select_best_uvmap_vertices([[1, 2, "x"]]) }
  end

  def test_get_map_quality_ex
    p = [7, 8, 9]
    assert_equal 0.0, KorvuExt.get_map_quality_ex([p, [0, 0, 0], p, [1, 0, 0], p, [2, 0, 0]], 100, 100)
    square = [p, [0, 0, 0], p, [1, 0, 0], p, [0, 1, 0], p, [1, 1, 0]]
    assert_in_delta 10_000.0, KorvuExt.get_map_quality_ex(square, 100, 100), 1e-6
    # Texels are counted separately along u and v.
    assert_in_delta 2_500.0, KorvuExt.get_map_quality_ex(square, 100, 50), 1e-6
    assert_equal 0.0, KorvuExt.get_map_quality_ex(square[0, 5], 100, 100)
    assert_equal 0.0, KorvuExt.get_map_quality_ex(square[0, 4], 100, 100)
    assert_equal 0.0, KorvuExt.get_map_quality_ex(square + [[1, 2]], 100, 100)
    assert_equal 0.0, KorvuExt.get_map_quality_ex(square[0, 7] + [[0, Float::NAN, 0]], 100, 100)
  end

  def test_results_survive_the_collector
    plain, stressed = twice_with_gc_stress do
      [KorvuExt.select_best_uvmap_vertices(SQUARE), KorvuExt.select_convex_hull_vertices(SQUARE),
       KorvuExt.select_best_texture_map(SQUARE.flat_map { |q| [q, q] }),
       KorvuExt.get_map_quality_ex(SQUARE.flat_map { |q| [q, q] }, 64, 64)]
    end
    assert_equal plain, stressed
  end
end
