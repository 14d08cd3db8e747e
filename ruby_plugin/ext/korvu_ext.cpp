// The extension entry: Init_KorvuExt defines the module KorvuExt, its module
// functions and its classes, in one readable block. The small functions that
// need no unit of their own live here too.
#include <ctime>
#include <cstdlib>

#include "bezier_functions.h"
#include "curve_optimization.h"
#include "dialog_functions.h"
#include "host_functions.h"
#include "image_matcher.h"
#include "mesh_functions.h"
#include "moulder_transform_class.h"
#include "options_functions.h"
#include "output_file.h"
#include "output_functions.h"
#include "point_container_class.h"
#include "ruby_values.h"
#include "sanitizer_raise_hook.h"
#include "sk_maps.h"
#include "sk_mesh.h"
#include "split_functions.h"
#include "terrain_field_class.h"
#include "transport_functions.h"
#include "update_functions.h"
#include "uv_map.h"
#include "vesk/rnd.h"
#include "view_locks.h"

namespace korvu_ext {

VALUE korvu_module = Qnil;

namespace {

#if defined(__APPLE__)
constexpr bool kBuiltForMac = true;
#else
constexpr bool kBuiltForMac = false;
#endif
#if defined(_WIN32)
constexpr bool kBuiltForWindows = true;
#else
constexpr bool kBuiltForWindows = false;
#endif

/*
 * call-seq:
 *   KorvuExt.is_mac -> true or false
 *
 * True when the module was built for macOS; false in this Linux build.
 */
VALUE korvu_is_mac(VALUE) { return kBuiltForMac ? Qtrue : Qfalse; }

/*
 * call-seq:
 *   KorvuExt.is_win -> true or false
 *
 * True when the module was built for Windows; false in this Linux build.
 */
VALUE korvu_is_win(VALUE) { return kBuiltForWindows ? Qtrue : Qfalse; }

/*
 * call-seq:
 *   KorvuExt.get_vendor_name -> String
 *
 * The vendor's name, "Korvu", as a new UTF-8 String.
 */
VALUE korvu_get_vendor_name(VALUE) { return make_utf8_string("Korvu"); }

/*
 * call-seq:
 *   KorvuExt.get_patent_info -> String
 *
 * The patent notice the plug-in shows in its About box, as a new UTF-8
 * String of two lines separated by CR LF.
 */
VALUE korvu_get_patent_info(VALUE) {
  return make_utf8_string("KorvuExt surface modelling extension.\r\nPatent notices: none.");
}

// Seeds the C library generator that the randomised geometry steps draw from;
// the shared KISS generator is not touched.
/*
 * call-seq:
 *   KorvuExt.set_rng_seed(seed) -> KorvuExt
 *
 * Seeds the generator that the randomised steps of the surface builder draw
 * from, so that two identical calls after the same seed give
 * identical results. +seed+ is an Integer read as an unsigned 32-bit value
 * (a negative one wraps); anything else raises TypeError or RangeError. The
 * curve ids of new_bezier_curve_id are not affected.
 */
VALUE korvu_set_rng_seed(VALUE self, VALUE seed) {
  std::srand(read_uint(seed));
  return self;
}

// Reseeds the shared generator from the clock (the words t, 2t, ..., 6t).
void reseed_shared_generator() {
  const uint32_t t = static_cast<uint32_t>(std::time(nullptr));
  vesk::Rnd::global() = vesk::Rnd(t);
}

}  // namespace
}  // namespace korvu_ext

using namespace korvu_ext;

extern "C" __attribute__((visibility("default"))) void Init_KorvuExt() {
  reseed_shared_generator();

  /*
   * The modelling tools of the plug-in, loaded with <tt>require "KorvuExt"</tt>:
   * smooth surfaces from boundary curves (create_mesh and its kin), the mesh
   * mirror SkMesh with its element handles and maps, UV maps and texture
   * painting (UVMap), the curve network optimiser (CurveOptimization), point
   * moulding and terrain mapping (MoulderTransform, TerrainField,
   * TerrainMapTransform, PointContainer), image matching, Bezier curve
   * helpers, view locks, edge splitting, console capture, preferences and
   * host files.
   *
   * Conventions shared by every function: a point is an Array of three
   * numbers <tt>[x, y, z]</tt> in model units; arguments are read in full
   * before anything happens, and malformed or non-finite geometry makes a
   * call answer its failure value (nil, false or -1) instead of raising. The
   * interpreter's own TypeError is raised where a number or String is read
   * from a value of another class. The guide (docs/guide.md) shows each job
   * with a runnable example.
   */
  VALUE m = rb_define_module("KorvuExt");
  korvu_module = m;
  rb_gc_register_mark_object(m);

  rb_define_module_function(m, "is_mac", korvu_is_mac, 0);
  rb_define_module_function(m, "is_win", korvu_is_win, 0);
  rb_define_module_function(m, "set_plugin_folder_name", korvu_set_plugin_folder_name, 1);  // in host_functions.cpp

  // Curve network optimiser classes.
  init_optimizer();

  // Mesh building.
  rb_define_module_function(m, "create_mesh", korvu_create_mesh, 7);  // in mesh_functions.cpp
  rb_define_module_function(m, "resample_mesh", korvu_resample_mesh, 5);  // in mesh_functions.cpp
  rb_define_module_function(m, "triangulate_face", korvu_triangulate_face, 3);  // in mesh_functions.cpp
  rb_define_module_function(m, "triangulate_plane", korvu_triangulate_plane, 3);  // in mesh_functions.cpp
  rb_define_module_function(m, "fit_plane_to_points", korvu_fit_plane_to_points, 1);  // in mesh_functions.cpp

  // Bezier curves.
  rb_define_module_function(m, "fit_bezier_to_points", korvu_fit_bezier_to_points, 2);  // in bezier_functions.cpp
  rb_define_module_function(m, "bezier_sample_limit_exceeded", korvu_bezier_sample_limit_exceeded, 0);  // in bezier_functions.cpp
  rb_define_module_function(m, "get_bezier_motion_weights", korvu_get_bezier_motion_weights, 3);  // in bezier_functions.cpp
  rb_define_module_function(m, "map_points_to_bezier", korvu_map_points_to_bezier, 2);  // in bezier_functions.cpp
  rb_define_module_function(m, "ask_bezier_number_of_vertices", korvu_ask_bezier_number_of_vertices, 1);  // in dialog_functions.cpp
  rb_define_module_function(m, "find_bezier_t", korvu_find_bezier_t, 2);  // in bezier_functions.cpp
  rb_define_module_function(m, "initialize_bezier_curve_id_generator",
                            korvu_initialize_bezier_curve_id_generator, 0);  // in bezier_functions.cpp
  rb_define_module_function(m, "new_bezier_curve_id", korvu_new_bezier_curve_id, 0);  // in bezier_functions.cpp

  // View locks.
  rb_define_module_function(m, "get_lock_from_camera", korvu_get_lock_from_camera, 2);  // in view_locks.cpp
  rb_define_module_function(m, "get_projection_line_from_lock", korvu_get_projection_line_from_lock, 2);  // in view_locks.cpp
  rb_define_module_function(m, "are_locks_equivalent", korvu_are_locks_equivalent, 2);  // in view_locks.cpp

  // Form cutting.
  rb_define_module_function(m, "form_cutting", korvu_form_cutting, 5);  // in transport_functions.cpp

  // Edge splitting and sampling.
  rb_define_module_function(m, "sample_edge_on_contour", korvu_sample_edge_on_contour, 7);  // in split_functions.cpp
  rb_define_module_function(m, "split_edge_on_contour", korvu_split_edge_on_contour, 7);  // in split_functions.cpp
  rb_define_module_function(m, "split_edge_on_surface", korvu_split_edge_on_surface, 5);  // in split_functions.cpp
  rb_define_module_function(m, "split_edge_on_line", korvu_split_edge_on_line, 3);  // in split_functions.cpp

  // Host services.
  rb_define_module_function(m, "get_plugin_version", get_plugin_version, 0);  // in host_functions.cpp
  rb_define_module_function(m, "get_vendor_name", korvu_get_vendor_name, 0);
  rb_define_module_function(m, "get_patent_info", korvu_get_patent_info, 0);
  rb_define_module_function(m, "show_splash_screen", show_splash_screen, 2);  // in dialog_functions.cpp

  // Console capture.
  rb_define_module_function(m, "capture_outputs", korvu_capture_outputs, 2);  // in output_functions.cpp
  rb_define_module_function(m, "release_outputs", korvu_release_outputs, 0);  // in output_functions.cpp

  // Preferences.
  rb_define_module_function(m, "get_language", korvu_get_language, 0);  // in host_functions.cpp
  rb_define_module_function(m, "set_language", korvu_set_language, 1);  // in host_functions.cpp
  rb_define_module_function(m, "get_cross_section_edit_method", korvu_get_cross_section_edit_method, 0);  // in host_functions.cpp
  rb_define_module_function(m, "set_cross_section_edit_method", korvu_set_cross_section_edit_method, 1);  // in host_functions.cpp
  rb_define_module_function(m, "get_use_groups", korvu_get_use_groups, 0);  // in host_functions.cpp
  rb_define_module_function(m, "set_use_groups", korvu_set_use_groups, 1);  // in host_functions.cpp
  rb_define_module_function(m, "get_split_upsample_boundary", korvu_get_split_upsample_boundary, 0);  // in host_functions.cpp
  rb_define_module_function(m, "set_split_upsample_boundary", korvu_set_split_upsample_boundary, 1);  // in host_functions.cpp
  rb_define_module_function(m, "get_direct_access_to_korvu_commands",
                            korvu_get_direct_access_to_korvu_commands, 0);  // in host_functions.cpp
  rb_define_module_function(m, "set_direct_access_to_korvu_commands",
                            korvu_set_direct_access_to_korvu_commands, 1);  // in host_functions.cpp

  // Files and folders.
  rb_define_module_function(m, "compare_files", compare_files, 2);  // in host_functions.cpp
  rb_define_module_function(m, "copy_file", copy_file, 2);  // in host_functions.cpp
  rb_define_module_function(m, "browse_for_folder", browse_for_folder_internal, 1);  // in host_functions.cpp
  rb_define_module_function(m, "copy_image_to_temporary_folder",
                            copy_image_to_temporary_folder_internal, 1);  // in host_functions.cpp
  rb_define_module_function(m, "get_temp_file_name", get_temp_file_name_wrap, 2);  // in host_functions.cpp
  rb_define_module_function(m, "delete_file", delete_file_internal, 1);  // in host_functions.cpp

  rb_define_module_function(m, "set_rng_seed", korvu_set_rng_seed, 1);

  // Cursor and update check.
  rb_define_module_function(m, "set_cursor", korvu_set_cursor, 1);  // in host_functions.cpp
  rb_define_module_function(m, "get_updates", get_updates, 1);  // in update_functions.cpp

  // Curve smoothness. Defined once: defining it again with the same function
  // would change nothing but draw a redefinition warning.
  rb_define_module_function(m, "set_curve_smoothness_threshold",
                            mesh_builder_set_curve_smoothness_threshold, 1);  // in mesh_functions.cpp

  // Photo geometry.
  rb_define_module_function(m, "get_transport_transformation", korvu_get_transport_transformation, 4);  // in transport_functions.cpp

  // Class registrations, in their fixed order.
  register_korvu_sk_mesh(m);
  register_korvu_image_matcher(m);
  register_korvu_sk_vertex_map(m);
  register_korvu_sk_edge_map(m);
  register_korvu_uv_map(m);
  register_korvu_output_file(m);
  register_korvu_options(m);
  register_create_mesh_options(m);
  register_korvu_moulder_transform(m);
  register_korvu_terrain_field(m);
  register_korvu_terrain_map_transform(m);
  register_korvu_point_container(m);

  install_sanitizer_raise_hook(m);
}
