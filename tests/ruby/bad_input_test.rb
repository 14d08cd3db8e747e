require_relative "test_helper"

# Every module function and class method, called with arguments a plug-in
# should never pass. Each call must answer (geometry that is not finite answers
# the failure value) or raise one of the interpreter's own argument errors;
# nothing may crash the interpreter or leave C++ memory behind.
class BadInputTest < Minitest::Test
  include KorvuTestHelper

  ALLOWED = [TypeError, ArgumentError, RangeError].freeze

  SQUARE = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]].freeze
  POLYGON = [[0, 0, 0], [1, 1, 0], [2, 1, 0], [3, 0, 0]].freeze
  LOCK = [true, 1.0, 2.0, 3.0, 10.0].freeze

  # The unit square's sides, three samples each.
  QUAD_SIDES = [[[0, 0, 0], [0.5, 0, 0], [1, 0, 0]], [[1, 0, 0], [1, 0.5, 0], [1, 1, 0]],
                [[1, 1, 0], [0.5, 1, 0], [0, 1, 0]], [[0, 1, 0], [0, 0.5, 0], [0, 0, 0]]].freeze

  NAN_POINT = [Float::NAN, 0, 0].freeze
  INFINITE_POINT = [0, 0, -Float::INFINITY].freeze
  NAN_LIST = (SQUARE[0, 3] + [[Float::NAN, 0, 0]]).freeze
  INFINITE_LIST = (SQUARE[0, 3] + [[0, Float::INFINITY, 0]]).freeze
  NAN_LOCK = [true, Float::NAN, 2.0, 3.0, 10.0].freeze
  # Two camera records (eye, target, up, distance, field of view, aspect,
  # width, height) looking at the origin.
  TRANSPORT_CAMERAS = [[0, -10, 0], [0, 0, 0], [0, 0, 1], 1, 35, 1.5, 1500, 1000,
                       [3, -10, 0], [0, 0, 0], [0, 0, 1], 1, 35, 1.5, 1500, 1000].freeze

  # The non-finite values a geometry argument of each kind must refuse.
  NON_FINITE = {
    point: [NAN_POINT, INFINITE_POINT],
    list: [NAN_LIST, INFINITE_LIST],
    lock: [NAN_LOCK]
  }.freeze

  # A million elements, shared so they cost little to build.
  BIG_POINTS = Array.new(1_000_000, [0.5, 0.5, 0.0]).freeze
  BIG_NUMBERS = Array.new(1_000_000, 0).freeze

  BAD = [
    nil, true, false, 0, -1, 2**31, 2**64, -(2**64), 1.5, Float::NAN, Float::INFINITY,
    -Float::INFINITY, "", "x", "a\0b", "\xFF\xFE".b, :symbol, Object.new, { a: 1 }, 1r / 3,
    [], [nil], [1, 2], ["x", 0, 0], [0, 0, "x"], [:a, :b, :c], [[1, 2, 3]], [[nil]], [[[0, 0, 0]]],
    [[0, 0, 0, 0, 0, 0, -1, 2**40]], [[0, 0, 0, 0, 0, 0, "k", 0]], [[[0, 0, 0], [1, 1, 1], "id"]],
    [[[0, 0, 0], [1, 1, 1], 2**40]], [[[0, 0, 0], [1, 1, 1]]], Array.new(3) { [0, 0, 0] },
    NAN_POINT, INFINITE_POINT, NAN_LIST, INFINITE_LIST, NAN_LOCK
  ].freeze

  Vector = Struct.new(:x, :y, :z)

  # The host's camera as the view locks read it.
  Camera = Struct.new(:eye, :target) do
    def perspective?
      true
    end
  end

  # Name => [usual arguments, failure answer, geometry kinds by position,
  # positions where a million-element array is cheap]. The usual arguments
  # are valid; each call swaps one of them for a bad value.
  def self.functions(dir)
    camera = Camera.new(Vector.new(0, 0, 0), Vector.new(0, 0, 1))
    file_a = File.join(dir, "a.png")
    {
      create_mesh: [[SQUARE, [], [], 0.1, nil, nil, nil], nil, { 0 => :list, 2 => :list }, [0, 2, 4, 5]],
      resample_mesh: [[SQUARE, [], [], 0.1, nil], nil, { 0 => :list, 1 => :list }, [0, 1, 2]],
      triangulate_face: [[SQUARE, nil, [0, 0, 1]], nil, { 0 => :list, 2 => :point }, [0, 2]],
      triangulate_plane: [[SQUARE, nil, [0, 0, 1]], nil, { 0 => :list, 2 => :point }, [0, 2]],
      fit_plane_to_points: [[SQUARE], nil, { 0 => :list }, [0]],
      fit_bezier_to_points: [[SQUARE, nil], nil, { 0 => :list }, [0, 1]],
      bezier_sample_limit_exceeded: [[], nil, {}, []],
      get_bezier_motion_weights: [[POLYGON, [1, 1, 0], [0, 1, 0]], nil,
                                  { 0 => :list, 1 => :point, 2 => :point }, [0, 1, 2]],
      map_points_to_bezier: [[POLYGON, [[1, 1, 0]]], nil, { 0 => :list, 1 => :list }, [0]],
      ask_bezier_number_of_vertices: [[8], nil, {}, [0]],
      find_bezier_t: [[POLYGON, [1, 1, 0]], nil, { 0 => :list, 1 => :point }, [0, 1]],
      initialize_bezier_curve_id_generator: [[], nil, {}, []],
      new_bezier_curve_id: [[], nil, {}, []],
      get_lock_from_camera: [[camera, [1, 2, 3]], nil, { 1 => :point }, [1]],
      get_projection_line_from_lock: [[LOCK, [1, 2, 4]], nil, { 0 => :lock, 1 => :point }, [0, 1]],
      are_locks_equivalent: [[LOCK, LOCK], false, { 0 => :lock, 1 => :lock }, [0, 1]],
      form_cutting: [[true, [0, 0, 0], [0, 0, 0], [0, 0, 1], SQUARE], nil,
                     { 1 => :point, 2 => :point, 3 => :point, 4 => :list }, [1, 2, 3]],
      sample_edge_on_contour: [[[0, 0, 0], [1, 0, 0], [2, 1, 0], [3, 1, 0], true, true, [[1.5, 0.5, 0]]], nil,
                               { 0 => :point, 1 => :point, 2 => :point, 3 => :point, 6 => :list },
                               [0, 1, 2, 3]],
      split_edge_on_contour: [[[0, 0, 0], [1, 0, 0], [2, 1, 0], [3, 1, 0], true, true, 4], nil,
                              { 0 => :point, 1 => :point, 2 => :point, 3 => :point }, [0, 1, 2, 3, 6]],
      split_edge_on_surface: [[[0, 0, 0], [1, 0, 0], [0, 0, 1], [0, 0, 1], 4], nil,
                              { 0 => :point, 1 => :point, 2 => :point, 3 => :point }, [0, 1, 2, 3, 4]],
      split_edge_on_line: [[[0, 0, 0], [1, 0, 0], 4], nil, { 0 => :point, 1 => :point }, [0, 1, 2]],
      is_mac: [[], nil, {}, []], is_win: [[], nil, {}, []],
      set_plugin_folder_name: [[File.join(dir, "plugin")], nil, {}, [0]],
      get_plugin_version: [[], nil, {}, []], get_vendor_name: [[], nil, {}, []],
      get_patent_info: [[], nil, {}, []],
      show_splash_screen: [[file_a, false], nil, {}, [0, 1]],
      capture_outputs: [[nil, false], nil, {}, [0, 1]],
      release_outputs: [[], nil, {}, []],
      get_language: [[], nil, {}, []], set_language: [["en"], nil, {}, [0]],
      get_cross_section_edit_method: [[], nil, {}, []], set_cross_section_edit_method: [["x"], nil, {}, [0]],
      get_use_groups: [[], nil, {}, []], set_use_groups: [[true], nil, {}, [0]],
      get_split_upsample_boundary: [[], nil, {}, []], set_split_upsample_boundary: [[true], nil, {}, [0]],
      get_direct_access_to_korvu_commands: [[], nil, {}, []],
      set_direct_access_to_korvu_commands: [[true], nil, {}, [0]],
      compare_files: [[file_a, file_a], nil, {}, [0, 1]],
      copy_file: [[file_a, File.join(dir, "b.png")], nil, {}, [0, 1]],
      browse_for_folder: [["Choose"], nil, {}, [0]],
      copy_image_to_temporary_folder: [[file_a], nil, {}, [0]],
      get_temp_file_name: [["korvu", ".tmp"], nil, {}, [0, 1]],
      delete_file: [[File.join(dir, "none")], nil, {}, [0]],
      set_rng_seed: [[1], nil, {}, [0]], set_cursor: [[0], nil, {}, [0]],
      get_updates: [[false], nil, {}, [0]],
      set_curve_smoothness_threshold: [[30], nil, {}, [0]],
      get_transport_transformation: [[TRANSPORT_CAMERAS, TRANSPORT_CAMERAS, SQUARE, []], nil,
                                     { 2 => :list, 3 => :list }, [0, 1, 2, 3]],
      get_create_mesh_surface_type: [[], nil, {}, []],
      set_reduction_parameters: [[], nil, {}, []],
      set_max_reduction_normal_difference: [[3.08], nil, {}, [0]],
      set_max_reduction_position_difference_percentage: [[3], nil, {}, [0]],
      get_max_reduction_face_rotation_angle: [[], nil, {}, []],
      get_max_reduction_normal_difference: [[], nil, {}, []],
      get_max_reduction_position_difference_percentage: [[], nil, {}, []],
      create_quad_mesh: [QUAD_SIDES, nil, { 0 => :list, 1 => :list, 2 => :list, 3 => :list }, [0, 1, 2, 3]],
      get_map_quality_ex: [[SQUARE.flat_map { |p| [p, p] }, 64, 64], 0.0, { 0 => :list }, [0]],
      select_best_uvmap_vertices: [[SQUARE], nil, { 0 => :list }, [0]],
      select_convex_hull_vertices: [[SQUARE], nil, { 0 => :list }, [0]],
      select_best_texture_map: [[SQUARE], nil, { 0 => :list }, [0]]
    }
  end

  def setup
    @saved_config = ENV["XDG_CONFIG_HOME"]
    @saved_dir = Dir.pwd
    @dir = Dir.mktmpdir("korvu", ENV.fetch("KORVU_TEST_TMP") { Dir.tmpdir })
    # Preferences, temporary copies and relative paths all land in the scratch folder.
    ENV["XDG_CONFIG_HOME"] = File.join(@dir, "config")
    Dir.chdir(@dir)
    File.binwrite(File.join(@dir, "a.png"), "not an image")
  end

  def teardown
    KorvuExt.release_outputs
    Dir.chdir(@saved_dir)
    ENV["XDG_CONFIG_HOME"] = @saved_config
    FileUtils.rm_rf(@dir)
  end

  # Calls and answers what came back, or the exception's class; strings that
  # come back must be UTF-8.
  def outcome(receiver, name, args)
    answer = receiver.__send__(name, *args)
    KorvuExt.release_outputs if name == :capture_outputs
    if answer.is_a?(String)
      assert_equal Encoding::UTF_8, answer.encoding, "#{name} answered a string that is not UTF-8"
    end
    answer
  rescue Exception => e # rubocop:disable Lint/RescueException
    KorvuExt.release_outputs
    raise if e.is_a?(Minitest::Assertion)
    e.class
  end

  def describe(value)
    value.is_a?(Array) && value.size > 100 ? "a #{value.size}-element array" : value.inspect
  end

  def check_call(receiver, name, args, label, allowed = ALLOWED)
    answer = outcome(receiver, name, args)
    return unless answer.is_a?(Class) && answer <= Exception
    assert allowed.any? { |error| answer <= error }, "#{label} raised #{answer}"
  end

  def test_the_table_covers_every_module_function
    assert_equal KorvuExt.singleton_methods.sort, self.class.functions(@dir).keys.sort
  end

  def test_module_functions_take_bad_arguments
    self.class.functions(@dir).each do |name, (usual, failure, kinds, _)|
      usual.each_index do |position|
        # The camera is the host's object: its methods are called as they are.
        allowed = name == :get_lock_from_camera && position.zero? ? ALLOWED + [NoMethodError] : ALLOWED
        BAD.each do |bad|
          args = usual.dup
          args[position] = bad
          check_call(KorvuExt, name, args, "#{name} with #{describe(bad)} at #{position}", allowed)
        end
      end
      # Every argument bad at once, and the wrong number of arguments.
      [nil, "x", Float::NAN, []].each do |bad|
        check_call(KorvuExt, name, Array.new(usual.size, bad), "#{name} with all #{bad.inspect}",
                   name == :get_lock_from_camera ? ALLOWED + [NoMethodError] : ALLOWED)
      end
      assert_raises(ArgumentError) { KorvuExt.public_send(name, *usual, nil) }
      kinds.each do |position, kind|
        NON_FINITE.fetch(kind).each do |bad|
          args = usual.dup
          args[position] = bad
          answer = outcome(KorvuExt, name, args)
          next if answer.is_a?(Class) && ALLOWED.any? { |error| answer <= error }
          assert_same failure, answer, "#{name} took #{describe(bad)} at #{position}"
        end
      end
    end
  end

  def test_module_functions_take_huge_arrays
    self.class.functions(@dir).each do |name, (usual, _, _, big_positions)|
      big_positions.each do |position|
        [BIG_POINTS, BIG_NUMBERS].each do |big|
          args = usual.dup
          args[position] = big
          check_call(KorvuExt, name, args, "#{name} with a huge array at #{position}")
        end
      end
    end
  end

  # A mirror of the unit square built the way the plug-in builds one.
  MIRROR_SQUARE = lambda do
    mesh = KorvuExt::SkMesh.new
    SQUARE.each_with_index { |p, i| mesh.append_vertex([10 + i, p, false, false, 0, 0, false, false, [0, 0, 0]]) }
    4.times { |i| mesh.append_edge([20 + i, 10 + i, 10 + (i + 1) % 4, true, false, false, false, nil, 0.0, [0, 0, 0], ""]) }
    mesh.append_loop([30, [10, 11, 12, 13], true])
    mesh.append_face([40, [[30, true]], 0, [0, 0, 1], "", false])
    mesh.end_create(false)
    mesh
  end
  MIRROR_VERTEX = [10, [0, 0, 0], false, false, 0, 0, false, false, [0, 0, 0]].freeze
  MIRROR_EDGE = [20, 10, 11, true, false, false, false, nil, 0.0, [0, 0, 0], ""].freeze
  # The unit cube's edges as a cage (straight, two samples each), its
  # corners, and a container of two points inside it.
  MOULDER_CORNERS = [[0, 0, 0], [0, 1, 0], [0, 1, 1], [0, 0, 1], [1, 0, 0], [1, 1, 0], [1, 1, 1], [1, 0, 1]].freeze
  MOULDER_CAGE = [[0, 1], [0, 4], [0, 3], [1, 5], [1, 2], [2, 6], [2, 3], [3, 7], [4, 7], [4, 5], [5, 6], [6, 7]]
                 .map { |a, b| [MOULDER_CORNERS[a], MOULDER_CORNERS[b]] }.freeze
  MOULDER_FRAME = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1].freeze
  MOULDER_POINTS = -> { KorvuExt::PointContainer.new.tap { |c| c.add(10, [0.5, 0.5, 0.5]).add(11, [0.2, 0.3, 0.4]) } }
  MOULDER = -> { KorvuExt::MoulderTransform.new.tap { |t| t.create(MOULDER_CAGE, [0, 0, 0], [1, 1, 1], MOULDER_FRAME) } }
  TERRAIN_FIELD = -> { KorvuExt::TerrainField.new.tap { |f| f.create(MIRROR_SQUARE.call) } }
  HANDLE_COMMON = { initialize: [], set_value: [MIRROR_SQUARE.call, 0], is_valid: [], entity_id: [] }.freeze

  # A small curve network: two faces over four nodes, with a line.
  OPTIMISER_NETWORK = lambda do
    optimizer = KorvuExt::CurveOptimization.new
    [[0, 0, 0], [1, 0, 0.2], [1, 1, 0], [0, 1, 0.1]].each_with_index { |p, i| optimizer.add_vertex(i + 1, p) }
    optimizer.add_face(1, 1, 2, 3)
    optimizer.add_face(2, 1, 3, 4)
    optimizer.add_line(1, 1, 2)
    optimizer
  end
  OPTIMISER_FRAME = [2, 0, 0, 0, 3, 0, 0, 0, -1, 1, 2, 3].freeze

  # Class => [how to make one, method => usual arguments].
  CLASSES = {
    KorvuExt::SkMesh => [MIRROR_SQUARE, {
      initialize: [], begin_create: [], end_create: [false], clear: [], get_center_of_mass: [],
      translate: [[1, 2, 3]], orient_triangles: [[0, 0, 1], [0, 0, 1]], reverse_triangles: [],
      build_vertex_normals: [], build_triangle_normals: [], append_vertex: [MIRROR_VERTEX],
      append_edge: [MIRROR_EDGE], append_edge_wo_entity_id: [MIRROR_EDGE], append_loop: [[30, [10, 11, 12], true]],
      append_face: [[40, [[30, true]], 0, [0, 0, 1], "", false]], set_face_color: [40, true, "#ff0000"],
      set_face_material: [40, true, "Brick", [[0, 0, 0], [0, 0, 0]]], set_vertex_is_boundary_fixed: [10, true],
      is_vertex_appended: [10], is_edge_appended: [20], is_loop_appended: [30], is_face_appended: [40],
      export_to_vrml: ["mirror.wrl"], begin_restore: [], find_vertex: [[0, 0, 0]], find_edge: [0, 1], end_restore: [],
      set_vertex_position: [10, [1, 1, 1]], draw: [true], get_indexed_face_set: [], number_of_vertices: [], number_of_edges: [],
      number_of_faces: [], max_vertex_id: [], max_edge_id: [], max_face_id: [], reduce: [], delete_linear_triangles: [],
      find_and_replace_vertex: [0, 1]
    }],
    KorvuExt::SkMeshVertex => [-> { KorvuExt::SkMeshVertex.new(MIRROR_SQUARE.call, 0) }, HANDLE_COMMON.merge(
      position: [], is_fixed: [], is_locked: [], is_split: [], has_target: [], has_normal: [], is_boundary_fixed: [],
      lock_id: [], page_id: [], target: [], normal: []
    )],
    KorvuExt::SkMeshEdge => [-> { KorvuExt::SkMeshEdge.new(MIRROR_SQUARE.call, 4) }, HANDLE_COMMON.merge(
      layer_name: [], is_smooth: [], is_soft: [], is_hidden: [], is_boundary: [], is_ghost: [], curve_id: [],
      arc_radius: [], arc_center: [], faces: [], is_boundary_fixed: []
    )],
    KorvuExt::SkMeshFace => [-> { KorvuExt::SkMeshFace.new(MIRROR_SQUARE.call, 1) }, HANDLE_COMMON.merge(
      normal: [], is_boundary_fixed: [], center_of_mass: [MIRROR_SQUARE.call], layer_name: [], material_name: [true],
      texture_positions: [true], outer_loop_positions: []
    )],
    KorvuExt::SkVertexMap => [-> { KorvuExt::SkVertexMap.new.tap { |m| m.insert([[1, 2, 3], true, false, false, false, nil, nil, 4]) } }, {
      initialize: [], size: [], first: [], next: [], find: [[1, 2, 3]], find_vid: [[1, 2, 3]], assign_vids: [],
      clear_vids: [], current_vertex: [], current_coord: [], current_vid: [], current_lid: [], set_vid: [[1, 2, 3], 5],
      insert: [[[4, 5, 6], true, true, true, false, nil, [1, 1, 1], 3]], clear: []
    }],
    KorvuExt::SkEdgeMap => [-> { KorvuExt::SkEdgeMap.new.tap { |m| m.insert([[1, 2], true, false, true, 3, nil]) } }, {
      initialize: [], size: [], first: [], next: [], find: [[2, 1]], current_edge: [], current_index: [],
      insert: [[[4, 5], true, false, true, nil, 7]], clear: []
    }],
    KorvuExt::KorvuOptions => [-> { KorvuExt::KorvuOptions.new("en") }, {
      initialize: ["en"], get_language: [], set_language: ["de"], get_cross_section_edit: [],
      set_cross_section_edit: ["x"], get_use_groups: [], set_use_groups: [true],
      get_split_upsample_boundary: [], set_split_upsample_boundary: [true],
      get_direct_access_to_korvu_commands: [], set_direct_access_to_korvu_commands: [true],
      get_stiffness: [], set_stiffness: [1.0], get_fix_boundary_vertices: [],
      set_fix_boundary_vertices: [true], get_fix_curve_vertices: [], set_fix_curve_vertices: [true],
      get_split_create_mesh_boundary: [], set_split_create_mesh_boundary: [true],
      get_curve_smoothness_threshold: [], set_curve_smoothness_threshold: [30],
      get_ultra_smoothing_state: [], set_ultra_smoothing_state: [1], show: []
    }],
    KorvuExt::KorvuOutputFile => [-> { KorvuExt::KorvuOutputFile.new }, {
      initialize: [], open: ["out.txt", false, false], puts: ["a"], putln: ["b"], putd: [1.5],
      puti: [2], close: [], good: []
    }],
    KorvuExt::MoulderTransform => [MOULDER, {
      initialize: [], create: [MOULDER_CAGE, [0, 0, 0], [1, 1, 1], MOULDER_FRAME],
      apply: [MOULDER_POINTS.call, 0, 2, MOULDER_CORNERS, 2, KorvuExt::PointContainer.new],
      apply_and_draw: [MOULDER_POINTS.call, 0, 2, MOULDER_CORNERS, 5, MIRROR_SQUARE.call, true], clear: []
    }],
    KorvuExt::TerrainField => [-> { KorvuExt::TerrainField.new.tap { |f| f.create(MIRROR_SQUARE.call) } }, {
      initialize: [], is_limit_exceeded: [], create: [MIRROR_SQUARE.call], intersect: [[0.5, 0.5, 0]], clear: []
    }],
    KorvuExt::TerrainMapTransform => [-> { KorvuExt::TerrainMapTransform.new.tap { |m| m.create(TERRAIN_FIELD.call) } }, {
      initialize: [], create: [TERRAIN_FIELD.call],
      apply: [MOULDER_POINTS.call, 0, 2, MOULDER_CORNERS, 3, KorvuExt::PointContainer.new], clear: []
    }],
    KorvuExt::PointContainer => [-> { KorvuExt::PointContainer.new }, {
      initialize: [], begin: [], add: [1, [1, 2, 3]], is_limit_exceeded: [], end: [], clear: [], get: [0]
    }],
    KorvuExt::UVMap => [-> { KorvuExt::UVMap.new.tap { |m| m.create_texture(16, 16) } }, {
      initialize: [], set_texture_side: [3], set_viewing_camera: [[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]],
      unset_viewing_camera: [],
      build: [SQUARE, [[0.5, 0.5, 0, 0, 0, 1, 0, 0, 1]], [[0, 0, 0, 1, 0, 0]], 64, 64],
      build_flatten_transform: [[[0, 0, 0, 0, 0, 0], [1, 0, 0, 1, 0, 0], [1, 1, 0, 1, 1, 0]], [[0, 0, 0, 1, 0, 0]], 64, 64],
      build_planar: [SQUARE, [[0.5, 0.5, 0, 0, 0, 1, 0, 0, 1]], [[0, 0, 0, 1, 0, 0]], 64, 64, [0, 0, 1, 0], nil],
      begin_map_face_flatten: [],
      map_face_flatten: [[SQUARE], [[[0, 0, 1], [1, 0, 1], nil, nil]], [SQUARE], [0, 0, 1], [0, 0, 1]],
      end_map_face_flatten: [], get_uv_coord: [[1, 2, 3]], get_projection_frame: [],
      create_texture: [16, 16], save_texture: ["t.png"], release_texture: [], draw_line_map: [[0, 0], [1, 1]],
      load_draw_texture_image: ["a.png"], release_draw_texture_image: [],
      draw_texture_face: [[SQUARE], [SQUARE.map { |p| [p[0], p[1], 1] }], [SQUARE], [[0.5, 0.5, 0], [0.5, 0.5, 0]], 1.0],
      draw_texture_boundary: [[SQUARE], [SQUARE.map { |p| [p[0], p[1], 1] }], [SQUARE], [[0.5, 0.5, 0], [0.5, 0.5, 0]], 1.0],
      draw_material_face: [[SQUARE], [SQUARE.map { |p| [p[0], p[1], 1] }], [SQUARE], [255, 0, 0, 1.0]],
      draw_material_boundary: [[SQUARE], [SQUARE.map { |p| [p[0], p[1], 1] }], [SQUARE], [255, 0, 0, 1.0]],
      draw_checkerboard: [4], draw_background: [true, true], draw_orientation_markers: [], clear_texture: [],
      get_map_quality: [SQUARE.flat_map { |p| [p, p] }],
      classify_face: [[SQUARE], [SQUARE.map { |p| [p[0], p[1], 1] }], [SQUARE]]
    }],
    KorvuExt::InternalCurveOptimization => [-> { KorvuExt::InternalCurveOptimization.new }, { initialize: [] }],
    KorvuExt::CurveOptimization => [OPTIMISER_NETWORK, {
      initialize: [], clear_images: [], add_image: [5, "front", "front.jpg", nil], number_of_images: [],
      update_image_offsets: [], set_vivudire_file: ["model.file"], get_vivudire_file: [],
      add_camera: [5, OPTIMISER_FRAME, 1.5], set_current_page: [5, "front"],
      set_current_camera: [OPTIMISER_FRAME, 1.5, 640, 480], current_page: [], clear_vertices: [],
      add_vertex: [9, [1, 2, 3]], add_vertex_outside: [9, [1, 2, 3]],
      add_vertex_with_constraint: [9, [1, 2, 3], [0, 0, 1], 4],
      add_vertex_with_camera: [9, [1, 2, 3], [0, 0, 1], OPTIMISER_FRAME, 1.5, 640, 480],
      do_not_optimize_vertex: [1], get_vertex: [1], end_optimization: [], clear_lines: [], add_line: [7, 1, 2],
      add_curve: [7, 1, 2, [0, 0, 1], [1, 0, 1]],
      add_curve_with_constraint: [7, 1, 2, [0, 0, 1], [1, 0, 1], [0, 0, 0], [1, 1, 1]],
      get_curve_controls: [1], clear_faces: [], add_face: [9, 1, 2, 4], number_of_faces: [], number_of_nodes: [],
      modify_edge: [1, 3, false, 30], set_image_matching_stiffness: [2], get_image_matching_stiffness: [],
      set_ultra_smoothing_state: [0], get_ultra_smoothing_state: [], set_optimize_vertices_max_movement: [1],
      set_optimize_controls_max_movement_ratio: [1], set_optimize_nodes_max_movement: [1],
      set_optimize_nodes_edge_step: [1], set_optimize_nodes_fix_boundary_vertices: [false],
      get_optimize_nodes_fix_boundary_vertices: [], optimize_vertices: [], optimize_controls: [],
      optimize_nodes_image_matching: [], optimize_nodes_smoothing: [], optimize_nodes_with_redistribution: [],
      optimize_nodes_freely: [], estimate_optimization_time: [true, true], optimize_nodes_smoothing_auto: [],
      optimize_nodes_freely_auto: [], optimize_nodes_with_redistribution_auto: [], initialize_image_matching: [],
      release_outputs: [], capture_outputs: [nil, false], set_rng_seed: [3], is_vertex_limit_exceeded: []
    }],
    KorvuExt::ImageMatcher => [-> { KorvuExt::ImageMatcher.new }, {
      initialize: [], get_quality_labels: [], create: [1, 2, 3, 4], is_created: [], get_right_page_id: [],
      regular_iterate: [1], regular_extrapolate: [], unconditional_iterate: [1],
      unconditional_extrapolate: [],
      initialize_unconditional_extrapolate: [], flip_edges: [], auto_match_extrapolate: [1],
      auto_match_grow: [1], match_global: [1], scan: [1, 2, 3, 4, 5], clear: [], add_image: [1, 2, 3, 4, 5],
      add_camera: [1, 2, 3, 4], project_point_on_camera: [1, 2, 3], clear_image_cache: [],
      get_vertex_position: [1]
    }]
  }.freeze

  COPIES_REFUSED = [KorvuExt::KorvuOutputFile, KorvuExt::SkMesh, KorvuExt::SkVertexMap, KorvuExt::SkEdgeMap,
                    KorvuExt::UVMap, KorvuExt::InternalCurveOptimization, KorvuExt::CurveOptimization].freeze

  def test_the_class_table_covers_every_method
    CLASSES.each do |klass, (_, methods)|
      assert_equal (klass.instance_methods(false) + [:initialize]).sort, methods.keys.sort, klass.name
    end
  end

  def test_class_methods_take_bad_arguments
    CLASSES.each do |klass, (make, methods)|
      methods.each do |name, usual|
        usual.each_index do |position|
          (BAD + [BIG_POINTS]).each do |bad|
            args = usual.dup
            args[position] = bad
            check_call(make.call, name, args, "#{klass}##{name} with #{describe(bad)} at #{position}")
          end
        end
        object = make.call
        check_call(object, name, usual, "#{klass}##{name}")
        # Copies get a native object of their own; they must work as well.
        # Classes whose copies would share or lose native state (an open
        # file, a texture, a cursor, an optimiser) refuse them.
        if COPIES_REFUSED.include?(klass)
          assert_raises(TypeError) { object.dup }
          assert_raises(TypeError) { object.clone }
          next
        end
        check_call(object.dup, name, usual, "#{klass}##{name} on a copy")
        check_call(object.clone, name, usual, "#{klass}##{name} on a clone")
      end
    end
  end

  def test_point_container_refuses_non_finite_points
    container = KorvuExt::PointContainer.new
    NON_FINITE[:point].each { |bad| assert_nil container.add(1, bad) }
    assert_equal 0, container.end
  end

  # A raise while the arguments are read must not skip the destructors of
  # what was read so far: each case raises at its last element, many times,
  # and the process may not keep what it had read.
  LEAK_CASES = <<~'RUBY'
    rss = -> { File.read("/proc/self/status")[/VmRSS:\s+(\d+)/, 1].to_i / 1024.0 }
    points = Array.new(300_000) { [1.0, 2.0, 3.0] } + [[1, 2, "x"]]
    edges = Array.new(300_000) { [[0, 0, 0], [1, 1, 1], 1] } + [[[0, 0, 0], [1, 1, 1], "x"]]
    flat_edges = Array.new(300_000) { [0, 0, 0, 1, 1, 1] } + [[0, 0, 0, 1, 1, "x"]]
    square = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]]
    loop150 = Array.new(150) { |i| [Math.cos(i * 0.04), Math.sin(i * 0.04), 0.0] }
    long_log = "/" + "d" * 100_000
    cases = {
      fit_plane_to_points: [20, -> { KorvuExt.fit_plane_to_points(points) }],
      create_mesh_sketch: [20, -> { KorvuExt.create_mesh(square, [], points, 0.1, nil, nil, nil) }],
      create_mesh_edges: [20, -> { KorvuExt.create_mesh(square, edges, [], 0.1, nil, nil, nil) }],
      create_mesh_log: [5000, -> { KorvuExt.create_mesh(loop150, [], [], 0.1, nil, nil, :log) }],
      resample_mesh_edges: [20, -> { KorvuExt.resample_mesh(square, [], edges, 0.1, nil) }],
      sample_edge_on_contour: [20, -> {
        KorvuExt.sample_edge_on_contour([0, 0, 0], [1, 0, 0], [2, 0, 0], [3, 0, 0], true, true, points)
      }],
      triangulate_face: [10_000, -> { KorvuExt.triangulate_face(loop150, nil, [0, 0, "x"]) }],
      fit_bezier_to_points: [1000, -> { KorvuExt.fit_bezier_to_points([[1, 2, "x"]], long_log) }],
      get_map_quality_ex: [20, -> { KorvuExt.get_map_quality_ex(points, 8, 8) }],
      uv_map_build_edges: [20, -> { KorvuExt::UVMap.new.build(square, [], flat_edges, 8, 8) }],
      uv_map_draw_face: [20, -> {
        KorvuExt::UVMap.new.tap { |m| m.create_texture(8, 8) }
                   .draw_material_face([points[0, 90_000] + [[0, 0, "x"]]], [points], [points], [1, 2, 3, 1.0])
      }]
    }
    cases.each do |name, (count, call)|
      GC.start
      before = rss.call
      count.times do
        call.call
        abort "#{name} did not raise"
      rescue TypeError
      end
      GC.start
      puts "#{name} #{(rss.call - before).round}"
    end
  RUBY

  # Counts and sizes that do not fit 32 bits: the interpreter's own
  # conversion would raise RangeError; the call answers its failure value.
  UNFIT_COUNTS = [2**32, 2**63, -(2**40), 1e10, Float::NAN, Float::INFINITY, -Float::INFINITY].freeze

  # The texture's bytes as saved, to show that nothing was drawn.
  def texture_bytes(map)
    path = File.join(@dir, "texture.png")
    map.save_texture(path)
    File.binread(path)
  end

  # Every function that takes a size or count: name => [call, a count it
  # takes, its failure value]; the usual count answers something else, so
  # the row reaches the count.
  def count_rows
    plane = [[0.5, 0.5, 0, 0, 0, 1, 0, 0, 1]]
    edges = [[0, 0, 0, 1, 0, 0]]
    pairs = [[0, 0, 0, 0, 0, 0], [1, 0, 0, 1, 0, 0], [1, 1, 0, 1, 1, 0]]
    uv_pairs = SQUARE.flat_map { |p| [p, [p[0] * 0.5, p[1] * 0.25, 0]] }
    textured = -> { KorvuExt::UVMap.new.tap { |m| m.create_texture(8, 8) } }
    blank = texture_bytes(textured.call)
    optimiser = KorvuExt::CurveOptimization
    {
      split_edge_on_line: [->(n) { KorvuExt.split_edge_on_line([0, 0, 0], [1, 0, 0], n) }, 4, nil],
      split_edge_on_surface: [->(n) { KorvuExt.split_edge_on_surface([0, 0, 0], [1, 0, 0], [0, 0, 1], [0, 0, 1], n) },
                              4, nil],
      split_edge_on_contour: [->(n) { KorvuExt.split_edge_on_contour([-1, 0, 0], [0, 0, 0], [1, 0, 0], [2, 0.3, 0],
                                                                    true, true, n) }, 4, nil],
      # Headless, the question answers 0 whatever the count.
      ask_bezier_number_of_vertices: [->(n) { KorvuExt.ask_bezier_number_of_vertices(n) }, nil, 0],
      get_map_quality_ex_width: [->(n) { KorvuExt.get_map_quality_ex(uv_pairs, n, 64) }, 64, 0.0],
      get_map_quality_ex_height: [->(n) { KorvuExt.get_map_quality_ex(uv_pairs, 64, n) }, 64, 0.0],
      create_texture_width: [->(n) { KorvuExt::UVMap.new.create_texture(n, 8) }, 8, false],
      create_texture_height: [->(n) { KorvuExt::UVMap.new.create_texture(8, n) }, 8, false],
      build: [->(n) { KorvuExt::UVMap.new.build(SQUARE, plane, edges, 64, n) }, 64, false],
      build_planar: [->(n) { KorvuExt::UVMap.new.build_planar(SQUARE, plane, edges, n, 64, [0, 0, 1, 0], nil) }, 64,
                     false],
      build_flatten_transform: [->(n) { KorvuExt::UVMap.new.build_flatten_transform(pairs, edges, n, 64) }, 64, false],
      # Answers the map either way; a count that does not fit draws nothing.
      draw_checkerboard: [->(n) { m = textured.call; m.draw_checkerboard(n).equal?(m) && texture_bytes(m) == blank },
                          2, true],
      set_current_camera: [->(n) { optimiser.new.set_current_camera(OPTIMISER_FRAME, 1.5, n, 480) }, 640, nil],
      add_vertex_with_camera: [->(n) { optimiser.new.add_vertex_with_camera(9, [1, 2, 3], [0, 0, 1], OPTIMISER_FRAME,
                                                                             1.5, 640, n) }, 480, nil]
    }
  end

  # The answer of call for count, or the RangeError it raised.
  def answer_for(call, count)
    call.call(count)
  rescue RangeError => e
    e
  end

  # Of every row, the calls with one of counts that do not answer the row's
  # failure value.
  def answers_other_than_failure(counts)
    count_rows.flat_map do |name, (call, _usual, failure)|
      counts.filter_map do |count|
        answer = answer_for(call, count)
        "#{name} with #{count}: #{answer.inspect}" unless answer.eql?(failure)
      end
    end
  end

  def test_counts_that_do_not_fit_answer_the_failure_value
    usual_failing = count_rows.filter_map do |name, (call, usual, failure)|
      "#{name} with #{usual} failed" if usual && call.call(usual).eql?(failure)
    end
    assert_empty usual_failing + answers_other_than_failure(UNFIT_COUNTS)
  end

  # A negative size or count is one out of range (as 2**32 is, above), not
  # one near four billion: the old module built maps of width -1, gave a
  # quality of 256.0 for it where 2**32 gives 0.0, and took cameras of that
  # size.
  def test_negative_counts_answer_as_one_beyond_32_bits
    assert_empty answers_other_than_failure([-1, -5, -2**31, -1.5])
  end

  def test_a_raise_while_reading_keeps_no_memory
    skip "needs /proc" unless File.exist?("/proc/self/status")
    # The sanitizer's quarantine would hold on to freed memory too.
    options = [ENV["ASAN_OPTIONS"], "quarantine_size_mb=0"].compact.join(":")
    out, err, status = Dir.chdir(@saved_dir) { run_ruby(LEAK_CASES, "ASAN_OPTIONS" => options) }
    assert status.success?, err
    growth = out.lines.to_h { |line| name, mb = line.split; [name.to_sym, mb.to_i] }
    assert_equal 11, growth.size, out
    assert_empty growth.select { |_, mb| mb >= 60 }, "megabytes kept"
  end

  # A standard output that raises when asked whether it can flush: the
  # capture leaves it alone and keeps nothing of the log path it read.
  ODD_STDOUT = <<~'RUBY'
    class OddStream < IO
      def respond_to?(name, *) = name == :flush ? raise(TypeError, "no answer") : super
    end
    rss = -> { File.read("/proc/self/status")[/VmRSS:\s+(\d+)/, 1].to_i / 1024.0 }
    long_log = "/" + "d" * 100_000
    $stdout = OddStream.new(1)
    GC.start
    before = rss.call
    2000.times do
      KorvuExt.capture_outputs(long_log, false)
    rescue TypeError
    end
    GC.start
    $stderr.puts((rss.call - before).round)
  RUBY

  def test_a_stream_that_raises_while_flushing_keeps_no_memory
    skip "needs /proc" unless File.exist?("/proc/self/status")
    options = [ENV["ASAN_OPTIONS"], "quarantine_size_mb=0"].compact.join(":")
    _out, err, status = Dir.chdir(@saved_dir) { run_ruby(ODD_STDOUT, "ASAN_OPTIONS" => options) }
    assert status.success?, err
    assert_match(/\A-?\d+\n\z/, err)
    assert_operator err.to_i, :<, 60, "megabytes kept"
  end
end
