require_relative "test_helper"

class ViewLocksTest < Minitest::Test
  Vec = Struct.new(:x, :y, :z)

  class Camera
    def initialize(perspective, eye, target)
      @perspective = perspective
      @eye = Vec.new(*eye)
      @target = Vec.new(*target)
    end
    attr_reader :eye, :target

    def perspective?
      @perspective
    end
  end

  def test_lock_of_a_perspective_camera
    lock = KorvuExt.get_lock_from_camera(Camera.new(true, [0, 0, 10], [0, 0, 0]), [0, 0, 0])
    assert_equal [true, 0.0, 0.0, 10.0, 100.0], lock
    lock[1..4].each { |v| assert_kind_of Float, v }
  end

  def test_lock_of_a_parallel_camera
    lock = KorvuExt.get_lock_from_camera(Camera.new(false, [0, 0, 10], [0, 0, 5]), [3, 4, 10])
    assert_equal [false, 0.0, 0.0, -1.0, 50.0], lock
  end

  def test_projection_lines
    line = KorvuExt.get_projection_line_from_lock([true, 0.0, 0.0, 10.0, 100.0], [0, 3, 6])
    assert_equal 8, line.size
    assert_equal [0.0, 0.0, 10.0], line[0, 3]
    [0.0, 0.6, -0.8].zip(line[3, 3]).each { |e, v| assert_in_delta e, v, 1e-15 }
    assert_equal [100.0, true], line[6, 2]

    point = [1, 2, 3]
    line = KorvuExt.get_projection_line_from_lock([false, 0.0, 0.0, -1.0, 50.0], point)
    assert_equal [1, 2, 3, 0.0, 0.0, -1.0, 50.0, false], line
    assert_kind_of Integer, line[0] # the point's own values
    assert_nil KorvuExt.get_projection_line_from_lock(nil, point)
  end

  def test_equivalence_is_exact_and_ignores_the_distance
    assert KorvuExt.are_locks_equivalent([true, 1.0, 2.0, 3.0, 5.0], [true, 1.0, 2.0, 3.0, 9.0])
    assert KorvuExt.are_locks_equivalent([true, 1, 2, 3, 0], [true, 1.0, 2.0, 3.0, 0])
    refute KorvuExt.are_locks_equivalent([true, 1, 2, 3, 0], [1, 1, 2, 3, 0])
    refute KorvuExt.are_locks_equivalent([true, 1, 2, 3, 0], [true, 1, 2, 3.0000001, 0])
    refute KorvuExt.are_locks_equivalent([true, Float::NAN, 2, 3, 0], [true, Float::NAN, 2, 3, 0])
  end

  def test_short_or_degenerate_input_is_refused
    camera = Camera.new(true, [0, 0, 10], [0, 0, 0])
    assert_nil KorvuExt.get_lock_from_camera(camera, [1, 2])
    assert_nil KorvuExt.get_lock_from_camera(camera, [Float::NAN, 0, 0])
    assert_nil KorvuExt.get_lock_from_camera(Camera.new(false, [1, 1, 1], [1, 1, 1]), [0, 0, 0])
    assert_nil KorvuExt.get_lock_from_camera(Camera.new(true, [Float::INFINITY, 0, 0], [0, 0, 0]), [0, 0, 0])
    assert_nil KorvuExt.get_projection_line_from_lock([true, 0.0, 0.0], [0, 0, 0])
    assert_nil KorvuExt.get_projection_line_from_lock([true, 0.0, 0.0, 10.0, 1.0], [0, 0])
    assert_nil KorvuExt.get_projection_line_from_lock([true, 0.0, 0.0, 10.0, 1.0], [0, 0, 10])
    refute KorvuExt.are_locks_equivalent([true, 1], [true, 1])
    refute KorvuExt.are_locks_equivalent(nil, [true, 1, 2, 3, 0])
  end

  def test_errors_of_the_camera_and_of_coordinates_are_the_interpreters
    assert_raises(NoMethodError) { KorvuExt.get_lock_from_camera(Object.new, [0, 0, 0]) }
    assert_raises(TypeError) { KorvuExt.get_lock_from_camera(Camera.new(true, ["a", 0, 0], [0, 0, 0]), [0, 0, 0]) }
    assert_raises(TypeError) { KorvuExt.are_locks_equivalent([true, "a", 2, 3, 0], [true, 1, 2, 3, 0]) }
  end
end
