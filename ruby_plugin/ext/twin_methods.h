// The rebinding of the module's twin entry points. The module carries a
// second entry point for several of its functions; rebind_twin_methods
// (which the module itself never calls) removes the first bindings and binds
// the names to the second entry points instead, adding the view-lock origin
// functions on the way.
#pragma once

#include <ruby.h>

namespace korvu_ext {

// Rebinds, under `module`: CurveOptimization#get_vertex, create_mesh,
// resample_mesh, fit_bezier_to_points, map_points_to_bezier,
// get_lock_from_camera, get_lock_origin, set_lock_origin,
// get_projection_line_from_lock and form_cutting. Each rebound name behaves
// as before.
void rebind_twin_methods(VALUE module);

}  // namespace korvu_ext
