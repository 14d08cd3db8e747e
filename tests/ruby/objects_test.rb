require_relative "test_helper"

# What every object of the module does as a Ruby object: copies, frozen
# objects, and the memory and descriptors it holds besides itself.
class ObjectsTest < Minitest::Test
  include KorvuTestHelper

  # dup and clone carry the native state over: a change to the copy leaves
  # the original as it was.
  def test_copies_carry_the_native_state
    container = KorvuExt::PointContainer.new
    container.add(7, [1.5, 2, 3])
    options = KorvuExt::KorvuOptions.new("en")
    options.set_stiffness(0.25)
    options.set_use_groups(false)
    [:dup, :clone].each do |copy|
      points = container.public_send(copy)
      assert_equal [7, 1.5, 2.0, 3.0], points.get(0), copy
      points.add(8, [4, 5, 6])
      assert_equal [1, 2], [container.end, points.end]
      values = options.public_send(copy)
      assert_equal [0.25, false], [values.get_stiffness, values.get_use_groups], copy
      values.set_stiffness(2)
      assert_equal 0.25, options.get_stiffness
    end
    # An open file belongs to one object only.
    assert_raises(TypeError) { KorvuExt::KorvuOutputFile.new.dup }
    assert_raises(TypeError) { KorvuExt::KorvuOutputFile.new.clone }
  end

  # A frozen object answers its getters and raises on every change.
  def test_frozen_objects_refuse_changes
    with_scratch_dir do |dir|
      changes = {
        KorvuExt::PointContainer.new => { add: [1, [1, 2, 3]], clear: [] },
        KorvuExt::KorvuOptions.new("en") => {
          set_language: ["de"], set_cross_section_edit: ["x"], set_use_groups: [false],
          set_split_upsample_boundary: [false], set_direct_access_to_korvu_commands: [true],
          set_stiffness: [2], set_fix_boundary_vertices: [false], set_fix_curve_vertices: [false],
          set_split_create_mesh_boundary: [false], set_curve_smoothness_threshold: [10],
          set_ultra_smoothing_state: [1], show: []
        },
        KorvuExt::KorvuOutputFile.new => {
          open: [File.join(dir, "out.txt")], puts: ["a"], putln: ["b"], putd: [1.5], puti: [2], close: []
        }
      }
      changes.each do |object, calls|
        object.freeze
        calls.each do |name, args|
          assert_raises(FrozenError, "#{object.class}##{name}") { object.public_send(name, *args) }
        end
      end
      assert_equal 0, changes.keys[0].end
      assert_equal 1.0, changes.keys[1].get_stiffness
      assert_empty Dir.children(dir)
    end
  end

  # The collector is told about the native memory, so dropped containers are
  # collected as their size asks; memsize_of reports it.
  def test_native_memory_is_counted
    container = KorvuExt::PointContainer.new
    require "objspace"
    assert_operator ObjectSpace.memsize_of(container), :>=, 1501 * 32
    GC.start
    before = GC.stat(:malloc_increase_bytes)
    kept = Array.new(10) { KorvuExt::PointContainer.new }
    assert_operator GC.stat(:malloc_increase_bytes) - before, :>=, 10 * 1501 * 32
    assert_equal 10, kept.size
  end

  SQUARE = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]].freeze
  CORNERS = [[0, 0, 0], [0, 1, 0], [0, 1, 1], [0, 0, 1], [1, 0, 0], [1, 1, 0], [1, 1, 1], [1, 0, 1]].freeze
  CAGE = [[0, 1], [0, 4], [0, 3], [1, 5], [1, 2], [2, 6], [2, 3], [3, 7], [4, 7], [4, 5], [5, 6], [6, 7]]
         .map { |a, b| [CORNERS[a], CORNERS[b]] }.freeze
  FRAME = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1].freeze
  CAMERA = [2, 0, 0, 0, 3, 0, 0, 0, -1, 1, 2, 3].freeze

  def square_mirror
    mesh = KorvuExt::SkMesh.new
    SQUARE.each_with_index { |p, i| mesh.append_vertex([10 + i, p, false, false, 0, 0, false, false, [0, 0, 0]]) }
    4.times { |i| mesh.append_edge([20 + i, 10 + i, 10 + (i + 1) % 4, true, false, false, false, nil, 0.0, [0, 0, 0], ""]) }
    mesh.append_loop([30, [10, 11, 12, 13], true])
    mesh.append_face([40, [[30, true]], 0, [0, 0, 1], "", false])
    assert mesh.end_create(false)
    mesh
  end

  def two_points
    KorvuExt::PointContainer.new.add(10, [0.5, 0.5, 0.5]).add(11, [0.2, 0.3, 0.4])
  end

  def network
    optimizer = KorvuExt::CurveOptimization.new
    SQUARE.each_with_index { |p, i| optimizer.add_vertex(i + 1, p) }
    optimizer.add_face(1, 1, 2, 3)
    optimizer
  end

  # Each class with what its getters answer, and every call that changes it.
  def frozen_cases
    changing_cases.transform_values { |make, state, calls| [make.call, state, calls] }
  end

  # Each class with a maker of a fresh object, what its getters answer, and
  # every call that changes it.
  def changing_cases
    face = [[SQUARE], [SQUARE.map { |p| [p[0], p[1], 1] }], [SQUARE]]
    {
      KorvuExt::SkMesh => [-> { square_mirror }, ->(m) { [m.number_of_vertices, m.get_indexed_face_set] }, {
        begin_create: [], end_create: [false], clear: [], translate: [[1, 2, 3]],
        orient_triangles: [[0, 0, 1], [0, 0, 1]], reverse_triangles: [], build_vertex_normals: [],
        build_triangle_normals: [], append_vertex: [[19, [5, 5, 5], false, false, 0, 0, false, false, [0, 0, 0]]],
        append_edge: [[29, 10, 12, true, false, false, false, nil, 0.0, [0, 0, 0], ""]],
        append_edge_wo_entity_id: [[29, 10, 12, true, false, false, false, nil, 0.0, [0, 0, 0], ""]],
        append_loop: [[31, [10, 11, 12], true]], append_face: [[41, [[30, true]], 0, [0, 0, 1], "", false]],
        set_face_color: [40, true, "#ff0000"], set_face_material: [40, true, "m", [[0, 0, 0], [0, 0, 0]]],
        set_vertex_is_boundary_fixed: [10, true], begin_restore: [], end_restore: [],
        set_vertex_position: [10, [3, 3, 3]], reduce: [], delete_linear_triangles: [],
        find_and_replace_vertex: [0, 1]
      }],
      KorvuExt::UVMap => [-> { KorvuExt::UVMap.new.tap { |m| m.create_texture(8, 8) } },
                          ->(m) { [m.get_projection_frame, m.get_map_quality(SQUARE.flat_map { |p| [p, p] })] }, {
        set_texture_side: [3], set_viewing_camera: [[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]],
        unset_viewing_camera: [], build: [SQUARE, [[0.5, 0.5, 0, 0, 0, 1, 0, 0, 1]], [[0, 0, 0, 1, 0, 0]], 64, 64],
        build_planar: [SQUARE, [[0.5, 0.5, 0, 0, 0, 1, 0, 0, 1]], [[0, 0, 0, 1, 0, 0]], 64, 64, [0, 0, 1, 0], nil],
        build_flatten_transform: [[[0, 0, 0, 0, 0, 0], [1, 0, 0, 1, 0, 0], [1, 1, 0, 1, 1, 0]], [[0, 0, 0, 1, 0, 0]], 64, 64],
        begin_map_face_flatten: [], map_face_flatten: face + [[0, 0, 1], [0, 0, 1]], end_map_face_flatten: [],
        create_texture: [4, 4], release_texture: [], draw_line_map: [[0, 0], [1, 1]],
        load_draw_texture_image: ["none.png"], release_draw_texture_image: [],
        draw_texture_face: face + [[[0.5, 0.5, 0], [0.5, 0.5, 0]], 1.0],
        draw_texture_boundary: face + [[[0.5, 0.5, 0], [0.5, 0.5, 0]], 1.0],
        draw_material_face: face + [[255, 0, 0, 1.0]], draw_material_boundary: face + [[255, 0, 0, 1.0]],
        draw_checkerboard: [1], draw_background: [true, true], draw_orientation_markers: [], clear_texture: []
      }],
      KorvuExt::SkVertexMap => [-> { KorvuExt::SkVertexMap.new.tap { |m| m.insert([[1, 2, 3], false, false, false, false, 0, nil, 5]) } },
                                ->(m) { [m.size, m.current_vertex, m.find_vid([1, 2, 3])] }, {
        first: [], next: [], assign_vids: [], clear_vids: [], set_vid: [[1, 2, 3], 9],
        insert: [[[4, 5, 6], false, false, false, false, 0, nil, 6]], clear: []
      }],
      KorvuExt::SkEdgeMap => [-> { KorvuExt::SkEdgeMap.new.tap { |m| m.insert([[1, 2], true, false, false, nil, nil]) } },
                              ->(m) { [m.size, m.current_edge] }, {
        first: [], next: [], insert: [[[3, 4], true, false, false, nil, nil]], clear: []
      }],
      KorvuExt::TerrainField => [-> { KorvuExt::TerrainField.new.tap { |f| f.create(square_mirror) } },
                                 ->(f) { [f.intersect([0.5, 0.5, 1])] }, { create: [square_mirror], clear: [] }],
      KorvuExt::TerrainMapTransform => [
        -> { KorvuExt::TerrainMapTransform.new.tap { |t| t.create(KorvuExt::TerrainField.new.tap { |f| f.create(square_mirror) }) } },
        ->(t) { [t.apply(two_points, 0, 2, CORNERS, 3, KorvuExt::PointContainer.new)] },
        { create: [KorvuExt::TerrainField.new], clear: [] }],
      KorvuExt::MoulderTransform => [-> { KorvuExt::MoulderTransform.new.tap { |t| t.create(CAGE, [0, 0, 0], [1, 1, 1], FRAME) } },
                                     ->(t) { [t.apply(two_points, 0, 2, CORNERS, 2, KorvuExt::PointContainer.new)] }, {
        create: [CAGE, [0, 0, 0], [2, 2, 2], FRAME], clear: []
      }],
      KorvuExt::CurveOptimization => [-> { network }, ->(o) { [o.number_of_nodes, o.number_of_faces, o.get_vertex(2)] }, {
        clear_images: [], add_image: [5, "front", "front.jpg", nil], update_image_offsets: [],
        set_vivudire_file: ["model.file"], add_camera: [5, CAMERA, 1.5], set_current_page: [5, "front"],
        set_current_camera: [CAMERA, 1.5, 640, 480], clear_vertices: [], add_vertex: [9, [1, 2, 3]],
        add_vertex_outside: [9, [1, 2, 3]], add_vertex_with_constraint: [9, [1, 2, 3], [0, 0, 1], 4],
        add_vertex_with_camera: [9, [1, 2, 3], [0, 0, 1], CAMERA, 1.5, 640, 480], do_not_optimize_vertex: [2],
        end_optimization: [], clear_lines: [], add_line: [7, 1, 2], add_curve: [7, 1, 2, [0, 0, 1], [1, 0, 1]],
        add_curve_with_constraint: [7, 1, 2, [0, 0, 1], [1, 0, 1], [0, 0, 0], [1, 1, 1]], clear_faces: [],
        add_face: [9, 1, 2, 4], modify_edge: [1, 3, false, 30], set_image_matching_stiffness: [2],
        set_ultra_smoothing_state: [1], set_optimize_vertices_max_movement: [1],
        set_optimize_controls_max_movement_ratio: [1], set_optimize_nodes_max_movement: [1],
        set_optimize_nodes_edge_step: [1], set_optimize_nodes_fix_boundary_vertices: [false],
        optimize_vertices: [], optimize_controls: [], optimize_nodes_image_matching: [],
        optimize_nodes_smoothing: [], optimize_nodes_with_redistribution: [], optimize_nodes_freely: [],
        optimize_nodes_smoothing_auto: [], optimize_nodes_freely_auto: [],
        optimize_nodes_with_redistribution_auto: [], initialize_image_matching: [], release_outputs: [],
        capture_outputs: [nil, false], set_rng_seed: [3]
      }],
      KorvuExt::KorvuOptions => [-> { KorvuExt::KorvuOptions.new("en") }, lambda { |o|
        %i[get_language get_cross_section_edit get_use_groups get_stiffness get_curve_smoothness_threshold
           get_ultra_smoothing_state].map { |getter| o.public_send(getter) }
      }, {
        set_language: ["tr"], set_cross_section_edit: ["of"], set_use_groups: [false], set_stiffness: [7.5],
        set_curve_smoothness_threshold: [10], set_ultra_smoothing_state: [2], show: []
      }],
      KorvuExt::PointContainer => [-> { two_points }, ->(c) { [c.end, c.get(0), c.get(2)] }, {
        add: [12, [1, 2, 3]], clear: []
      }],
      KorvuExt::SkMeshVertex => [-> { KorvuExt::SkMeshVertex.new(square_mirror, 1) }, ->(h) { [h.is_valid, h.position] }, {
        set_value: [square_mirror, 2]
      }],
      KorvuExt::SkMeshEdge => [-> { KorvuExt::SkMeshEdge.new(square_mirror, 1) }, ->(h) { [h.is_valid, h.entity_id] }, {
        set_value: [square_mirror, 2]
      }],
      KorvuExt::SkMeshFace => [-> { KorvuExt::SkMeshFace.new(square_mirror, 0) }, ->(h) { [h.is_valid, h.entity_id] }, {
        set_value: [square_mirror, 1]
      }]
    }
  end

  # Every change to a frozen object raises FrozenError and leaves what its
  # getters answer as it was.
  def test_frozen_objects_of_every_class_refuse_changes
    with_scratch_dir do |dir|
      Dir.chdir(dir) do
        frozen_cases.each do |klass, (object, state, calls)|
          before = state.call(object)
          object.freeze
          calls.each do |name, args|
            assert_raises(FrozenError, "#{klass}##{name}") { object.public_send(name, *args) }
          end
          assert_equal before, state.call(object), klass
        end
      end
      assert_empty Dir.children(dir)
    end
    # A frozen mesh is not drawn into by the moulder either.
    mesh = square_mirror.freeze
    moulder = KorvuExt::MoulderTransform.new.tap { |t| t.create(CAGE, [0, 0, 0], [1, 1, 1], FRAME) }
    assert_raises(FrozenError) { moulder.apply_and_draw(two_points, 0, 2, CORNERS, 5, mesh, true) }
  end

  # Every element of a nested Array of arguments that a conversion could be
  # asked for (a number or a String), with its path of indices.
  def each_convertible(value, path = [], &block)
    case value
    when Array then value.each_with_index { |element, i| each_convertible(element, path + [i], &block) }
    when Numeric, String then yield path, value
    end
  end

  def with_element(value, path, replacement)
    return replacement if path.empty?
    copy = value.dup
    copy[path.first] = with_element(value[path.first], path.drop(1), replacement)
    copy
  end

  # Stands in for a number (to_f, to_int) or a String (to_str) and freezes
  # `target` when the interpreter asks for the conversion; `asked` records it.
  def freezing_stand_in(target, value, asked)
    stand_in = Object.new
    conversions = value.is_a?(String) ? { to_str: value } : { to_f: value.to_f, to_int: value.to_i }
    conversions.each do |conversion, result|
      stand_in.define_singleton_method(conversion) do
        asked << conversion
        target.freeze
        result
      end
    end
    stand_in
  end

  # What a getter shows of an object, and a map's texture as saved.
  def observed(object, state)
    texture = nil
    if object.is_a?(KorvuExt::UVMap) && object.save_texture("observed.png")
      texture = File.binread("observed.png")
      File.delete("observed.png")
    end
    [state.call(object), texture]
  end

  # A conversion runs Ruby code, which may freeze the object being changed:
  # for every changing call, every argument that is converted is given a
  # stand-in that freezes the receiver when converted. The call raises
  # FrozenError and leaves what the getters (and a map's texture) show.
  def test_an_object_frozen_by_an_argument_conversion_is_not_changed
    reached = []
    with_scratch_dir do |dir|
      Dir.chdir(dir) do
        changing_cases.each do |klass, (make, state, calls)|
          calls.each do |name, args|
            each_convertible(args) do |path, value|
              object = make.call
              before = observed(object, state)
              asked = []
              call_args = with_element(args, path, freezing_stand_in(object, value, asked))
              error = begin
                object.public_send(name, *call_args)
                nil
              rescue StandardError => e
                e
              end
              next if asked.empty?
              reached << "#{klass}##{name}"
              where = "#{klass}##{name} argument #{path.inspect} (#{asked.first})"
              assert_instance_of FrozenError, error, where
              assert_equal before, observed(object, state), where
            end
          end
        end
      end
    end
    # The calls whose conversions ran after the frozen check are among those
    # the table reached.
    %w[KorvuOptions#set_stiffness KorvuOptions#set_curve_smoothness_threshold
       KorvuOptions#set_ultra_smoothing_state SkMesh#append_vertex SkMesh#append_edge
       SkMesh#append_edge_wo_entity_id SkMesh#append_loop SkMesh#append_face UVMap#build UVMap#build_planar
       UVMap#build_flatten_transform UVMap#map_face_flatten UVMap#draw_texture_face UVMap#draw_texture_boundary
       UVMap#draw_material_face UVMap#draw_material_boundary].each do |call|
      assert_includes reached, "KorvuExt::#{call}"
    end
  end

  # The writers of an output file convert their argument (to_str, to_f,
  # to_int) before writing: one that freezes the file meanwhile gets
  # FrozenError and nothing is written. The files are flushed when the second
  # interpreter ends.
  def test_a_file_frozen_by_an_argument_conversion_writes_nothing
    with_scratch_dir do |dir|
      out, err, status = run_ruby(<<~RUBY)
        Dir.chdir(#{dir.dump})
        { puts: "text", putln: "line", putd: 1.5, puti: 7 }.each do |name, value|
          File.write(name.to_s, "")
          file = KorvuExt::KorvuOutputFile.new.open(name.to_s, true)
          stand_in = Object.new
          stand_in.define_singleton_method(value.is_a?(String) ? :to_str : :to_f) { file.freeze; value }
          stand_in.define_singleton_method(:to_int) { file.freeze; value }
          begin
            file.public_send(name, stand_in)
            puts "\#{name} wrote"
          rescue FrozenError
            puts "\#{name} FrozenError"
          end
        end
      RUBY
      assert status.success?, err
      assert_equal %w[puts putln putd puti].map { |name| "#{name} FrozenError\n" }.join, out
      %w[puts putln putd puti].each { |name| assert_equal "", File.read(File.join(dir, name)), name }
    end
  end

  # Copies either carry the native state (a change to the copy leaves the
  # original as it was) or are refused; none is empty or shares.
  def test_copies_of_every_class_carry_their_state_or_are_refused
    field = KorvuExt::TerrainField.new.tap { |f| f.create(square_mirror) }
    moulder = KorvuExt::MoulderTransform.new.tap { |t| t.create(CAGE, [0, 0, 0], [1, 1, 1], FRAME) }
    drape = KorvuExt::TerrainMapTransform.new.tap { |t| t.create(field) }
    mesh = square_mirror
    vertex = KorvuExt::SkMeshVertex.new(mesh, 1)
    hit = field.intersect([0.5, 0.5, 1])
    refute_nil hit
    fitted = moulder.apply(two_points, 0, 2, CORNERS, 2, KorvuExt::PointContainer.new)
    draped = drape.apply(two_points, 0, 2, CORNERS, 3, KorvuExt::PointContainer.new)
    refute_nil fitted
    [:dup, :clone].each do |copy|
      field_copy = field.public_send(copy)
      GC.start
      assert_equal hit, field_copy.intersect([0.5, 0.5, 1]), copy
      field_copy.clear
      assert_nil field_copy.intersect([0.5, 0.5, 1]), copy
      assert_equal hit, field.intersect([0.5, 0.5, 1]), copy
      moulder_copy = moulder.public_send(copy)
      assert_equal fitted, moulder_copy.apply(two_points, 0, 2, CORNERS, 2, KorvuExt::PointContainer.new), copy
      moulder_copy.clear
      assert_equal fitted, moulder.apply(two_points, 0, 2, CORNERS, 2, KorvuExt::PointContainer.new), copy
      assert_equal draped, drape.public_send(copy).apply(two_points, 0, 2, CORNERS, 3, KorvuExt::PointContainer.new)
      assert_equal vertex.position, vertex.public_send(copy).position, copy
    end
    optimizer = network
    refused = [square_mirror, KorvuExt::UVMap.new.tap { |m| m.create_texture(4, 4) }, KorvuExt::SkVertexMap.new,
               KorvuExt::SkEdgeMap.new, optimizer, optimizer.instance_variable_get(:@internal_optimizer)]
    refused.each do |object|
      assert_raises(TypeError, object.class.name) { object.dup }
      assert_raises(TypeError, object.class.name) { object.clone }
    end
    assert_equal 4, optimizer.number_of_nodes
  end

  # Textures, mirrors and the optimiser's tables are reported to the
  # collector (memsize_of, and the growth that schedules the next
  # collection); a released texture is no longer counted.
  def test_native_memory_of_the_larger_objects_is_counted
    require "objspace"
    map = KorvuExt::UVMap.new
    small = ObjectSpace.memsize_of(map)
    GC.start
    before = GC.stat(:malloc_increase_bytes)
    assert map.create_texture(1024, 512)
    assert_operator GC.stat(:malloc_increase_bytes) - before, :>=, 1024 * 512 * 5
    assert_operator ObjectSpace.memsize_of(map), :>=, small + 1024 * 512 * 5
    map.release_texture
    assert_equal small, ObjectSpace.memsize_of(map)
    mesh = square_mirror
    assert_operator ObjectSpace.memsize_of(mesh), :>=, 300_000
    GC.start
    before = GC.stat(:malloc_increase_bytes)
    kept = Array.new(10) { KorvuExt::SkMesh.new }
    assert_operator GC.stat(:malloc_increase_bytes) - before, :>=, 10 * 300_000
    assert_equal 10, kept.size
    optimizer = KorvuExt::CurveOptimization.new
    inner = optimizer.instance_variable_get(:@internal_optimizer)
    empty = ObjectSpace.memsize_of(inner)
    60.times { |i| optimizer.add_vertex(i + 1, [i, i % 7, 0]) }
    58.times { |i| optimizer.add_face(i + 1, i + 1, i + 2, i + 3) }
    assert_operator ObjectSpace.memsize_of(inner), :>, empty
  end

  class Stop < StandardError; end

  # A pass over a whole texture acts on an interrupt between its rows: an
  # exception queued for the next blocking point (as Timeout and Thread#raise
  # queue theirs while a call runs) ends the pass there, rather than after
  # the whole texture.
  def test_passes_over_a_whole_texture_can_be_interrupted
    with_scratch_dir do |dir|
      path = File.join(dir, "t.png")
      map = KorvuExt::UVMap.new
      assert map.create_texture(64, 64)
      map.draw_checkerboard(1)
      assert_same map, map.save_texture(path)
      whole = File.binread(path)
      passes = {
        create_texture: -> { map.create_texture(64, 64) },
        clear_texture: -> { map.clear_texture },
        draw_checkerboard: -> { map.draw_checkerboard(1) },
        draw_background: -> { map.draw_background(true, false) }
      }
      passes.each do |name, pass|
        assert map.create_texture(64, 64), name
        map.draw_checkerboard(2)
        assert_same map, map.save_texture(path)
        drawn = File.binread(path)
        assert_raises(Stop, name) do
          Thread.handle_interrupt(Stop => :on_blocking) do
            Thread.current.raise(Stop)
            pass.call
          end
        end
        if name == :create_texture
          # A texture stopped while it was cleared is none.
          assert_equal false, map.save_texture(path), name
        else
          assert_same map, map.save_texture(path), name
          assert_equal drawn, File.binread(path), name
        end
        refute_equal whole, drawn
      end
      # The map stays usable.
      assert map.create_texture(64, 64)
      map.draw_checkerboard(1)
      map.save_texture(path)
      assert_equal whole, File.binread(path)
    end
  end

  # Running out of memory while a string argument is copied answers the
  # call's failure value; it never ends the process.
  def test_running_out_of_memory_while_copying_arguments_is_a_failure
    skip "the address sanitizer's shadow memory rules out an address-space limit" if sanitized?
    with_scratch_dir do |dir|
      out, err, status = run_ruby_within(120, <<~RUBY)
        Dir.chdir(#{dir.dump})
        huge = "a" * (96 << 20)
        file = KorvuExt::KorvuOutputFile.new.open("out.txt")
        options = KorvuExt::KorvuOptions.new("en")
        size = File.read("/proc/self/status")[/VmSize:\\s+(\\d+)/, 1].to_i * 1024
        Process.setrlimit(:AS, size + (48 << 20))
        answers = []
        answers << KorvuExt::KorvuOutputFile.new.open(huge).good
        answers << file.puts(huge).good
        answers << file.putln(huge).good
        answers << options.set_language(huge)
        answers << options.set_cross_section_edit(huge)
        answers << KorvuExt.fit_bezier_to_points([[0, 0, 0], [1, 1, 0], [2, 0, 0], [3, 1, 0]], huge)
        KorvuExt.capture_outputs(huge, false)
        answers << KorvuExt.release_outputs
        p answers
      RUBY
      assert status.success?, "#{status.inspect} #{err}"
      assert_equal "[false, true, true, nil, nil, nil, KorvuExt]\n", out
    end
  end
end
