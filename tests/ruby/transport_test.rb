require_relative "test_helper"

# get_transport_transformation and form_cutting from Ruby.
class TransportTest < Minitest::Test
  include KorvuTestHelper

  # A camera record: eye, target, up, view distance, field of view (degrees),
  # aspect ratio, image width and height.
  def camera(eye, target, up, distance = 1.0)
    [eye, target, up, distance, 35.0, 1.5, 1500, 1000]
  end

  def cross(a, b)
    [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]
  end

  def unit(v)
    n = Math.sqrt(v.sum { |c| c * c })
    v.map { |c| c / n }
  end

  # Cameras on an arc (in radians) of a circle of radius 10 around the
  # origin, looking at it.
  def arc_cameras(count, arc)
    (0...count).flat_map do |i|
      a = -arc / 2 + arc * i / (count - 1)
      eye = [10 * Math.sin(a), -10 * Math.cos(a), 1.0]
      d = unit(eye.map(&:-@))
      side = unit(cross(d, [0, 0, 1]))
      camera(eye, [0, 0, 0], cross(side, d))
    end
  end

  def circle_cameras(count)
    arc_cameras(count, 1.2)
  end

  # p -> s R p + t with R the rotation by 0.4 about z.
  SCALE = 1.5
  ANGLE = 0.4
  SHIFT = [2.0, -1.0, 3.0].freeze

  def similarity(p, rotate_only = false)
    c = Math.cos(ANGLE)
    s = Math.sin(ANGLE)
    r = [c * p[0] - s * p[1], s * p[0] + c * p[1], p[2]]
    return r if rotate_only
    r.each_with_index.map { |v, i| SCALE * v + SHIFT[i] }
  end

  def moved(cameras)
    cameras.each_slice(8).flat_map do |eye, target, up, *rest|
      [similarity(eye), similarity(target), similarity(up, true), *rest]
    end
  end

  POINTS = [[0.1, 0.2, 0.3], [-0.5, 0.4, -0.2], [0.6, -0.3, 0.5], [0.2, 0.7, -0.6], [-0.4, -0.5, 0.1]].freeze

  # The 16 values of [[s R, t], [0, 0, 0, 1]] in column order.
  def expected_matrix
    c = Math.cos(ANGLE) * SCALE
    s = Math.sin(ANGLE) * SCALE
    [c, s, 0, 0, -s, c, 0, 0, 0, 0, SCALE, 0, *SHIFT, 1]
  end

  def assert_matrix(expected, actual, tolerance)
    assert_equal 16, actual.size
    assert(actual.all? { |v| v.is_a?(Float) })
    expected.zip(actual).each_with_index do |(e, a), i|
      assert_in_delta e, a, tolerance, "element #{i}"
    end
    assert_equal [0.0, 0.0, 0.0, 1.0], actual.values_at(3, 7, 11, 15)
  end

  def test_identical_sets_give_the_identity
    cameras = circle_cameras(3)
    identity = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]
    assert_matrix identity, KorvuExt.get_transport_transformation(cameras, cameras, POINTS, []), 1e-7
  end

  def test_a_moved_set_gives_its_similarity
    cameras = circle_cameras(4)
    assert_matrix expected_matrix, KorvuExt.get_transport_transformation(cameras, moved(cameras), POINTS, []), 1e-4
    # Points of the second set only.
    second = POINTS.map { |p| similarity(p) }
    assert_matrix expected_matrix, KorvuExt.get_transport_transformation(cameras, moved(cameras), [], second), 1e-4
  end

  def test_cameras_without_points_give_their_move
    [[4, 1.2], [6, 1.2], [12, 1.2], [8, 2.5], [5, 4.0]].each do |count, arc|
      cameras = arc_cameras(count, arc)
      m = KorvuExt.get_transport_transformation(cameras, moved(cameras), [], [])
      refute_nil m, "#{count} cameras on #{arc} rad"
      assert_matrix expected_matrix, m, 1e-9
    end
  end

  def test_points_on_a_floor_a_wall_or_an_edge_give_the_move
    floor = [[0.1, 0.2, 0.2], [-0.5, 0.4, 0.2], [0.6, -0.3, 0.2], [0.2, 0.7, 0.2], [-0.4, -0.5, 0.2]]
    wall = [[0, 0, 0], [0.5, 0, 0], [0.5, 0, 0.5], [0, 0, 0.5], [0.3, 0, 0.1]]
    edge = [[0.1, 0.2, -0.3], [0.3, 0.6, -0.9], [-0.2, -0.4, 0.6], [0.0, 0.0, 0.0]]
    cameras = circle_cameras(4)
    { floor: floor, wall: wall, edge: edge }.each do |name, points|
      m = KorvuExt.get_transport_transformation(cameras, moved(cameras), points, [])
      refute_nil m, name.to_s
      assert_matrix expected_matrix, m, 1e-7
    end
  end

  def test_one_camera_without_points_uses_the_camera_alone
    one = camera([1, 2, 3], [1, 12, 3], [0, 0, 1], 2.0)
    two = camera([-4, 0.5, 2], [-4, 0.5, 12], [0, 1, 0], 0.5)
    m = KorvuExt.get_transport_transformation(one, two, [], [])
    # Columns: x -> (-4, 0, 0), y -> (0, 0, 1), z -> (0, 4, 0); t = e' - M e.
    assert_matrix [-4, 0, 0, 0, 0, 0, 1, 0, 0, 4, 0, 0, 0, -11.5, 0, 1], m, 1e-12
  end

  def test_malformed_camera_lists_give_nil
    cameras = circle_cameras(2)
    short = cameras[0, 7]
    assert_nil KorvuExt.get_transport_transformation(short, short, POINTS, [])
    assert_nil KorvuExt.get_transport_transformation(cameras[0, 8], cameras, POINTS, [])
    bad_eye = cameras.dup
    bad_eye[0] = [1, 2]
    assert_nil KorvuExt.get_transport_transformation(bad_eye, cameras, POINTS, [])
    [Float::NAN, "35", nil].each do |bad|
      bad_fov = cameras.dup
      bad_fov[12] = bad
      assert_nil KorvuExt.get_transport_transformation(cameras, bad_fov, POINTS, [])
    end
    assert_nil KorvuExt.get_transport_transformation([], [], POINTS, [])
  end

  def test_malformed_points_empty_the_lists_read_so_far
    cameras = circle_cameras(3)
    other = moved(cameras)
    second = POINTS.map { |p| similarity(p) }
    cameras_only = KorvuExt.get_transport_transformation(cameras, other, [], [])
    # A malformed element of the second list empties the first as well.
    assert_equal cameras_only, KorvuExt.get_transport_transformation(cameras, other, POINTS, second + [[1, 2]])
    # One of the first list leaves the second to be read in full.
    assert_equal KorvuExt.get_transport_transformation(cameras, other, [], second),
                 KorvuExt.get_transport_transformation(cameras, other, POINTS + [[1, 2]], second)
    # A point that is not finite refuses the call.
    assert_nil KorvuExt.get_transport_transformation(cameras, other, [[0, Float::NAN, 0]], [])
  end

  def test_form_cutting_returns_the_points_as_floats
    points = [[1, 2, 3], [4, 5, 6]]
    assert_equal [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]],
                 KorvuExt.form_cutting(true, [0, 0, 0], [0, 0, 0], [0, 0, 1], points)
    assert_equal [], KorvuExt.form_cutting(false, [0, 0, 0], [0, 0, 0], [0, 0, 1], [])
    assert_nil KorvuExt.form_cutting(true, [0, 0], [0, 0, 0], [0, 0, 1], points)
    assert_nil KorvuExt.form_cutting(true, [0, 0, 0], [0, 0, 0], [0, 0, 1], [[Float::INFINITY, 0, 0]])
  end

  def test_a_short_element_comes_back_as_the_origin_with_one_report
    out, err, status = run_ruby("p KorvuExt.form_cutting(true, [0, 0, 0], [0, 0, 0], [0, 0, 1], [[1, 2], [3, 4, 5]])")
    assert status.success?, err
    assert_equal "[[0.0, 0.0, 0.0], [3.0, 4.0, 5.0]]\n", out
    assert_equal 1, err.scan("ASSERT failed false").size, err
    # Reported under form cutting's source name and line.
    assert_includes err, "ruby_plugin/FormCutting:58  ASSERT failed false\n"
  end

  def test_under_gc_stress
    cameras = circle_cameras(3)
    expected = KorvuExt.get_transport_transformation(cameras, moved(cameras), POINTS, [])
    cut = KorvuExt.form_cutting(true, [0, 0, 0], [0, 0, 0], [0, 0, 1], POINTS + [[1, 2]])
    GC.stress = true
    begin
      assert_equal expected, KorvuExt.get_transport_transformation(cameras, moved(cameras), POINTS, [])
      assert_equal cut, KorvuExt.form_cutting(true, [0, 0, 0], [0, 0, 0], [0, 0, 1], POINTS + [[1, 2]])
    ensure
      GC.stress = false
    end
  end
end
