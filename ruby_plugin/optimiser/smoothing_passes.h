// Face-normal measures around a node, used by the node search of the passes.
#pragma once

#include "optimiser/curve_network.h"

namespace Local {

// The mean of the unit normals unit((c - a) x (b - a)) of the node's faces,
// not rescaled; NaN for a node without faces.
Point3 get_vertex_normal_mean(const LinePoint3D& node);

// The face's unit normal dotted with the direction.
double get_face_normal_cost(const FaceBase3D& face, const Point3& direction);

}  // namespace Local
