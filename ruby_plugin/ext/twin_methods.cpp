// Rebinding of the twin entry points; see twin_methods.h.
#include "twin_methods.h"

#include "bezier_functions.h"
#include "curve_optimization.h"
#include "mesh_functions.h"
#include "transport_functions.h"
#include "view_locks.h"

namespace korvu_ext {

namespace {

// Removes a method when it is defined, so that defining it again draws no
// redefinition warning.
void remove_if_defined(VALUE klass, const char* name) {
  const ID id = rb_intern(name);
  // The lookup also finds inherited methods, but removal acts on klass itself and raises NameError
  // when the method is not its own, so pass only names that klass defines directly.
  if (rb_method_boundp(klass, id, 0) || rb_method_boundp(klass, id, 1)) rb_remove_method_id(klass, id);
}

// rb_define_module_function makes two methods, a public one on the module's singleton class and a
// private instance one for including classes, so both must go.
void remove_module_function(VALUE module, const char* name) {
  remove_if_defined(rb_singleton_class(module), name);
  remove_if_defined(module, name);
}

}  // namespace

void rebind_twin_methods(VALUE module) {
  const VALUE optimizer = curve_optimization_class();
  // Without the optimizer class, get_vertex is skipped and the module functions are still rebound.
  if (!NIL_P(optimizer)) remove_if_defined(optimizer, "get_vertex");
  // Each name removed here needs a definition below, or it stays missing from the module.
  for (const char* name : {"create_mesh", "resample_mesh", "fit_bezier_to_points", "map_points_to_bezier",
                           "get_lock_from_camera", "get_projection_line_from_lock", "form_cutting"})
    remove_module_function(module, name);
  if (!NIL_P(optimizer)) rb_define_method(optimizer, "get_vertex", opt_get_vertex, 1);
  rb_define_module_function(module, "create_mesh", korvu_create_surface, 7);
  rb_define_module_function(module, "resample_mesh", korvu_resample_surface, 5);
  rb_define_module_function(module, "fit_bezier_to_points", korvu_fit_curve_to_points, 2);
  rb_define_module_function(module, "map_points_to_bezier", korvu_map_points_to_curve, 2);
  rb_define_module_function(module, "get_lock_from_camera", korvu_get_camera_lock, 2);
  remove_module_function(module, "get_lock_origin");
  remove_module_function(module, "set_lock_origin");
  rb_define_module_function(module, "get_lock_origin", korvu_get_lock_origin, 1);
  rb_define_module_function(module, "set_lock_origin", korvu_set_lock_origin, 2);
  rb_define_module_function(module, "get_projection_line_from_lock", korvu_get_lock_projection_line, 2);
  // The count excludes self: korvu_cut_form takes six VALUEs, hence 5. It shares form_cutting_impl
  // with korvu_form_cutting, so answers are the same.
  rb_define_module_function(module, "form_cutting", korvu_cut_form, 5);
}

}  // namespace korvu_ext
