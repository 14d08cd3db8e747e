// Ruby classes KorvuExt::InternalCurveOptimization (the wrapper of one
// native curve network optimiser) and KorvuExt::CurveOptimization (the class
// the plug-in uses, which keeps its optimiser in "@internal_optimizer").
#pragma once

#include <ruby.h>

namespace korvu_ext {

// Defines both classes and the methods of CurveOptimization under the module.
void init_optimizer();

// CurveOptimization#get_vertex(id): [x, y, z] of the node, or nil when the id
// is unknown or the node is fixed. Bound only by rebind_twin_methods.
VALUE opt_get_vertex(VALUE self, VALUE id);

// The class CurveOptimization once init_optimizer has run, else nil.
VALUE curve_optimization_class();

}  // namespace korvu_ext
