// Pieces shared by the edge splitting of the surface builder (the stateless
// split and sample operations and the subdivision of a mesh's edges before
// resampling): the chord points of an edge, the blend that places a chord
// point on a surface given by end normals, and the contour models that place
// it on a curve through neighbouring contour points.
#pragma once

#include <cstdint>
#include <vector>

#include "bezier/bezier3d.h"
#include "surface/circle_fit.h"
#include "vesk/geometry.h"

namespace edge_splitting {

using Point = vesk::Coordinate3D<double>;

// The most pieces one edge is cut into along its line or a surface (a few
// tenths of a second at the cap), and by the resampling's subdivision;
// asking for more is refused rather than attempted.
constexpr uint32_t kMaxPieces = 1000000;
// The most pieces of a split along a contour. Placing a point on a curved
// contour costs tens of microseconds, a hundred times a point on a line or
// a surface, so this cap matches the points a contour is sampled at.
constexpr uint32_t kMaxContourPieces = 10000;

// Appends S + d * (i * step), i = 1 .. pieces - 1, with d the unit direction
// from s to e and step = |e - s| / pieces. Nothing for fewer than two pieces
// or for coincident ends.
void append_chord_points(const Point& s, const Point& e, uint32_t pieces, std::vector<Point>& out);

// Where chord point q belongs on the surface given by the normals at s and e
// (any length; one of squared length 0.001 or less says nothing): q moved
// 55% of the way to the distance-weighted blend of its projections onto the
// two end tangent planes.
Point surface_blend(const Point& q, const Point& s, const Point& e, const Point& start_normal,
                    const Point& end_normal);

// The curve a contour follows near one edge: a cubic through four contour
// points, a circle through three, or the straight edge.
class ContourModel {
 public:
  // The straight model: every point maps to itself.
  ContourModel() = default;

  // A cubic fitted to previous, s, e, next; the straight model when the fit
  // fails.
  static ContourModel through_four(const Point& previous, const Point& s, const Point& e,
                                   const Point& next);
  // The circle through three points; the straight model when it fails.
  static ContourModel through_three(const Point& p0, const Point& p1, const Point& p2);

  bool is_straight() const { return kind_ == Kind::kStraight; }
  Point place(const Point& q) const;

 private:
  enum class Kind { kStraight, kBezier, kCircle };
  Kind kind_ = Kind::kStraight;
  BezierPolygon bezier_;
  CircleFit circle_;
};

}  // namespace edge_splitting
