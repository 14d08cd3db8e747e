require_relative "test_helper"

# The mesh mirror as a plug-in drives it: host records appended by id, the
# build finished, then queries, edits and element handles; and the keyed
# vertex and edge maps.
class MirrorTest < Minitest::Test
  include KorvuTestHelper

  INVALID = 4_294_967_295
  SQUARE = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]].freeze

  def vertex_record(id, position, fixed: false, lock_id: 0, target: nil)
    [id, position, fixed, false, lock_id, 7, false, !target.nil?, target || [0, 0, 0]]
  end

  def edge_record(id, from, to, curve: nil, layer: "Layer0", hidden: false)
    [id, from, to, true, false, hidden, false, curve, 0.0, [0, 0, 0], layer]
  end

  # A mesh holding the unit square as one host face: vertices 10..13, edges
  # 20..23, loop 30 and face 40.
  def square_mesh(hide: false, build: true, corners: SQUARE, normal: [0, 0, 1])
    mesh = KorvuExt::SkMesh.new
    mesh.begin_create
    corners.each_with_index { |p, i| assert mesh.append_vertex(vertex_record(10 + i, p, lock_id: i)) }
    4.times { |i| assert mesh.append_edge(edge_record(20 + i, 10 + i, 10 + (i + 1) % 4, curve: i.zero? ? 5 : nil)) }
    assert mesh.append_loop([30, [10, 11, 12, 13], true])
    assert mesh.append_face([40, [[30, true]], 0, normal, "Walls", false])
    assert mesh.end_create(hide) if build
    mesh
  end

  def test_a_square_gives_its_indexed_face_set
    mesh = square_mesh
    vertices, triangles = mesh.get_indexed_face_set
    assert_equal SQUARE.map { |p| p.map(&:to_f) }, vertices
    assert_equal 2, triangles.size
    assert_equal [0, 1, 2, 3], triangles.flatten.uniq.sort
    triangles.each do |t|
      a, b, c = t.map { |i| vertices[i] }
      assert_operator (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]), :>, 0, "wound around +z"
    end
    assert_equal [4, 5, 2], [mesh.number_of_vertices, mesh.number_of_edges, mesh.number_of_faces]
    assert_equal [4, 5, 2], [mesh.max_vertex_id, mesh.max_edge_id, mesh.max_face_id]
  end

  def test_the_new_edge_is_hidden_only_when_asked_with_exactly_true
    [[true, true], [1, false], [nil, false], [false, false]].each do |flag, hidden|
      mesh = square_mesh(build: false)
      assert mesh.end_create(flag)
      diagonal = KorvuExt::SkMeshEdge.new(mesh, 4)
      assert diagonal.is_valid
      assert_equal hidden, diagonal.is_hidden, flag.inspect
      assert_equal hidden, diagonal.is_ghost, flag.inspect
      assert diagonal.is_smooth
      assert diagonal.is_soft
    end
  end

  # A triangle starts with its face record's normal, as given; the vertex
  # normals count only triangles that have one, until the triangle normals
  # are computed from the corners.
  def test_face_normals_come_from_the_record_until_they_are_computed
    [
      # record normal, face normal after the build, vertices have a normal
      [[0, 0, 0], [0.0, 0.0, 0.0], false],
      [[0, 0, 2], [0.0, 0.0, 2.0], true],
      [[0, 0, -3], [0.0, 0.0, -3.0], true],
    ].each do |given, before, vertex_normal|
      mesh = square_mesh(normal: given)
      faces = [0, 1].map { |i| KorvuExt::SkMeshFace.new(mesh, i) }
      faces.each { |face| assert_equal before, face.normal, "record #{given}" }
      mesh.build_vertex_normals
      vertex = KorvuExt::SkMeshVertex.new(mesh, 0)
      assert_equal vertex_normal, vertex.has_normal, "record #{given}"
      mesh.build_triangle_normals
      faces.each do |face|
        n = face.normal
        assert_in_delta 1.0, Math.sqrt(n.sum { |c| c * c }), 1e-12, "record #{given}: a unit normal"
        assert_in_delta 0.0, n[0].abs + n[1].abs, 1e-12, "record #{given}: across the square"
        assert_operator n[2] * given[2], :>=, 0, "record #{given}: wound the way the record faces"
      end
      mesh.build_vertex_normals
      assert vertex.has_normal, "record #{given}: computed normals count"
    end
  end

  # The unit square and a triangle beside it whose record faces the other
  # way, so that orient_triangles must turn that triangle.
  def square_and_turned_triangle
    mesh = square_mesh(build: false, normal: [0, 0, 0])
    assert mesh.append_vertex(vertex_record(14, [2, 0, 0]))
    assert mesh.append_loop([31, [11, 12, 14], true])
    assert mesh.append_face([41, [[31, true]], 0, [0, 0, -1], "Walls", false])
    assert mesh.end_create(false)
    mesh
  end

  # [a, b, c] listed the same way round as [x, y, z]: a rotation of it.
  def same_winding?(listed, built)
    (0..2).any? { |k| listed.rotate(k) == built }
  end

  def test_the_listing_keeps_the_winding_from_before_the_last_orient
    turn = ->(mesh) { mesh.orient_triangles }
    reverse = ->(mesh) { mesh.reverse_triangles }
    toward = ->(mesh) { mesh.orient_triangles([0, 0, -10], [0, 0, 1]) }
    [
      # calls, for each triangle whether it is listed as built
      [[], [true, true, true]],
      [[reverse], [true, true, true]],
      [[turn], [true, true, true]],
      [[toward], [true, true, true]],
      [[turn, turn], [true, true, false]], # the first call turned the third
      [[reverse, turn], [false, false, false]],
      [[turn, reverse], [true, true, true]],
    ].each_with_index do |(calls, as_built), row|
      mesh = square_and_turned_triangle
      built = mesh.get_indexed_face_set[1]
      calls.each { |call| call.call(mesh) }
      listed = mesh.get_indexed_face_set[1]
      assert_equal as_built, listed.zip(built).map { |l, b| same_winding?(l, b) }, "row #{row}"
      vertices = mesh.get_indexed_face_set[0]
      listed.each_with_index do |corners, i|
        assert_equal corners.map { |k| vertices[k] }, KorvuExt::SkMeshFace.new(mesh, i).outer_loop_positions,
                     "row #{row}: the handle lists the corners in the same order"
      end
    end
  end

  def test_find_vertex_and_find_edge
    mesh = square_mesh
    assert_equal INVALID, mesh.find_vertex([1, 2])
    assert_equal INVALID, mesh.find_vertex([1, 0, 0]), "before begin_restore"
    assert_same mesh, mesh.begin_restore
    assert_equal 1, mesh.find_vertex([1, 0.000005, 0])
    assert_equal INVALID, mesh.find_vertex([1, 0.00002, 0])
    assert_equal INVALID, mesh.find_vertex([Float::NAN, 0, 0])
    assert_equal mesh.find_edge(0, 1), mesh.find_edge(1, 0)
    assert_equal 0, mesh.find_edge(1, 0)
    assert_equal INVALID, mesh.find_edge(0, 9)
    assert_same mesh, mesh.end_restore
    assert_equal INVALID, mesh.find_edge(0, 1)
  end

  def test_id_maps_after_the_build
    mesh = square_mesh(build: false)
    assert mesh.is_edge_appended(20)
    assert mesh.is_face_appended(40)
    assert mesh.is_loop_appended(30)
    assert mesh.end_create(false)
    refute mesh.is_edge_appended(20)
    refute mesh.is_loop_appended(30)
    refute mesh.is_face_appended(40)
    assert mesh.is_vertex_appended(12)
    refute mesh.is_vertex_appended(99)
    refute mesh.end_create(false), "a created mirror is not built again"
    assert_equal 2, mesh.number_of_faces
    assert mesh.set_vertex_position(12, [2, 2, 0])
    refute mesh.set_vertex_position(99, [2, 2, 0])
    refute mesh.set_vertex_position(12, [2, 2])
    assert_equal [2.0, 2.0, 0.0], KorvuExt::SkMeshVertex.new(mesh, 2).position
    assert mesh.set_vertex_is_boundary_fixed(12, true)
    refute mesh.set_vertex_is_boundary_fixed(99, true)
    assert KorvuExt::SkMeshVertex.new(mesh, 2).is_boundary_fixed
  end

  def test_malformed_records_append_nothing
    mesh = KorvuExt::SkMesh.new
    full = vertex_record(1, [0, 0, 0])
    [nil, [], full[0, 8], [1, [0, 0], false, false, 0, 0, false, false, [0, 0, 0]],
     [1, [0, 0, 0, 0], false, false, 0, 0, false, false, [0, 0, 0]],
     [1, [Float::NAN, 0, 0], false, false, 0, 0, false, false, [0, 0, 0]], 5, "x"].each do |bad|
      refute mesh.append_vertex(bad), bad.inspect
    end
    assert_equal 0, mesh.max_vertex_id
    refute mesh.append_edge(edge_record(1, 1, 2)[0, 10])
    refute mesh.append_edge(edge_record(1, 1, 2, layer: nil))
    refute mesh.append_loop([1, nil, true])
    refute mesh.append_face([1, [[30]], 0, [0, 0, 1], "L", false])
    refute mesh.append_face([1, [[30, true]], 0, [0, 0, 1], :layer, false])
    refute mesh.is_edge_appended(1)
    refute mesh.is_face_appended(1)
    assert mesh.append_vertex(full)
    assert mesh.append_vertex(full), "a repeated id answers true and changes nothing"
    assert_equal 1, mesh.max_vertex_id
  end

  def test_an_unknown_edge_end_leaves_the_mirror_empty
    out, = capture_subprocess_io do
      mesh = square_mesh(build: false)
      assert mesh.append_edge(edge_record(29, 77, 10))
      refute mesh.end_create(false)
      assert_equal [0, 0, 0], [mesh.max_vertex_id, mesh.max_edge_id, mesh.max_face_id]
      assert_equal [[], []], mesh.get_indexed_face_set
    end
    assert_includes out, "convert_edge: bad vertex  si= 4294967295 ei= 0 edge.start()= 77 edge.end()= 10"
  end

  def test_a_full_vertex_table_refuses_the_rest
    mesh = KorvuExt::SkMesh.new
    # One record reused, so that the loop allocates nothing.
    record = vertex_record(0, [0, 0, 0])
    1501.times do |i|
      record[0] = i
      assert mesh.append_vertex(record)
    end
    refute mesh.append_vertex(vertex_record(1501, [0, 1, 0]))
    refute mesh.is_vertex_appended(1501)
    assert_equal 1501, mesh.max_vertex_id
    refute mesh.end_create(false)
    assert_equal 1501, mesh.max_vertex_id
  end

  def test_whole_mesh_edits
    mesh = square_mesh
    assert_equal [0.5, 0.5, 0.0], mesh.get_center_of_mass
    assert_same mesh, mesh.translate([1, 2])
    assert_equal [0.5, 0.5, 0.0], mesh.get_center_of_mass
    assert_same mesh, mesh.translate([1, 2, 3])
    assert_equal [1.5, 2.5, 3.0], mesh.get_center_of_mass
    before = mesh.get_indexed_face_set
    assert_same mesh, mesh.reverse_triangles
    # The host sees a reversed triangle as it made it, from another corner.
    assert_equal before[1].map { |t| t.rotate(-1) }, mesh.get_indexed_face_set[1]
    twin = square_mesh
    twin.translate([1, 2, 3])
    twin.reverse_triangles
    assert_same mesh, mesh.orient_triangles([0, 0, 100])
    twin.orient_triangles
    assert_equal twin.get_indexed_face_set, mesh.get_indexed_face_set, "one argument orients like none"
    face = KorvuExt::SkMeshFace.new(mesh, 0)
    assert_same mesh, mesh.orient_triangles([1.5, 2.5, -100], [0, 0, 1])
    assert_operator face.normal[2], :<, 0, "turned toward the point below"
    assert_same mesh, mesh.build_triangle_normals
    assert_same mesh, mesh.build_vertex_normals
    vertex = KorvuExt::SkMeshVertex.new(mesh, 0)
    assert vertex.has_normal
    assert_in_delta(-1.0, vertex.normal[2], 1e-12)
  end

  def test_vertex_merging_from_ruby
    mesh = KorvuExt::SkMesh.new
    mesh.begin_create
    grid = (0..2).flat_map { |y| (0..2).map { |x| [x, y, 0] } }
    grid.each_with_index { |p, i| mesh.append_vertex(vertex_record(i, p)) }
    face = 0
    [0, 1, 3, 4].each do |a|
      [[a, a + 1, a + 4], [a, a + 4, a + 3]].each do |corners|
        mesh.append_loop([100 + face, corners, true])
        mesh.append_face([200 + face, [[100 + face, true]], 0, [0, 0, 1], "", false])
        face += 1
      end
    end
    assert mesh.end_create(false)
    centre = KorvuExt::SkMeshVertex.new(mesh, 4)
    assert centre.is_valid
    assert_same mesh, mesh.find_and_replace_vertex(4, 0)
    refute centre.is_valid, "a handle from before the merge names nothing"
    assert_nil centre.position
    refute KorvuExt::SkMeshVertex.new(mesh, 4).is_valid
    assert_equal 8, mesh.number_of_vertices
    assert_equal 6, mesh.number_of_faces
    assert_equal 6, mesh.get_indexed_face_set[1].size
    assert_same mesh, mesh.find_and_replace_vertex(2, 6), "no joining edge: nothing changes"
    assert_equal 8, mesh.number_of_vertices
    assert_same mesh, mesh.delete_linear_triangles
  end

  def test_vertex_handles
    mesh = square_mesh
    vertex = KorvuExt::SkMeshVertex.new
    refute vertex.is_valid
    assert_nil vertex.entity_id
    assert_nil vertex.position
    assert_same vertex, vertex.set_value(mesh, 1)
    assert vertex.is_valid
    assert_equal 1, vertex.entity_id
    assert_equal [1.0, 0.0, 0.0], vertex.position
    assert_equal 1, vertex.lock_id
    assert_equal 7, vertex.page_id
    refute vertex.is_fixed
    refute vertex.has_target
    assert_equal [0.0, 0.0, 0.0], vertex.target
    refute KorvuExt::SkMeshVertex.new(mesh, mesh.max_vertex_id).is_valid
    refute KorvuExt::SkMeshVertex.new(mesh, -1).is_valid
    assert_raises(TypeError) { vertex.set_value(KorvuExt::SkVertexMap.new, 0) }
    refute vertex.is_valid
  end

  def test_edge_handles
    mesh = square_mesh(build: false)
    mesh.append_vertex(vertex_record(14, [5, 5, 0]))
    mesh.append_edge(edge_record(25, 13, 14, layer: "Free"))
    assert_equal 25, KorvuExt::SkMeshEdge.new(mesh, 4).entity_id, "host id while building"
    assert mesh.end_create(false)
    first = KorvuExt::SkMeshEdge.new(mesh, 0)
    assert_equal 0, first.entity_id
    assert_equal 5, first.curve_id
    assert_equal "Layer0", first.layer_name
    assert_equal Encoding::UTF_8, first.layer_name.encoding
    assert_equal 1, first.faces.size
    refute first.is_boundary_fixed
    free = KorvuExt::SkMeshEdge.new(mesh, 4)
    assert_equal "Free", free.layer_name
    assert_nil free.curve_id
    assert_nil free.faces
    assert free.is_boundary_fixed, "an edge without triangles"
    assert_equal [0.0, 0.0, 0.0], free.arc_center
    assert_equal 0.0, free.arc_radius
    diagonal = KorvuExt::SkMeshEdge.new(mesh, 5)
    assert_equal [0, 1], diagonal.faces
    refute KorvuExt::SkMeshEdge.new(mesh, 6).is_valid
  end

  def test_face_handles_and_materials
    mesh = square_mesh(build: false)
    refute mesh.set_face_material(40, true, "Brick", [])
    refute mesh.set_face_material(40, true, "Brick", [[0, 0, 0], [0, 0, 0], [1, 1, 1]])
    pairs = Array.new(6) { |i| [[i, 0, 0], [i / 10.0, 0, 0]] }.flatten(1)
    assert mesh.set_face_material(40, true, "Brick", pairs)
    assert mesh.set_face_material(40, false, "Back", pairs[0, 4])
    refute mesh.set_face_material(41, true, "Brick", pairs[0, 2])
    refute mesh.set_face_color(41, true, "#ff0000")
    assert mesh.end_create(false)
    refute mesh.set_face_color(40, true, "#ff0000"), "faces are gone once built"
    face = KorvuExt::SkMeshFace.new(mesh, 1)
    assert face.is_valid
    assert_equal 1, face.entity_id
    assert_equal "Brick", face.material_name(true)
    assert_equal "Back", face.material_name(false)
    assert_equal "Walls", face.layer_name
    assert_equal 8, face.texture_positions(true).size
    assert_equal [[0.0, 0.0, 0.0], [0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.1, 0.0, 0.0]], face.texture_positions(false)
    assert_equal [0.0, 0.0, 1.0], face.normal
    refute face.is_boundary_fixed
    positions = face.outer_loop_positions
    assert_equal 3, positions.size
    centre = face.center_of_mass(mesh)
    3.times { |k| assert_in_delta positions.sum { |p| p[k] } / 3.0, centre[k], 1e-12 }
    assert_nil face.center_of_mass(KorvuExt::SkMesh.new), "corners past the other mesh's vertices"
    assert_raises(TypeError) { face.center_of_mass(KorvuExt::SkEdgeMap.new) }
    mesh.reverse_triangles
    assert_equal positions.rotate(-1), face.outer_loop_positions, "the host's winding, from another corner"

    plain = square_mesh
    assert_nil KorvuExt::SkMeshFace.new(plain, 0).material_name(false)
    assert_nil KorvuExt::SkMeshFace.new(plain, 0).texture_positions(true)
  end

  def test_handles_from_before_a_clear_name_nothing
    mesh = square_mesh
    handles = [KorvuExt::SkMeshVertex.new(mesh, 0), KorvuExt::SkMeshEdge.new(mesh, 0), KorvuExt::SkMeshFace.new(mesh, 0)]
    handles.each { |h| assert h.is_valid }
    mesh.clear
    handles.each do |h|
      refute h.is_valid
      assert_nil h.entity_id
    end
  end

  def test_handles_keep_their_mesh_alive
    handles = Array.new(20) { |i| KorvuExt::SkMeshVertex.new(square_mesh, i % 4) }
    GC.start
    KorvuExt::SkMesh.new
    GC.start
    handles.each_with_index { |h, i| assert_equal SQUARE[i % 4].map(&:to_f), h.position }
  end

  def test_vrml_export
    with_scratch_dir do |dir|
      mesh = square_mesh
      path = File.join(dir, "square.wrl")
      assert_same mesh, mesh.export_to_vrml(path)
      text = File.read(path)
      assert text.start_with?("#VRML V2.0 utf8")
      assert_includes text, "IndexedFaceSet"
      assert_same mesh, mesh.export_to_vrml(nil)
      assert_equal false, mesh.export_to_vrml(File.join(dir, "none", "square.wrl"))
      assert_equal false, mesh.export_to_vrml(5)
      assert_raises(ArgumentError) { mesh.export_to_vrml("a\0b") }
    end
  end

  # Where the scene must put each vertex slot: moved so that the mean is the
  # origin, divided so that the largest distance from it along an axis is 5,
  # in exact arithmetic.
  def scene_points(corners)
    exact = corners.map { |p| p.map(&:to_r) }
    mean = (0..2).map { |k| exact.sum { |p| p[k] } / exact.size }
    extent = exact.flat_map { |p| (0..2).map { |k| (p[k] - mean[k]).abs } }.max
    exact.map { |p| (0..2).map { |k| ((p[k] - mean[k]) * 5 / extent).to_f } }
  end

  # Models far from the origin, or near the float range, keep their shape:
  # the scene's centring and scaling start from the model's own coordinates,
  # not from their single-precision roundings.
  def test_vrml_export_keeps_the_shape_of_models_far_from_the_origin
    with_scratch_dir do |dir|
      path = File.join(dir, "scene.wrl")
      cases = {
        "a triangle at 1e6, 3 cm between two corners" =>
          [[1e6, 1e6, 0], [1e6 + 0.03, 1e6, 0], [1e6 + 0.1, 1e6 + 0.1, 0], [1e6, 1e6 + 0.1, 0]],
        "map coordinates 1-2 cm apart" =>
          [[123456.78, 4567890.12, 310.5], [123456.79, 4567890.13, 310.52], [123456.8, 4567890.12, 310.51],
           [123456.77, 4567890.14, 310.5]],
        "past the float range" => SQUARE.map { |x, y, z| [x * 1e39, y, z] },
        "1e308 apart" => SQUARE.map { |x, y, z| [(x - 0.5) * 2 * 1e308, y, z] },
        "a sum past the float range" => SQUARE.map { |x, y, z| [3e38, y, z + x] },
        "a point past the float range from the mean" => [[-3.3e38, 0, 0], [3.3e38, 0, 0], [3.3e38, 1, 0], [0, 1, 0]],
        "wide" => SQUARE.map { |x, y, z| [(x - 0.5) * 2e38, y, z] }
      }
      # Every vertex slot goes into the scene, built or not; the triangulator
      # does not take the widest of these squares.
      cases.each do |what, corners|
        File.write(path, "old")
        mesh = square_mesh(corners: corners, build: false)
        assert_same mesh, mesh.export_to_vrml(path), what
        text = File.read(path)
        refute_match(/nan|inf/i, text, what)
        points = text[/point \[(.*?)\]/m, 1].split(",").map { |p| p.split.map(&:to_f) }
        want = scene_points(corners)
        assert_equal want.size, points.size, what
        points.zip(want).each_with_index do |(got, expected), slot|
          got.zip(expected).each { |a, b| assert_in_delta b, a, 1e-4, "#{what}: slot #{slot} at #{got}" }
        end
      end
      assert_equal ["scene.wrl"], Dir.children(dir)
    end
  end

  def test_translate_moves_nothing_past_the_finite_range
    mesh = square_mesh
    assert_same mesh, mesh.translate([1e308, 0, 0])
    moved = mesh.get_indexed_face_set[0]
    assert_equal [1e308] * 4, moved.map(&:first)
    assert_same mesh, mesh.translate([1e308, 0, 0])
    assert_equal moved, mesh.get_indexed_face_set[0]
    mesh.translate([-1e308, 0, 0])
    assert_equal [0.0] * 4, mesh.get_indexed_face_set[0].map(&:first)
  end

  # In a process of its own: the settings are read from the preferences the
  # first time they are needed.
  REDUCTION_SETTINGS = <<~'RUBY'
    p [KorvuExt.get_max_reduction_normal_difference, KorvuExt.get_max_reduction_face_rotation_angle,
       KorvuExt.get_max_reduction_position_difference_percentage]
    KorvuExt.set_max_reduction_normal_difference(5)
    KorvuExt.set_max_reduction_position_difference_percentage(1.5)
    p KorvuExt.set_max_reduction_normal_difference(Float::NAN)
    p KorvuExt.set_reduction_parameters
  RUBY

  def test_reduction_settings_persist
    with_scratch_dir do |dir|
      env = { "XDG_CONFIG_HOME" => dir }
      out, err, status = run_ruby(REDUCTION_SETTINGS, env)
      assert status.success?, err
      assert_equal ["[3.08, 6.16, 3.0]", "nil", "false"], out.lines.map(&:chomp)
      out, err, status = run_ruby("p [KorvuExt.get_max_reduction_normal_difference, " \
                                  "KorvuExt.get_max_reduction_face_rotation_angle, " \
                                  "KorvuExt.get_max_reduction_position_difference_percentage]", env)
      assert status.success?, err
      assert_equal "[5.0, 10.0, 1.5]\n", out
    end
  end

  def test_reduce_thins_a_flat_grid
    mesh = KorvuExt::SkMesh.new
    n = 6
    grid = (0..n).flat_map { |y| (0..n).map { |x| [x, y, 0] } }
    grid.each_with_index { |p, i| mesh.append_vertex(vertex_record(i, p)) }
    face = 0
    (0...n).each do |y|
      (0...n).each do |x|
        a = y * (n + 1) + x
        mesh.append_loop([face, [a, a + 1, a + n + 2, a + n + 1], true])
        mesh.append_face([face, [[face, true]], 0, [0, 0, 1], "", false])
        face += 1
      end
    end
    assert mesh.end_create(false)
    before = mesh.number_of_vertices
    out, = capture_subprocess_io { assert_same mesh, mesh.reduce }
    assert_match(/\Aiteration = 1 count = [1-9]/, out)
    assert_operator mesh.number_of_vertices, :<, before
    vertices, = mesh.get_indexed_face_set
    [[0, 0, 0], [n, 0, 0], [n, n, 0], [0, n, 0]].each { |corner| assert_includes vertices, corner.map(&:to_f) }
  end

  QUAD_SIDES = [[[0, 0, 0], [0.5, 0, 0], [1, 0, 0]], [[1, 0, 0], [1, 0.5, 0], [1, 1, 0]],
                [[1, 1, 0], [0.5, 1, 0], [0, 1, 0]], [[0, 1, 0], [0, 0.5, 0], [0, 0, 0]]].freeze

  def test_create_quad_mesh
    vertices, triangles = KorvuExt.create_quad_mesh(*QUAD_SIDES)
    assert_equal 9, vertices.size
    assert_equal 8, triangles.size
    assert_equal (0..8).to_a, triangles.flatten.uniq.sort
    out, = capture_subprocess_io do
      assert_nil KorvuExt.create_quad_mesh(QUAD_SIDES[0], [[1, 0, 0], [1, 1]], QUAD_SIDES[2], QUAD_SIDES[3])
    end
    assert_equal "2\n", out
    assert_nil KorvuExt.create_quad_mesh(QUAD_SIDES[0], [[1, 0, 0]], QUAD_SIDES[2], QUAD_SIDES[3])
    assert_nil KorvuExt.create_quad_mesh(QUAD_SIDES[0], 5, QUAD_SIDES[2], QUAD_SIDES[3])
  end

  def test_boundary_fixed_faces_stay_out_of_the_face_set_but_not_the_scene
    mesh = KorvuExt::SkMesh.new
    SQUARE.each_with_index { |p, i| mesh.append_vertex(vertex_record(i, p)) }
    mesh.append_loop([0, [0, 1, 2], true])
    mesh.append_face([0, [[0, true]], 0, [0, 0, 1], "", true])
    mesh.append_loop([1, [0, 2, 3], true])
    mesh.append_face([1, [[1, true]], 0, [0, 0, 1], "", false])
    assert mesh.end_create(false)
    assert KorvuExt::SkMeshFace.new(mesh, 0).is_boundary_fixed
    assert_equal [[0, 2, 3]], mesh.get_indexed_face_set[1]
    # A merged-away vertex leaves the list; later ones move down by one.
    mesh.find_and_replace_vertex(1, 2)
    vertices, triangles = mesh.get_indexed_face_set
    assert_equal [[0.0, 0.0, 0.0], [1.0, 1.0, 0.0], [0.0, 1.0, 0.0]], vertices
    assert_equal [[0, 1, 2]], triangles
    with_scratch_dir do |dir|
      path = File.join(dir, "fixed.wrl")
      mesh2 = KorvuExt::SkMesh.new
      SQUARE.each_with_index { |p, i| mesh2.append_vertex(vertex_record(i, p)) }
      mesh2.append_loop([0, [0, 1, 2], true])
      mesh2.append_face([0, [[0, true]], 0, [0, 0, 1], "", true])
      assert mesh2.end_create(false)
      assert_same mesh2, mesh2.export_to_vrml(path)
      assert_match(/0, 1, 2, -1/, File.read(path))
    end
  end

  def test_draw_brackets_do_nothing
    mesh = square_mesh
    assert_same mesh, mesh.draw(true), "without an OpenGL context nothing is drawn"
    assert_same KorvuExt::SkMesh, KorvuExt::SkMesh.begin_draw
    assert_same KorvuExt::SkMesh, KorvuExt::SkMesh.end_draw
  end

  # --- SkVertexMap ---

  def vertex_entry(point, vid = nil, flags = [false, false, false, false], second = nil)
    [point, *flags, nil, second, vid]
  end

  def test_vertex_map_numbers_points_and_fills_up
    map = KorvuExt::SkVertexMap.new
    # One record reused, so that the loop allocates nothing.
    point = [0, 0, 0]
    record = vertex_entry(point)
    150.times do |i|
      point[0] = i
      assert_equal i + 1, map.insert(record)
    end
    assert_equal(-1, map.insert(vertex_entry([150, 0, 0])))
    assert_equal 151, map.find([150, 0, 0])[5], "the 151st point is kept"
    assert_equal(-1, map.insert(vertex_entry([151, 0, 0])))
    assert_nil map.find([151, 0, 0])
    assert_equal 151, map.size
    assert_equal(-1, map.insert(vertex_entry([3, 0, 0])), "a full table answers -1 for known points too")
    assert_nil map.clear
    assert_equal 0, map.size
    assert_equal 153, map.insert(vertex_entry([1, 1, 1])), "the counter counted the dropped point"
  end

  def test_vertex_map_keys_and_records
    map = KorvuExt::SkVertexMap.new
    assert_equal 1, map.insert(vertex_entry([0.1, 0.2, 0.3], 9, [true, nil, 1, false], [4, 5, 6]))
    assert_equal 1, map.insert(vertex_entry([0.1000000001, 0.2, 0.3], 3, [false, false, false, true]))
    assert_equal [[0.1000000001, 0.2, 0.3], true, false, true, false, 1, [4.0, 5.0, 6.0], 9],
                 map.find([0.1000000001, 0.2, 0.3])
    assert_equal 9, map.find_vid([0.1, 0.2, 0.3])
    assert_nil map.find_vid([7, 7, 7])
    assert map.set_vid([7, 7, 7], 4)
    assert_nil map.find([7, 7, 7])
    refute map.set_vid([1, 2], 4)
    [[Float::NAN, 0, 0], [1e300, 0, 0], [1, 2], nil, "abc"].each do |bad|
      assert_nil map.find(bad), bad.inspect
      assert_equal(-1, map.insert(vertex_entry(bad))) unless bad.nil?
    end
    assert_equal(-1, map.insert([[1, 2, 3]] + [nil] * 6))
    assert_equal(-1, map.insert(vertex_entry([5, 5, 5], nil, [false, false, true, false], nil)),
                 "a set third flag needs the second point")
    assert_equal 1, map.size
  end

  def test_vertex_map_walk_and_vids
    map = KorvuExt::SkVertexMap.new
    refute map.first
    refute map.next
    assert_nil map.current_vertex
    map.insert(vertex_entry([3, 0, 0], 0))
    map.insert(vertex_entry([1, 0, 0], nil))
    map.insert(vertex_entry([2, 0, 0], 5))
    assert_same map, map.assign_vids
    assert map.first
    walked = []
    loop do
      walked << [map.current_coord, map.current_vid, map.current_lid]
      break unless map.next
    end
    assert_equal [[[1.0, 0.0, 0.0], 6, 2], [[2.0, 0.0, 0.0], 5, 3], [[3.0, 0.0, 0.0], 7, 1]], walked
    refute map.next
    refute map.next, "stays at the end"
    assert_equal [[3.0, 0.0, 0.0], false, false, false, false, 1, [0.0, 0.0, 0.0], 7], map.tap(&:first).tap(&:next).tap(&:next).current_vertex
    assert_same map, map.clear_vids
    assert_equal(-1, map.find_vid([2, 0, 0]))
    assert map.set_vid([2, 0, 0], nil)
    assert_equal(-1, map.find_vid([2, 0, 0]))
  end

  def test_vertex_map_never_counts_vids_past_the_largest_one
    largest = 2**31 - 1
    # Vids in key order as held before assign_vids (nil for none), whether
    # the map counted on, and the vids afterwards.
    cases = [
      [[largest, nil, 0], false, [largest, -1, 0]],
      [[largest - 1, -5, nil], false, [largest - 1, -5, -1]],
      [[largest - 2, nil, 0], true, [largest - 2, largest - 1, largest]],
      [[3, largest, 7], true, [3, largest, 7]]
    ]
    cases.each do |held, counted, after|
      # The vids come in with the records or are set afterwards.
      [:insert, :set_vid].each do |how|
        map = KorvuExt::SkVertexMap.new
        held.each_with_index do |vid, x|
          map.insert(vertex_entry([x, 0, 0], how == :insert ? vid : 9))
          map.set_vid([x, 0, 0], vid) if how == :set_vid
        end
        map.first
        label = [held, how].inspect
        answer = map.assign_vids
        counted ? assert_same(map, answer, label) : assert_nil(answer, label)
        assert_nil map.current_vertex, "the cursor is at the end: #{label}"
        assert_equal after, Array.new(held.size) { |x| map.find_vid([x, 0, 0]) }, label
      end
    end
  end

  # --- SkEdgeMap ---

  def test_edge_map
    map = KorvuExt::SkEdgeMap.new
    refute map.first
    assert map.insert([[7, 3], true, nil, 1, nil, 4])
    assert map.insert([[1, 2], false, false, false, 6, 0])
    assert_equal [[3, 7], true, false, true, nil, 4], map.find([3, 7])
    assert_equal [[3, 7], true, false, true, nil, 4], map.find([7, 3])
    assert_nil map.find([7, 4])
    refute map.find(5)
    refute map.find([1, 2, 3])
    refute map.insert([[1, 2], true, true, true, 1])
    refute map.insert([[1], true, true, true, 1, 2])
    refute map.insert(nil)
    assert map.insert([[2, 1], true, true, true, nil, nil])
    assert_equal 2, map.size
    assert map.first
    assert_equal [1, 2], map.current_index
    assert_equal [[1, 2], true, true, true, nil, nil], map.current_edge
    assert map.next
    assert_equal [3, 7], map.current_index
    refute map.next
    refute map.next
    assert_nil map.current_edge
    assert_nil map.clear
    assert_equal 0, map.size
  end
end

# Every test again with the collector running at each allocation.
class MirrorUnderGCStressTest < MirrorTest
  def setup
    super
    GC.stress = true
  end

  def teardown
    GC.stress = false
    super
  end
end
