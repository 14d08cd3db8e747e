require_relative "../ruby/test_helper"

ext_dir = ENV.fetch("KORVU_TEST_ONLY_EXT_DIR") { File.expand_path("../../build/tests/ruby_ext", __dir__) }
$LOAD_PATH.unshift(ext_dir)
require "KorvuExtTestOnly"

# The twin rebinding: after it, every rebound name answers as before, the
# optimiser's get_vertex reads nodes back, and the lock origin functions
# exist.
class TwinMethodsTest < Minitest::Test
  include KorvuTestHelper

  M = KorvuExtTestOnly
  SQUARE = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]].freeze
  Vector = Struct.new(:x, :y, :z)
  Camera = Struct.new(:perspective, :eye, :target) do
    def perspective? = perspective
  end

  CALLS = [
    [:create_mesh, [SQUARE, [], [], 0.1, nil, nil, nil]],
    [:resample_mesh, [SQUARE, [], [], 0.1, nil]],
    [:fit_bezier_to_points, [[[0, 0, 0], [1, 1, 0], [2, 1, 0], [3, 0, 0]], nil]],
    [:map_points_to_bezier, [[[0, 0, 0], [1, 1, 0], [2, 1, 0], [3, 0, 0]], [[1, 0.5, 0], [2, 0.5, 0]]]],
    [:get_lock_from_camera, [Camera.new(true, Vector.new(0, 0, 10), Vector.new(0, 0, 0)), [0, 0, 0]]],
    [:get_lock_from_camera, [Camera.new(false, Vector.new(0, 0, 10), Vector.new(0, 0, 5)), [3, 4, 10]]],
    [:get_projection_line_from_lock, [[true, 0.0, 0.0, 10.0, 100.0], [0, 3, 6]]],
    [:get_projection_line_from_lock, [[false, 0.0, 0.0, -1.0, 50.0], [1, 2, 3]]],
    [:get_projection_line_from_lock, [nil, [1, 2, 3]]],
    [:form_cutting, [true, [0, 0, 0.5], [0, 0, 0], [0, 0, 1], [[0, 0, 0], [1, 0, 1], [1, 1, 0]]]]
  ].freeze

  def answers
    CALLS.map do |name, args|
      KorvuExt.set_rng_seed(1)
      M.public_send(name, *args)
    end
  end

  def test_rebound_functions_answer_as_before_and_get_vertex_reads_nodes
    optimizer = M::CurveOptimization.new
    optimizer.add_vertex(4, [1, 2, 3])
    optimizer.add_vertex_outside(5, [4, 5, 6])
    before = answers
    assert_equal [true, 0.0, 0.0, 10.0, 100.0], before[4]
    assert_equal [false, 0.0, 0.0, -1.0, 50.0], before[5]
    assert_equal [0.0, 0.0, 10.0, 0.0, 0.6, -0.8, 100.0, true], before[6]
    assert_equal [1, 2, 3, 0.0, 0.0, -1.0, 50.0, false], before[7]
    refute M.respond_to?(:get_lock_origin)

    _, err = capture_subprocess_io { M.rebind_twin_methods }
    assert_equal "", err
    assert_equal before, answers
    assert_equal [1.0, 2.0, 3.0], optimizer.get_vertex(4)
    assert_nil optimizer.get_vertex(5)
    assert_nil optimizer.get_vertex(6)
    assert_equal 1, M::CurveOptimization.instance_method(:get_vertex).arity
    arities = %i[create_mesh resample_mesh fit_bezier_to_points map_points_to_bezier get_lock_from_camera
                 get_lock_origin set_lock_origin get_projection_line_from_lock form_cutting].map { |n| M.method(n).arity }
    assert_equal [7, 5, 2, 2, 2, 1, 2, 2, 5], arities
    check_lock_origins
  end

  def check_lock_origins
    lock = [true, 1, 2, 3, 40.0]
    assert_equal [1.0, 2.0, 3.0], M.get_lock_origin(lock)
    moved = M.set_lock_origin(lock, [4, 5, 6])
    assert_equal [true, 4.0, 5.0, 6.0, 40.0], moved
    assert_equal [true, 1, 2, 3, 40.0], lock
    assert_same lock[4], moved[4]
    assert_nil M.get_lock_origin([true, 1, 2])
    assert_nil M.get_lock_origin([true, Float::NAN, 2, 3, 1])
    assert_nil M.set_lock_origin(lock, [1, 2])
    assert_nil M.set_lock_origin(lock, [1, Float::INFINITY, 2])
    assert_raises(TypeError) { M.get_lock_origin([true, "x", 2, 3, 1]) }
  end
end
