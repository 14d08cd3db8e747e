require_relative "test_helper"

class ModuleTest < Minitest::Test
  include KorvuTestHelper

  def test_loads_without_warning
    _out, err, status = run_ruby("")
    assert status.success?
    assert_equal "", err
  end

  # Every module function built so far, with its arity, in the order the
  # module defines them.
  FUNCTIONS = {
    is_mac: 0, is_win: 0, set_plugin_folder_name: 1,
    create_mesh: 7, resample_mesh: 5, triangulate_face: 3, triangulate_plane: 3,
    fit_plane_to_points: 1,
    fit_bezier_to_points: 2, bezier_sample_limit_exceeded: 0, get_bezier_motion_weights: 3,
    map_points_to_bezier: 2, ask_bezier_number_of_vertices: 1, find_bezier_t: 2,
    initialize_bezier_curve_id_generator: 0, new_bezier_curve_id: 0,
    get_lock_from_camera: 2, get_projection_line_from_lock: 2, are_locks_equivalent: 2,
    form_cutting: 5,
    sample_edge_on_contour: 7, split_edge_on_contour: 7, split_edge_on_surface: 5,
    split_edge_on_line: 3,
    get_plugin_version: 0, get_vendor_name: 0, get_patent_info: 0, show_splash_screen: 2,
    capture_outputs: 2, release_outputs: 0,
    get_language: 0, set_language: 1,
    get_cross_section_edit_method: 0, set_cross_section_edit_method: 1,
    get_use_groups: 0, set_use_groups: 1,
    get_split_upsample_boundary: 0, set_split_upsample_boundary: 1,
    get_direct_access_to_korvu_commands: 0, set_direct_access_to_korvu_commands: 1,
    compare_files: 2, copy_file: 2, browse_for_folder: 1, copy_image_to_temporary_folder: 1,
    get_temp_file_name: 2, delete_file: 1, set_rng_seed: 1, set_cursor: 1, get_updates: 1,
    set_curve_smoothness_threshold: 1, get_transport_transformation: 4,
    get_map_quality_ex: 3, select_best_uvmap_vertices: 1, select_convex_hull_vertices: 1,
    select_best_texture_map: 1,
    get_create_mesh_surface_type: 0,
    set_reduction_parameters: 0, set_max_reduction_normal_difference: 1,
    set_max_reduction_position_difference_percentage: 1, get_max_reduction_face_rotation_angle: 0,
    get_max_reduction_normal_difference: 0, get_max_reduction_position_difference_percentage: 0,
    create_quad_mesh: 4
  }.freeze

  def test_defines_exactly_the_built_functions_with_their_arities
    defined = KorvuExt.singleton_methods.to_h { |name| [name, KorvuExt.method(name).arity] }
    assert_equal FUNCTIONS, defined.sort_by { |name, _| FUNCTIONS.keys.index(name) || -1 }.to_h
  end

  def test_classes
    assert_equal %i[CurveOptimization ImageMatcher InternalCurveOptimization KorvuOptions KorvuOutputFile
                    MoulderTransform PointContainer SkEdgeMap SkMesh SkMeshEdge SkMeshFace SkMeshVertex SkVertexMap
                    TerrainField TerrainMapTransform UVMap],
                 KorvuExt.constants.sort
  end

  # The mirror's classes: every public method in registration order, with
  # its arity.
  HANDLE_METHODS = { set_value: 2, is_valid: 0, entity_id: 0 }.freeze
  MIRROR_METHODS = {
    "SkMesh" => {
      begin_create: 0, end_create: 1, clear: 0, get_center_of_mass: 0, translate: 1, orient_triangles: -1,
      reverse_triangles: 0, build_vertex_normals: 0, build_triangle_normals: 0, append_vertex: 1, append_edge: 1,
      append_edge_wo_entity_id: 1, append_loop: 1, append_face: 1, set_face_color: 3, set_face_material: 4,
      set_vertex_is_boundary_fixed: 2, is_vertex_appended: 1, is_edge_appended: 1, is_loop_appended: 1,
      is_face_appended: 1, export_to_vrml: 1, begin_restore: 0, find_vertex: 1, find_edge: 2, end_restore: 0,
      set_vertex_position: 2, draw: 1, get_indexed_face_set: 0, number_of_vertices: 0, number_of_edges: 0,
      number_of_faces: 0, max_vertex_id: 0, max_edge_id: 0, max_face_id: 0, reduce: 0, delete_linear_triangles: 0,
      find_and_replace_vertex: 2
    },
    "SkMeshVertex" => HANDLE_METHODS.merge(
      position: 0, is_fixed: 0, is_locked: 0, is_split: 0, has_target: 0, has_normal: 0, is_boundary_fixed: 0,
      lock_id: 0, page_id: 0, target: 0, normal: 0
    ),
    "SkMeshEdge" => HANDLE_METHODS.merge(
      layer_name: 0, is_smooth: 0, is_soft: 0, is_hidden: 0, is_boundary: 0, is_ghost: 0, curve_id: 0,
      arc_radius: 0, arc_center: 0, faces: 0, is_boundary_fixed: 0
    ),
    "SkMeshFace" => HANDLE_METHODS.merge(
      normal: 0, is_boundary_fixed: 0, center_of_mass: 1, layer_name: 0, material_name: 1, texture_positions: 1,
      outer_loop_positions: 0
    ),
    "SkVertexMap" => {
      size: 0, first: 0, next: 0, find: 1, find_vid: 1, assign_vids: 0, clear_vids: 0, current_vertex: 0,
      current_coord: 0, current_vid: 0, current_lid: 0, set_vid: 2, insert: 1, clear: 0
    },
    "SkEdgeMap" => {
      size: 0, first: 0, next: 0, find: 1, current_edge: 0, current_index: 0, insert: 1, clear: 0
    },
    "InternalCurveOptimization" => {},
    "CurveOptimization" => {
      clear_images: 0, add_image: 4, number_of_images: 0, update_image_offsets: 0, set_vivudire_file: 1,
      get_vivudire_file: 0, add_camera: 3, set_current_page: 2, set_current_camera: 4, current_page: 0,
      clear_vertices: 0, add_vertex: 2, add_vertex_outside: 2, add_vertex_with_constraint: 4,
      add_vertex_with_camera: 7, do_not_optimize_vertex: 1, get_vertex: 1, end_optimization: 0, clear_lines: 0,
      add_line: 3, add_curve: 5, add_curve_with_constraint: 7, get_curve_controls: 1, clear_faces: 0, add_face: 4,
      number_of_faces: 0, number_of_nodes: 0, modify_edge: 4, set_image_matching_stiffness: 1,
      get_image_matching_stiffness: 0, set_ultra_smoothing_state: 1, get_ultra_smoothing_state: 0,
      set_optimize_vertices_max_movement: 1, set_optimize_controls_max_movement_ratio: 1,
      set_optimize_nodes_max_movement: 1, set_optimize_nodes_edge_step: 1,
      set_optimize_nodes_fix_boundary_vertices: 1, get_optimize_nodes_fix_boundary_vertices: 0,
      optimize_vertices: 0, optimize_controls: 0, optimize_nodes_image_matching: 0, optimize_nodes_smoothing: 0,
      optimize_nodes_with_redistribution: 0, optimize_nodes_freely: 0, estimate_optimization_time: 2,
      optimize_nodes_smoothing_auto: 0, optimize_nodes_freely_auto: 0, optimize_nodes_with_redistribution_auto: 0,
      initialize_image_matching: 0, release_outputs: 0, capture_outputs: 2, set_rng_seed: 1,
      is_vertex_limit_exceeded: 0
    }
  }.freeze

  def test_mirror_classes_define_their_methods_with_their_arities
    MIRROR_METHODS.each do |name, methods|
      klass = KorvuExt.const_get(name)
      defined = klass.public_instance_methods(false).to_h { |m| [m, klass.instance_method(m).arity] }
      assert_equal methods, defined.sort_by { |m, _| methods.keys.index(m) || -1 }.to_h, name
    end
    handles = %w[SkMeshVertex SkMeshEdge SkMeshFace].map { |name| KorvuExt.const_get(name) }
    handles.each { |klass| assert_equal(-1, klass.instance_method(:initialize).arity) }
    assert_equal [0, 0], %i[begin_draw end_draw].map { |m| KorvuExt::SkMesh.method(m).arity }
  end

  # The moulder and terrain classes: every public method in definition
  # order, with its arity.
  DEFORMATION_METHODS = {
    "MoulderTransform" => { create: 4, apply: 6, apply_and_draw: 7, clear: 0 },
    "TerrainField" => { is_limit_exceeded: 0, create: 1, intersect: 1, clear: 0 },
    "TerrainMapTransform" => { create: 1, apply: 6, clear: 0 }
  }.freeze

  def test_deformation_classes_define_their_methods_with_their_arities
    DEFORMATION_METHODS.each do |name, methods|
      klass = KorvuExt.const_get(name)
      defined = klass.public_instance_methods(false).to_h { |m| [m, klass.instance_method(m).arity] }
      assert_equal methods, defined.sort_by { |m, _| methods.keys.index(m) || -1 }.to_h, name
      assert_equal 0, klass.instance_method(:initialize).arity, name
    end
    assert_equal [0, 0], %i[begin_draw end_draw].map { |m| KorvuExt::MoulderTransform.method(m).arity }
    assert_equal %i[begin_draw end_draw], KorvuExt::MoulderTransform.private_instance_methods(false).sort & %i[begin_draw end_draw]
  end

  def test_platform_answers
    refute KorvuExt.is_mac
    refute KorvuExt.is_win
  end

  def test_texts_are_utf8
    [KorvuExt.get_vendor_name, KorvuExt.get_patent_info].each do |text|
      assert_equal Encoding::UTF_8, text.encoding
      refute_empty text
    end
    assert_equal 2, KorvuExt.get_patent_info.split("\r\n").size
  end

  def test_set_rng_seed_returns_module_and_checks_its_argument
    assert_same KorvuExt, KorvuExt.set_rng_seed(42)
    assert_raises(TypeError) { KorvuExt.set_rng_seed("x") }
    assert_raises(RangeError) { KorvuExt.set_rng_seed(2**40) }
  end

  def test_only_the_entry_point_is_exported
    so = File.join($LOAD_PATH.first, "KorvuExt.so")
    symbols = `nm -D --defined-only #{so}`.lines.map { |l| l.split.last }
    assert_equal ["Init_KorvuExt"], symbols
  end
end
