require_relative "test_helper"

# The moulder, the terrain field and the terrain map transform from Ruby.
class MoulderTest < Minitest::Test
  include KorvuTestHelper

  CORNER_POSITION = [[0, 0, 0], [0, 1, 0], [0, 1, 1], [0, 0, 1], [1, 0, 0], [1, 1, 0], [1, 1, 1], [1, 0, 1]].freeze
  EDGE_ENDS = [[0, 1], [0, 4], [0, 3], [1, 5], [1, 2], [2, 6], [2, 3], [3, 7], [4, 7], [4, 5], [5, 6], [6, 7]].freeze
  LOWER = [1, 2, 3].freeze
  UPPER = [4, 6, 5].freeze
  IDENTITY = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1].freeze
  ANGLE = 0.5
  SHIFT = [0.5, -2, 3].freeze

  def box_point(lower, upper, u, v, w)
    [lower[0] + u * (upper[0] - lower[0]), lower[1] + v * (upper[1] - lower[1]), lower[2] + w * (upper[2] - lower[2])]
  end

  # A turn about z by ANGLE, then a shift.
  def rigid(p)
    c = Math.cos(ANGLE)
    s = Math.sin(ANGLE)
    [c * p[0] - s * p[1] + SHIFT[0], s * p[0] + c * p[1] + SHIFT[1], p[2] + SHIFT[2]]
  end

  # The box's twelve edges carried through the block, `samples` points each.
  def cage(samples = 2, &map)
    EDGE_ENDS.map do |a, b|
      pa = CORNER_POSITION[a]
      pb = CORNER_POSITION[b]
      Array.new(samples) do |i|
        t = i.fdiv(samples - 1)
        map.call(box_point(LOWER, UPPER, *3.times.map { |k| pa[k] + t * (pb[k] - pa[k]) }))
      end
    end
  end

  def corners(lower = [1.5, 2.5, 3.2], upper = [3.5, 5, 4.6])
    CORNER_POSITION.map { |u, v, w| box_point(lower, upper, u, v, w) }
  end

  def moulder
    transform = KorvuExt::MoulderTransform.new
    assert_equal true, transform.create(cage { |p| rigid(p) }, LOWER, UPPER, IDENTITY)
    transform
  end

  def container(count)
    KorvuExt::PointContainer.new.tap do |c|
      count.times { |i| c.add(i, [1.5 + 0.1 * i, 2.5 + 0.05 * i, 3.5]) }
    end
  end

  # Two triangles over the 10 x 10 square on the plane z = 0.1 x + 0.2 y + 1.
  def terrain_mesh(height = ->(x, y) { 0.1 * x + 0.2 * y + 1 }, side = 10, origin = 0)
    mesh = KorvuExt::SkMesh.new
    square = [[0, 0], [side, 0], [side, side], [0, side]].map { |x, y| [x + origin, y + origin] }
    square.each_with_index do |(x, y), i|
      assert mesh.append_vertex([10 + i, [x, y, height.call(x, y)], false, false, 0, 0, false, false, [0, 0, 0]])
    end
    [[0, 1], [1, 2], [2, 3], [3, 0], [0, 2]].each_with_index do |(a, b), i|
      assert mesh.append_edge([20 + i, 10 + a, 10 + b, true, false, false, false, nil, 0.0, [0, 0, 0], ""])
    end
    assert mesh.append_loop([30, [10, 11, 12], true])
    assert mesh.append_loop([31, [10, 12, 13], true])
    assert mesh.append_face([40, [[30, true]], 0, [0, 0, 1], "", false])
    assert mesh.append_face([41, [[31, true]], 0, [0, 0, 1], "", false])
    assert mesh.end_create(false)
    mesh
  end

  def field_of(mesh)
    field = KorvuExt::TerrainField.new
    out, = capture_subprocess_io { assert_equal true, field.create(mesh) }
    assert_match(/ field.width\(\)= 3 field.height\(\)= 3/, out)
    field
  end

  def test_rigid_mode_answers_the_turn_as_a_column_major_matrix
    m = moulder.apply(container(3), 0, 3, corners, 2, KorvuExt::PointContainer.new)
    assert_equal 16, m.size
    assert(m.all? { |v| v.is_a?(Float) })
    assert_equal [0.0, 0.0, 0.0, 1.0], m.values_at(3, 7, 11, 15)
    expected = [Math.cos(ANGLE), Math.sin(ANGLE), 0, 0, -Math.sin(ANGLE), Math.cos(ANGLE), 0, 0, 0, 0, 1, 0, *SHIFT, 1]
    expected.zip(m).each { |e, v| assert_in_delta e, v, 1e-9 }
  end

  def test_points_mode_copies_the_range_with_its_ids
    out = KorvuExt::PointContainer.new
    assert_nil moulder.apply(container(25), 10, 20, corners, 5, out)
    assert_equal 10, out.end
    10.times do |i|
      id, *p = out.get(i)
      assert_equal 10 + i, id
      rigid([1.5 + 0.1 * (10 + i), 2.5 + 0.05 * (10 + i), 3.5]).zip(p).each { |e, v| assert_in_delta e, v, 1e-12 }
    end
    # Past the end of the input the range is clamped.
    assert_nil moulder.apply(container(25), 20, 4000, corners, 5, out)
    assert_equal 5, out.end
    # An empty range answers a matrix: the identity, nothing written.
    assert_equal IDENTITY.map(&:to_f), moulder.apply(container(25), 7, 7, corners, 5, out)
    assert_equal 0, out.end
  end

  def test_an_empty_input_answers_nil_without_reading_the_rest
    assert_nil moulder.apply(KorvuExt::PointContainer.new, "x", nil, :no, "y", 3)
  end

  def test_create_takes_at_most_seventeen_samples_per_curve
    transform = KorvuExt::MoulderTransform.new
    assert_equal false, transform.create(cage(25) { |p| p }, LOWER, UPPER, IDENTITY)
    assert_equal true, transform.create(cage(17) { |p| p }, LOWER, UPPER, IDENTITY)
    assert_equal false, transform.create(cage { |p| p }[0, 11], LOWER, UPPER, IDENTITY)
    assert_equal false, transform.create(cage { |p| p }, LOWER, UPPER, IDENTITY[0, 15])
    assert_equal false, transform.create(cage { |p| p }, LOWER, UPPER, IDENTITY.dup.tap { |m| m[13] = Float::NAN })
    assert_equal true, transform.create(cage { |p| p }, LOWER, UPPER, IDENTITY.dup.tap { |m| m[15] = Float::NAN })
    assert_same transform, transform.clear
  end

  def test_an_unbuilt_transform_answers_nil
    transform = KorvuExt::MoulderTransform.new
    assert_nil transform.apply(container(3), 0, 3, corners, 2, KorvuExt::PointContainer.new)
    out = KorvuExt::PointContainer.new
    assert_nil transform.apply(container(3), 0, 3, corners, 5, out)
    assert_equal 0, out.end
  end

  def test_preview_moves_the_mirrored_vertices_by_host_id
    mesh = terrain_mesh
    points = KorvuExt::PointContainer.new
    points.add(12, [2, 3, 4])
    points.add(99, [2, 3, 4])
    transform = moulder
    assert_same KorvuExt::MoulderTransform, KorvuExt::MoulderTransform.begin_draw
    assert_same transform, transform.apply_and_draw(points, 0, 2, corners, 5, mesh, 1)
    assert_same transform, transform.apply_and_draw(points, 0, 2, corners, 2, mesh, true)
    assert_same KorvuExt::MoulderTransform, KorvuExt::MoulderTransform.end_draw
    rigid([2, 3, 4]).zip(KorvuExt::SkMeshVertex.new(mesh, 2).position).each { |e, v| assert_in_delta e, v, 1e-12 }
  end

  def test_terrain_field_finds_every_point_of_the_square
    field = field_of(terrain_mesh)
    assert_equal false, field.is_limit_exceeded
    # Under GC.stress every allocation collects: a coarser lattice there.
    step = GC.stress ? 2.5 : 0.5
    (0..(10 / step)).each do |i|
      (0..(10 / step)).each do |j|
        x = i * step
        y = j * step
        hit = field.intersect([x, y, 100])
        refute_nil hit, [x, y].inspect
        assert_nil hit[0]
        assert_in_delta x, hit[1], 1e-12
        assert_in_delta y, hit[2], 1e-12
        assert_in_delta 0.1 * x + 0.2 * y + 1, hit[3], 1e-12
      end
    end
    assert_nil field.intersect([-20, 5, 0])
    assert_nil field.intersect([5, 5, Float::NAN])
    assert_same field, field.clear
    _, err = capture_subprocess_io { assert_nil field.intersect([5, 5, 0]) }
    assert_match(/ASSERT failed mesh\(\)/, err)
  end

  def test_the_limit_is_exceeded_when_every_vertex_slot_is_valid
    mesh = KorvuExt::SkMesh.new
    field = KorvuExt::TerrainField.new
    assert_equal false, field.is_limit_exceeded
    # Filling the table is setup, not what is under test: without the stress.
    saved = GC.stress
    GC.stress = false
    1500.times { |i| mesh.append_vertex([i + 1, [i, i % 7, 0], false, false, 0, 0, false, false, [0, 0, 0]]) }
    GC.stress = saved
    capture_subprocess_io { refute field.create(mesh) }
    assert_equal false, field.is_limit_exceeded
    mesh.append_vertex([5000, [1, 2, 3], false, false, 0, 0, false, false, [0, 0, 0]])
    assert_equal true, field.is_limit_exceeded
  end

  def test_a_field_keeps_its_mesh_alive
    field = KorvuExt::TerrainField.new
    capture_subprocess_io { field.create(terrain_mesh) }
    saved = GC.stress
    GC.stress = true
    Array.new(50) { KorvuExt::SkMesh.new }
    GC.start
    GC.stress = saved
    assert_in_delta 2.5, field.intersect([5, 5, 0])[3], 1e-12
  end

  def test_a_changed_mesh_is_not_read_past_its_tables
    mesh = terrain_mesh
    field = field_of(mesh)
    mesh.clear
    capture_subprocess_io { assert_nil field.intersect([5, 5, 0]) }
  end

  # Setup and checks that are not what is under test, without the stress.
  def without_gc_stress
    saved = GC.stress
    GC.stress = false
    yield
  ensure
    GC.stress = saved
  end

  # Builds +mesh+ afresh as a grid of n x n unit squares from the origin on
  # the plane z = 0.1 x + lift, one host face per square, x outermost.
  def build_grid(mesh, n, lift)
    mesh.begin_create
    id = ->(i, j) { 1 + i * (n + 1) + j }
    (0..n).each do |i|
      (0..n).each { |j| mesh.append_vertex([id[i, j], [i, j, 0.1 * i + lift], false, false, 0, 0, false, false, [0, 0, 0]]) }
    end
    (0...n).each do |i|
      (0...n).each do |j|
        face = 1 + i * n + j
        mesh.append_loop([100_000 + face, [id[i, j], id[i + 1, j], id[i + 1, j + 1], id[i, j + 1]], true])
        mesh.append_face([200_000 + face, [[100_000 + face, true]], 0, [0, 0, 1], "", false])
      end
    end
    assert mesh.end_create(false)
    mesh
  end

  def test_a_field_answers_only_from_the_faces_it_was_built_from
    probes = [[3, 3], [5.5, 5.5], [3.2, 3.7], [0.5, 7.25], [10.2, 10.3], [19.5, 0.5], [25, 25]]
    on_grid = probes - [[25, 25]]
    # What changes the 20 x 20 grid the field was built from, and the probes
    # that still lie on a face as it was then.
    cases = [
      ["rebuilt the same", ->(m) { build_grid(m, 20, 0) }, on_grid],
      ["rebuilt larger and higher", ->(m) { build_grid(m, 30, 5) }, []],
      # Only the first column of squares keeps its triangle numbers.
      ["rebuilt smaller", ->(m) { build_grid(m, 10, 0) }, [[0.5, 7.25]]],
      ["rebuilt at another height", ->(m) { build_grid(m, 20, 2) }, []],
      ["cleared", ->(m) { m.clear }, []],
      ["one vertex raised", ->(m) { assert m.set_vertex_position(1 + 10 * 21 + 10, [10, 10, 9]) }, on_grid - [[10.2, 10.3]]],
      ["triangles reversed", ->(m) { m.reverse_triangles }, on_grid]
    ]
    cases.each do |label, change, still|
      field, map, points, draped = without_gc_stress do
        mesh = build_grid(KorvuExt::SkMesh.new, 20, 0)
        field = KorvuExt::TerrainField.new
        capture_subprocess_io { assert field.create(mesh) }
        change.call(mesh)
        points = KorvuExt::PointContainer.new
        probes.each_with_index { |(x, y), i| points.add(i, [x, y, 1]) }
        [field, KorvuExt::TerrainMapTransform.new.tap { |m| m.create(field) }, points, KorvuExt::PointContainer.new]
      end
      hits = nil
      _, err = capture_subprocess_io do
        hits = probes.map { |x, y| field.intersect([x, y, 0]) }
        assert_nil map.apply(points, 0, probes.size, corners, 3, draped)
      end
      without_gc_stress do
        assert_equal "", err, label
        # Rounded, so that a reversed triangle's own rounding does not matter.
        expected = probes.map { |x, y| [x, y, 0.1 * x].map { |v| v.to_f.round(9) } if still.include?([x, y]) }
        assert_equal expected, hits.map { |hit| hit && hit[1, 3].map { |v| v.round(9) } }, label
        # A point drapes onto the same face, raised by its own z, or stays.
        expected_draped = probes.each_with_index.map do |(x, y), i|
          [i, x.to_f, y.to_f, expected[i] ? (expected[i][2] + 1).round(9) : 1.0]
        end
        assert_equal expected_draped, Array.new(probes.size) { |i| draped.get(i).map { |v| v.round(9) } }, label
      end
    end
  end

  def test_terrain_map_raises_the_lowest_corner_onto_the_terrain
    field = field_of(terrain_mesh(->(_x, _y) { 5 }, 20, -10))
    map = KorvuExt::TerrainMapTransform.new
    assert_equal true, map.create(field)
    m = nil
    out, = capture_subprocess_io do
      m = map.apply(container(1), 0, 0, corners([-1, -1, 0], [1, 2, 2]), 0, KorvuExt::PointContainer.new)
    end
    assert_equal [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1].map(&:to_f), m
    assert_match(/\AApply took \S+ for transformation \n\z/, out)
  end

  def test_terrain_map_drapes_points_and_leaves_those_off_the_terrain
    field = field_of(terrain_mesh(->(_x, _y) { 5 }, 20, -10))
    map = KorvuExt::TerrainMapTransform.new
    map.create(field)
    points = KorvuExt::PointContainer.new
    10.times { |i| points.add(50 + i, [i < 3 ? 20 + i : i - 5, 1, 0.5 * i]) }
    draped = KorvuExt::PointContainer.new
    out, = capture_subprocess_io { assert_nil map.apply(points, 0, 10, corners, 3, draped) }
    assert_match(/\AApply took \S+ for 10 point\n\z/, out)
    10.times do |i|
      assert_equal [50 + i, i < 3 ? 20.0 + i : i - 5.0, 1.0, i < 3 ? 0.5 * i : 5 + 0.5 * i], draped.get(i)
    end
    out, = capture_subprocess_io { assert_nil map.apply(KorvuExt::PointContainer.new, 0, 1, corners, 3, draped) }
    assert_equal "", out
    assert_same map, map.clear
  end

  def test_a_map_keeps_its_field_alive
    map = KorvuExt::TerrainMapTransform.new
    capture_subprocess_io { map.create(field_of(terrain_mesh(->(_x, _y) { 5 }, 20, -10))) }
    saved = GC.stress
    GC.stress = true
    Array.new(50) { KorvuExt::TerrainField.new }
    GC.start
    GC.stress = saved
    draped = KorvuExt::PointContainer.new
    capture_subprocess_io { map.apply(container(1), 0, 1, corners, 3, draped) }
    assert_in_delta 8.5, draped.get(0)[3], 1e-12
  end

  def test_objects_of_another_class_raise_type_error
    transform = moulder
    assert_raises(TypeError) { transform.apply(KorvuExt::SkMesh.new, 0, 1, corners, 2, KorvuExt::PointContainer.new) }
    assert_raises(TypeError) do
      transform.apply_and_draw(container(1), 0, 1, corners, 2, KorvuExt::PointContainer.new, true)
    end
    assert_raises(TypeError) { KorvuExt::TerrainField.new.create(KorvuExt::PointContainer.new) }
    assert_raises(TypeError) { KorvuExt::TerrainMapTransform.new.create(KorvuExt::SkMesh.new) }
  end
end

class MoulderUnderGCStressTest < MoulderTest
  def setup
    super
    GC.stress = true
  end

  def teardown
    GC.stress = false
    super
  end
end
