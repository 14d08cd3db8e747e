require_relative "test_helper"

class CreateMeshTest < Minitest::Test
  include KorvuTestHelper

  # A circle of radius 10 in z = 0; each point carries a kind-3 normal for
  # the edge to its successor, tilted outwards like a dome's.
  def circle(n = 24, radius = 10.0)
    (0...n).map do |i|
      a = 2 * Math::PI * i / n
      nx = 0.5 * Math.cos(a)
      ny = 0.5 * Math.sin(a)
      [radius * Math.cos(a), radius * Math.sin(a), 0.0, nx, ny, 1.0, 3, i + 1 < n ? 1 : -(n - 1)]
    end
  end

  def build(boundary, sketch = nil, seed = 17, log = nil)
    KorvuExt.set_rng_seed(seed)
    KorvuExt.create_mesh(boundary, [], sketch, 1.0, nil, nil, log)
  end

  def area(vertices, tri)
    a, b, c = tri.map { |i| vertices[i][0, 3] }
    u = [b[0] - a[0], b[1] - a[1], b[2] - a[2]]
    v = [c[0] - a[0], c[1] - a[1], c[2] - a[2]]
    n = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]]
    Math.sqrt(n.sum { |x| x * x }) / 2
  end

  def test_circle_with_normals_gives_a_dome
    boundary = circle
    vertices, triangles, splits = build(boundary)
    assert_equal [], splits
    assert_operator vertices.size, :>, 24
    assert_operator vertices.size, :<=, 150
    boundary.each_with_index { |p, i| assert_equal p[0, 3], vertices[i][0, 3], "boundary vertex #{i}" }
    vertices.each { |v| assert_equal false, v[3] }
    vertices.each { |v| v[0, 3].each { |x| assert_kind_of Float, x } }
    triangles.each do |t|
      assert t.all? { |i| i.is_a?(Integer) && i >= 0 && i < vertices.size }
      assert_operator area(vertices, t), :>, 1e-9
    end
    # The interior rose on the side the normals point to.
    vertices[24..].each { |v| assert_operator v[2], :>, 0.0 }
  end

  def test_same_seed_same_mesh
    assert_equal build(circle, [[1, 2, 0.5]], 99), build(circle, [[1, 2, 0.5]], 99)
  end

  def test_sketch_points_stay_and_malformed_sketch_elements_are_skipped
    with_sketch = build(circle, [[1, 2, 3]])
    assert_includes with_sketch[0], [1.0, 2.0, 3.0, false]
    plain = build(circle, nil)
    assert_equal plain, build(circle, [[1, 2], [1, 2, 3, 4], "x"])
  end

  def test_integer_coordinates_are_accepted
    square = [[0, 0, 0], [4, 0, 0], [4, 4, 0], [0, 4, 0]]
    vertices, triangles, = build(square)
    assert_equal [0.0, 0.0, 0.0, false], vertices[0]
    refute_empty triangles
  end

  def test_refusals
    nan_boundary = circle
    nan_boundary[5] = [1.0, Float::NAN, 0.0]
    nan_normal = circle
    nan_normal[3][4] = Float::INFINITY
    cases = {
      "151 points" => (0...151).map { |i| [Math.cos(i * 0.04), Math.sin(i * 0.04), 0] },
      "two points" => [[0, 0, 0], [1, 0, 0]],
      "NaN in a point" => nan_boundary,
      "infinite normal" => nan_normal,
      "not an array" => 42,
      "nil" => nil,
    }
    cases.each { |name, boundary| assert_nil build(boundary), name }
    assert_nil KorvuExt.create_mesh(circle, [[[0, 0, Float::NAN], [1, 0, 0], nil]], nil, 1.0, nil, nil, nil)
    assert_nil KorvuExt.create_mesh(circle, 5, nil, 1.0, nil, nil, nil)
    assert_raises(TypeError) { build([[0, 0, 0], ["a", 0, 0], [1, 1, 0]]) }
    assert_raises(TypeError) { KorvuExt.create_mesh(circle, [], nil, "1", nil, nil, nil) }
    assert_raises(TypeError) { build(circle, nil, 17, 5) }
  end

  def test_rims_without_area_answer_nil
    {
      "four collinear points" => [[0, 0, 0], [1, 0, 0], [2, 0, 0], [3, 0, 0]],
      "out and back along a line" => [[0, 0, 0], [1, 0, 0], [2, 0, 0], [1, 0, 0]],
      "one point three times" => [[1, 1, 1]] * 3,
    }.each { |name, rim| assert_nil build(rim, [[1.5, 1, 0]]), name }
  end

  def test_sketch_points_on_grid_points_leave_no_vertex_unused
    square = [[0, 0, 0], [4, 0, 0], [4, 4, 0], [0, 4, 0]]
    # Twelve rim points lay a grid of step 1 over this square: (1, 1), (2, 2),
    # (3, 3) and (1, 3) are grid points.
    rim12 = (0...12).map do |i|
      k = (i % 3) * 4.0 / 3
      [[k, 0, 0], [4, k, 0], [4 - k, 4, 0], [0, 4 - k, 0]][i / 3]
    end
    cases = [
      # rim, sketch points, vertices expected (nil: not counted)
      [square, [[2, 2, 2]], 5],  # a dome's peak at the centre
      [square, [[2, 2, 0]], 5],  # the same point flat
      [rim12, [[1, 1, 1], [2, 2, 0.5], [3, 3, 1], [1, 3, 2]], nil],
    ]
    cases.each do |rim, sketch, count|
      vertices, triangles, = build(rim, sketch)
      assert_equal count, vertices.size, sketch.inspect if count
      assert_equal (0...vertices.size).to_a, triangles.flatten.uniq.sort, sketch.inspect
      # The rim and the sketch points keep their places.
      rim.each_with_index { |p, i| assert_equal p.map(&:to_f), vertices[i][0, 3] }
      sketch.each_with_index { |p, k| assert_equal p.map(&:to_f), vertices[rim.size + k][0, 3] }
    end
  end

  def test_constraint_edges_are_accepted
    square = [[0, 0, 0], [4, 0, 0], [4, 4, 0], [0, 4, 0]]
    KorvuExt.set_rng_seed(4)
    result = KorvuExt.create_mesh(square, [[[0, 0, 0], [4, 4, 0], nil], [[4, 0, 0], [0, 4, 0], 7]], nil, 1.0,
                                  [1, 2, 3], [4, 5, 6], nil)
    refute_nil result
    assert_raises(TypeError) { KorvuExt.create_mesh(square, [[[0, 0, 0], [4, 4, 0], "id"]], nil, 1.0, nil, nil, nil) }
  end

  def test_log_holds_one_call_and_no_capture_is_left_running
    with_scratch_dir do |dir|
      code = <<~RUBY
        log = #{File.join(dir, "mesh.log").inspect}
        probe = #{File.join(dir, "probe.log").inspect}
        square = [[0, 0, 0], [4, 0, 0], [4, 4, 0], [0, 4, 0]]
        KorvuExt.create_mesh(square, [], nil, 1.0, nil, nil, log) or abort "no mesh"
        KorvuExt.create_mesh(square, [], nil, 1.0, nil, nil, log) or abort "no mesh"
        # Failed calls leave no capture running either.
        long = (0...151).map { |i| [Math.cos(i * 0.04), Math.sin(i * 0.04), 0] }
        [[[0, 0, 0], [1, 0, 0]], long, [[0, 0, 0], [1, Float::NAN, 0], [0, 1, 0]], 3].each do |boundary|
          KorvuExt.create_mesh(boundary, [], nil, 1.0, nil, nil, log).nil? or abort "mesh"
        end
        begin
          KorvuExt.create_mesh(square, [], nil, "x", nil, nil, log)
        rescue TypeError
        end
        KorvuExt.capture_outputs(probe, false)
        puts "probe"
        KorvuExt.release_outputs
      RUBY
      _out, err, status = run_ruby(code)
      assert status.success?, err
      assert_equal "LOG BEGIN\nLOG END\n", File.read(File.join(dir, "mesh.log"))
      assert_equal "LOG BEGIN\nprobe\nLOG END\n", File.read(File.join(dir, "probe.log"))
    end
  end

  def test_a_running_capture_is_left_running
    with_scratch_dir do |dir|
      code = <<~RUBY
        outer = #{File.join(dir, "outer.log").inspect}
        KorvuExt.capture_outputs(outer, false)
        KorvuExt.create_mesh([[0, 0, 0], [4, 0, 0], [4, 4, 0]], [], nil, 1.0, nil, nil,
                             #{File.join(dir, "inner.log").inspect})
        puts "still captured"
        KorvuExt.release_outputs
      RUBY
      _out, err, status = run_ruby(code)
      assert status.success?, err
      refute File.exist?(File.join(dir, "inner.log"))
      assert_equal "LOG BEGIN\nstill captured\nLOG END\n", File.read(File.join(dir, "outer.log"))
    end
  end
end
