require_relative "test_helper"

class TriangulateTest < Minitest::Test
  include KorvuTestHelper

  SQUARE = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]].freeze
  UP = [0, 0, 1].freeze

  def test_plane_of_a_square
    vertices, triangles, splits = KorvuExt.triangulate_plane(SQUARE, nil, UP)
    assert_equal SQUARE.map { |p| p.map(&:to_f) + [false] }, vertices
    assert_equal 2, triangles.size
    assert_equal [], splits
    assert_equal [0, 1, 2, 3], triangles.flatten.uniq.sort
  end

  def test_face_edges_of_a_square_in_index_order
    _, triangles, = KorvuExt.triangulate_plane(SQUARE, nil, UP)
    pairs = triangles.flat_map { |t| [[t[0], t[1]], [t[1], t[2]], [t[2], t[0]]] }.map(&:sort).uniq.sort
    expected = pairs.map { |a, b| SQUARE[a].map(&:to_f) + SQUARE[b].map(&:to_f) }
    edges = KorvuExt.triangulate_face(SQUARE, nil, UP)
    assert_equal 5, edges.size
    assert_equal expected, edges
  end

  def test_face_leaves_out_the_edges_whose_normals_the_points_carry
    with_normals = SQUARE.each_with_index.map { |p, i| p + [0, 0, 1, 3, i < 3 ? 1 : -3] }
    edges = KorvuExt.triangulate_face(with_normals, nil, UP)
    assert_equal 1, edges.size
    a = edges[0][0, 3]
    b = edges[0][3, 3]
    # The diagonal: its ends are opposite corners.
    assert_equal 2.0, (a[0] - b[0]).abs + (a[1] - b[1]).abs
  end

  def test_square_with_a_square_hole
    outer = [[0, 0, 0], [4, 0, 0], [4, 4, 0], [0, 4, 0]]
    hole = [[1, 1, 0], [3, 1, 0], [3, 3, 0], [1, 3, 0]]
    vertices, triangles, = KorvuExt.triangulate_plane(outer, [hole], UP)
    assert_equal 8, vertices.size
    assert_equal 8, triangles.size
    triangles.each do |t|
      cx = t.sum { |i| vertices[i][0] } / 3
      cy = t.sum { |i| vertices[i][1] } / 3
      refute(cx > 1 && cx < 3 && cy > 1 && cy < 3, "triangle #{t} covers the hole")
    end
  end

  def test_face_refusals
    circle = ->(n, r) { (0...n).map { |i| [r * Math.cos(i * 2 * Math::PI / n), r * Math.sin(i * 2 * Math::PI / n), 0] } }
    assert_nil KorvuExt.triangulate_plane(circle.(151, 10), nil, UP)
    refute_nil KorvuExt.triangulate_plane(circle.(100, 10), [circle.(50, 1)], UP)
    assert_nil KorvuExt.triangulate_plane(circle.(100, 10), [circle.(51, 1)], UP)
    assert_nil KorvuExt.triangulate_face(circle.(100, 10), [circle.(30, 1), circle.(21, 2)], UP)
    assert_nil KorvuExt.triangulate_plane([], nil, UP)
    assert_nil KorvuExt.triangulate_plane(SQUARE, nil, [0, Float::NAN, 1])
    assert_nil KorvuExt.triangulate_plane(SQUARE + [[0.5, Float::INFINITY, 0]], nil, UP)
    assert_nil KorvuExt.triangulate_face(7, nil, UP)
    assert_nil KorvuExt.triangulate_face(SQUARE, 7, UP)
    assert_nil KorvuExt.triangulate_face(SQUARE, nil, [0, 1])
    assert_raises(TypeError) { KorvuExt.triangulate_face(SQUARE, nil, [0, "1", 1]) }
  end

  # Rims that enclose nothing: on one line, out and back along it, one point.
  RIMS_WITHOUT_AREA = {
    "four collinear points" => [[0, 0, 0], [1, 0, 0], [2, 0, 0], [3, 0, 0]],
    "out and back along a line" => [[0, 0, 0], [1, 0, 0], [2, 0, 0], [1, 0, 0]],
    "one point three times" => [[1, 1, 1]] * 3,
  }.freeze

  def test_rims_without_area_answer_nil
    RIMS_WITHOUT_AREA.each do |name, rim|
      assert_nil KorvuExt.resample_mesh(rim, [], [], 1.0, nil), name
      # A vertex off the line gives the rim no inside either.
      assert_nil KorvuExt.resample_mesh(rim, [[1.5, 1, 0]], [], 1.0, nil), name
      assert_nil KorvuExt.triangulate_plane(rim, nil, UP), name
      assert_nil KorvuExt.triangulate_face(rim, nil, UP), name
    end
  end

  # The plane z = y: its normal is (0, -1, 1) / sqrt(2).
  TILTED = [[0, 0, 0], [4, 0, 0], [4, 4, 4], [0, 4, 4]].freeze

  def test_normals_the_face_cannot_be_projected_along_answer_nil
    tiny = TILTED.map { |p| p.map { |x| x * 1e-300 } }
    huge = TILTED.map { |p| p.map { |x| x * 1e300 } }
    cases = [
      # face, normal, triangles (nil: refused)
      [SQUARE, [1, 0, 0], nil],
      [SQUARE, [0, 1, 0], nil],
      [SQUARE, [1, 1, 0], nil],
      [SQUARE, [-3, 4, 0], nil],
      [SQUARE, [1, 0, 1e-15], nil],     # edge-on to within rounding
      [SQUARE, [0, 0, 0], nil],         # no direction at all
      [TILTED, [1, 0, 0], nil],
      [TILTED, [0, 2, 2], nil],
      [SQUARE, [1, 0, 1e-6], 2],        # steep, yet the face has area seen along it
      [TILTED, [0, -1, 1.1], 2],
      # Far from 1 in size, either way.
      [tiny, [0, -1, 1], 2],
      [tiny, [0, 1, 1], nil],
      [huge, [0, -1, 1], 2],
      [huge, [1, 0, 0], nil],
    ]
    cases.each do |face, normal, triangles|
      plane = KorvuExt.triangulate_plane(face, nil, normal)
      edges = KorvuExt.triangulate_face(face, nil, normal)
      if triangles.nil?
        assert_nil plane, normal.inspect
        assert_nil edges, normal.inspect
      else
        assert_equal triangles, plane[1].size, normal.inspect
        assert_equal 5, edges.size, normal.inspect
      end
    end
  end

  # n points round a circle of radius r, alternately off its plane z = 0 by
  # +wobble and -wobble, as rounding leaves a face a script has moved.
  def wobbly_circle(n, r, wobble)
    (0...n).map do |i|
      a = 2 * Math::PI * i / n
      [r * Math.cos(a), r * Math.sin(a), i.even? ? wobble : -wobble]
    end
  end

  def rim_edges_once?(n, triangles)
    count = Hash.new(0)
    triangles.each { |t| 3.times { |k| count[[t[k], t[(k + 1) % 3]].sort] += 1 } }
    (0...n).all? { |i| count[[i, (i + 1) % n].sort] == 1 }
  end

  def test_a_normal_of_any_length_gives_the_mesh_of_its_unit_form
    big = wobbly_circle(24, 500.0, 1e-9)
    # The normal a script computes as the cross product of two chords.
    u = big[8].zip(big[0]).map { |b, a| b - a }
    v = big[16].zip(big[0]).map { |b, a| b - a }
    cross = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]]
    cases = [
      [big, [0, 0, 1], [cross, [0, 0, 1e6], [0, 0, 1e-3], [0, 0, 1e-300], [0, 0, 1e300]]],
      [wobbly_circle(24, 5.0, 1e-3), [0, 0, 1], [[0, 0, 100], [0, 0, 0.01]]],
    ]
    cases.each do |face, unit, others|
      reference = KorvuExt.triangulate_plane(face, nil, unit)
      assert_equal 22, reference[1].size
      assert rim_edges_once?(24, reference[1])
      reference_edges = KorvuExt.triangulate_face(face, nil, unit)
      others.each do |normal|
        assert_equal reference, KorvuExt.triangulate_plane(face, nil, normal), normal.inspect
        assert_equal reference_edges, KorvuExt.triangulate_face(face, nil, normal), normal.inspect
      end
    end
  end

  def test_resample_mesh_triangulates_the_given_vertices
    vertices, triangles, splits = KorvuExt.resample_mesh(SQUARE, [[0.5, 0.5, 0]], [], 1.0, nil)
    assert_equal [0.5, 0.5, 0.0, false], vertices[4]
    assert_equal 5, vertices.size
    assert_equal 4, triangles.size
    assert_equal [], splits
    vertices, triangles, = KorvuExt.resample_mesh(SQUARE, [], [], 1.0, nil)
    assert_equal 4, vertices.size
    assert_equal 2, triangles.size
  end

  def test_resample_mesh_refusals
    assert_nil KorvuExt.resample_mesh(SQUARE, nil, [], 1.0, nil)
    assert_nil KorvuExt.resample_mesh(nil, [], [], 1.0, nil)
    assert_nil KorvuExt.resample_mesh(SQUARE, [], nil, 1.0, nil)
    assert_nil KorvuExt.resample_mesh(SQUARE, [[0.1, 0.1, 0]] * 147, [], 1.0, nil)
    assert_nil KorvuExt.resample_mesh(SQUARE, [[0.5, Float::NAN, 0]], [], 1.0, nil)
    assert_nil KorvuExt.resample_mesh(SQUARE.first(2), [], [], 1.0, nil)
  end

  def test_resample_mesh_with_a_log_leaves_no_capture_running
    with_scratch_dir do |dir|
      code = <<~RUBY
        KorvuExt.resample_mesh(#{SQUARE.inspect}, nil, [], 1.0, #{File.join(dir, "r.log").inspect}).nil? or abort
        KorvuExt.resample_mesh(#{SQUARE.first(2).inspect}, [], [], 1.0, #{File.join(dir, "r.log").inspect}).nil? or abort
        KorvuExt.capture_outputs(#{File.join(dir, "probe.log").inspect}, false)
        puts "probe"
        KorvuExt.release_outputs
      RUBY
      _out, err, status = run_ruby(code)
      assert status.success?, err
      assert_equal "LOG BEGIN\nprobe\nLOG END\n", File.read(File.join(dir, "probe.log"))
    end
  end
end
