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
    set_curve_smoothness_threshold: 1,
    get_map_quality_ex: 3, select_best_uvmap_vertices: 1, select_convex_hull_vertices: 1,
    select_best_texture_map: 1,
    get_create_mesh_surface_type: 0
  }.freeze

  def test_defines_exactly_the_built_functions_with_their_arities
    defined = KorvuExt.singleton_methods.to_h { |name| [name, KorvuExt.method(name).arity] }
    assert_equal FUNCTIONS, defined.sort_by { |name, _| FUNCTIONS.keys.index(name) || -1 }.to_h
  end

  def test_classes
    assert_equal %i[ImageMatcher KorvuOptions KorvuOutputFile PointContainer UVMap],
                 KorvuExt.constants.sort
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
