// Triangulated surface patches spanned by four sampled boundary polylines,
// built into a mirror through its own building protocol.
#pragma once

#include <vector>

#include "mirror/korvu_sk_mesh.h"

// A segment of the patch's unit parameter square.
struct LineSegmentInternal {
  vesk::Coordinate2D<double> p0;
  vesk::Coordinate2D<double> p1;
};

// Joins the inner samples of two opposite sides (parameters pa of the first,
// pb of the opposite side, which runs the other way around the square) by
// segments across the square, matching the shorter side's samples from both
// ends of the longer one; first is true for the sides along x (0 and 2), ca
// and cb their fixed coordinates. Marks the samples used in ua and ub.
void build_quad_segments(bool first, std::vector<double>& pa, std::vector<bool>& ua, const std::vector<double>& pb,
                         std::vector<bool>& ub, std::vector<LineSegmentInternal>& segments, double ca, double cb);

// The line through p and q as (a, b, c) of a x + b y + c = 0, unit (a, b)
// unless p and q coincide.
vesk::Coordinate3D<double> get_normalized_line_equation(const vesk::Coordinate2D<double>& p,
                                                        const vesk::Coordinate2D<double>& q);

// The crossing of two lines; not finite for parallel ones.
vesk::Coordinate2D<double> get_intersection(const vesk::Coordinate3D<double>& l1, const vesk::Coordinate3D<double>& l2);
