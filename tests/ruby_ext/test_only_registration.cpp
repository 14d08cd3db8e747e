// Entry of the test-only extension: the unregistered resampling functions
// and form-cutting entry of KorvuExt under a module of their own, and the
// functions and the optimiser class that the twin rebinding touches, with the
// rebinding itself.
#include <ruby.h>

#include "bezier_functions.h"
#include "curve_optimization.h"
#include "mesh_functions.h"
#include "optimiser/projected_curve_optimization.h"
#include "offscreen_view.h"
#include "resample_functions.h"
#include "sanitizer_raise_hook.h"
#include "transport_functions.h"
#include "twin_methods.h"
#include "view_locks.h"

namespace korvu_ext {
VALUE korvu_module = Qnil;
}  // namespace korvu_ext

using namespace korvu_ext;

namespace {

VALUE test_rebind_twin_methods(VALUE self) {
  rebind_twin_methods(self);
  return self;
}

bool refuse_every_allocation(std::size_t) { return true; }

// While on, every matrix the optimisers of this extension ask for is refused,
// as when memory runs out.
VALUE test_refuse_optimiser_matrices(VALUE self, VALUE on) {
  ProjectedCurveOptimization::refuse_allocation = RTEST(on) ? refuse_every_allocation : nullptr;
  return self;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void Init_KorvuExtTestOnly() {
  VALUE m = rb_define_module("KorvuExtTestOnly");
  korvu_module = m;
  rb_gc_register_mark_object(m);
  rb_define_module_function(m, "xxx_resample_mesh", korvu_xxx_resample_mesh, 5);
  rb_define_module_function(m, "xxx_resample_surface", korvu_xxx_resample_surface, 5);
  rb_define_module_function(m, "cut_form", korvu_cut_form, 5);
  register_offscreen_view(m);

  // What the twin rebinding removes and binds again, as KorvuExt binds it.
  init_optimizer();
  rb_define_module_function(m, "create_mesh", korvu_create_mesh, 7);
  rb_define_module_function(m, "resample_mesh", korvu_resample_mesh, 5);
  rb_define_module_function(m, "fit_bezier_to_points", korvu_fit_bezier_to_points, 2);
  rb_define_module_function(m, "map_points_to_bezier", korvu_map_points_to_bezier, 2);
  rb_define_module_function(m, "get_lock_from_camera", korvu_get_lock_from_camera, 2);
  rb_define_module_function(m, "get_projection_line_from_lock", korvu_get_projection_line_from_lock, 2);
  rb_define_module_function(m, "form_cutting", korvu_form_cutting, 5);
  rb_define_module_function(m, "rebind_twin_methods", test_rebind_twin_methods, 0);
  rb_define_module_function(m, "refuse_optimiser_matrices", test_refuse_optimiser_matrices, 1);
  install_sanitizer_raise_hook(m);
}
