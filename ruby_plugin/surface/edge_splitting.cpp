// Stateless edge splitting and contour sampling of the surface builder: the
// plug-in hands over two end points (and normals or neighbouring contour
// points) and gets back where the inner points of the edge belong.
#include "surface/edge_splitting.h"

#include <algorithm>
#include <cmath>

#include "surface/mesh_builder.h"

namespace edge_splitting {

namespace {

Point scaled(const Point& p, int exponent) {
  return Point(std::ldexp(p.x, exponent), std::ldexp(p.y, exponent), std::ldexp(p.z, exponent));
}

}  // namespace

void append_chord_points(const Point& s, const Point& e, uint32_t pieces, std::vector<Point>& out) {
  if (pieces < 2) return;
  const double length = vesk::norm(e - s);
  if (!(length > 0.0) || !std::isfinite(length)) {
    // Distinct finite ends whose distance overflows (near the largest
    // double) or whose squared distance underflows (subnormal differences):
    // measured again after an exact power-of-two scaling towards 1.
    if (!vesk::is_finite(s) || !vesk::is_finite(e) || s == e) return;
    const double largest = std::max({std::fabs(s.x), std::fabs(s.y), std::fabs(s.z), std::fabs(e.x),
                                     std::fabs(e.y), std::fabs(e.z)});
    int exponent = 0;
    std::frexp(largest, &exponent);
    const Point a = scaled(s, -exponent);
    const Point b = scaled(e, -exponent);
    // Kept inside the box of the ends, so that scaling back cannot overflow.
    auto between = [](double v, double p, double q) {
      return std::min(std::max(v, std::min(p, q)), std::max(p, q));
    };
    for (uint32_t i = 1; i < pieces; ++i) {
      const double f = double(i) / pieces;
      const Point q = a + f * (b - a);
      const Point kept(between(q.x, a.x, b.x), between(q.y, a.y, b.y), between(q.z, a.z, b.z));
      out.push_back(scaled(kept, exponent));
    }
    return;
  }
  const Point d = (e - s) / length;
  const double step = length / pieces;
  // i * step rather than a running sum: the last point must not drift.
  for (uint32_t i = 1; i < pieces; ++i) out.push_back(s + (i * step) * d);
}

namespace {

// A normal of squared length 0.001 or less says nothing about the surface.
bool usable_normal(const Point& n) { return n * n > 0.001; }

// q dropped onto the plane through p with normal n; q itself when n is not
// usable.
Point onto_tangent_plane(const Point& q, const Point& p, const Point& n, bool usable) {
  if (!usable) return q;
  return q - (((q - p) * n) / (n * n)) * n;
}

Point blend(const Point& q, const Point& s, const Point& e, const Point& start_normal, bool start_usable,
            const Point& end_normal, bool end_usable) {
  const Point p0 = onto_tangent_plane(q, s, start_normal, start_usable);
  const Point p1 = onto_tangent_plane(q, e, end_normal, end_usable);
  const double ds = vesk::norm(q - s);
  const double de = vesk::norm(q - e);
  // Only chord points are blended, which lie strictly between the ends.
  if (!(ds + de > 0.0)) return q;
  const Point b = (de * p1 + ds * p0) / (ds + de);
  return 0.45 * q + 0.55 * b;
}

double largest_magnitude(const Point& p) { return std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}); }

int binary_exponent(double v) {
  int exponent = 0;
  std::frexp(v, &exponent);
  return exponent;
}

}  // namespace

Point surface_blend(const Point& q, const Point& s, const Point& e, const Point& start_normal,
                    const Point& end_normal) {
  const bool start_usable = usable_normal(start_normal);
  const bool end_usable = usable_normal(end_normal);
  // Exactly q, not q blended with itself (which may differ in the last bit).
  if (!start_usable && !end_usable) return q;
  const Point placed = blend(q, s, e, start_normal, start_usable, end_normal, end_usable);
  if (vesk::is_finite(placed)) return placed;
  // Positions or normals near the largest double overflow the products: the
  // same blend in a frame scaled by powers of two (exact; a normal's length
  // does not matter once it is known to be usable), q when even that fails.
  const int k = binary_exponent(std::max({largest_magnitude(q), largest_magnitude(s), largest_magnitude(e)}));
  const Point n0 = scaled(start_normal, -binary_exponent(largest_magnitude(start_normal)));
  const Point n1 = scaled(end_normal, -binary_exponent(largest_magnitude(end_normal)));
  const Point again =
      scaled(blend(scaled(q, -k), scaled(s, -k), scaled(e, -k), n0, start_usable, n1, end_usable), k);
  return vesk::is_finite(again) ? again : q;
}

ContourModel ContourModel::through_four(const Point& previous, const Point& s, const Point& e,
                                        const Point& next) {
  ContourModel model;
  BezierSamples samples;
  samples.push_back(previous);
  samples.push_back(s);
  samples.push_back(e);
  samples.push_back(next);
  double error = 0.0;
  if (Bezier3D::fit_to_points(model.bezier_, samples, error, nullptr)) model.kind_ = Kind::kBezier;
  return model;
}

ContourModel ContourModel::through_three(const Point& p0, const Point& p1, const Point& p2) {
  ContourModel model;
  if (model.circle_.fit(p0, p1, p2)) model.kind_ = Kind::kCircle;
  return model;
}

Point ContourModel::place(const Point& q) const {
  switch (kind_) {
    case Kind::kBezier:
      return Bezier3D::value(bezier_, Bezier3D::find_t(bezier_, q));
    case Kind::kCircle:
      return circle_.place_on_circle(q);
    case Kind::kStraight:
      break;
  }
  return q;
}

}  // namespace edge_splitting

namespace {

using edge_splitting::ContourModel;
using Point = MeshBuilder::Point;

// The contour model chosen by which neighbours are given.
ContourModel contour_model(const Point& previous, const Point& start, const Point& end, const Point& next,
                           bool has_previous, bool has_next) {
  if (has_previous && has_next) return ContourModel::through_four(previous, start, end, next);
  if (has_next) return ContourModel::through_three(start, end, next);
  if (has_previous) return ContourModel::through_three(previous, start, end);
  return ContourModel();
}

// The checks every split makes before it appends anything: a count within
// the split's cap (a negative one read as unsigned, so far above it), two
// distinct finite ends.
bool split_accepted(const Point& start, const Point& end, int32_t count, uint32_t max_pieces) {
  if (uint32_t(count) > max_pieces) return false;
  if (!vesk::is_finite(start) || !vesk::is_finite(end)) return false;
  return start != end;
}

template <typename Place>
void split_with(const Point& start, const Point& end, int32_t count, std::vector<Point>& chord,
                std::vector<Point>& placed, Place place) {
  std::vector<Point> inner;
  edge_splitting::append_chord_points(start, end, uint32_t(count), inner);
  chord.reserve(chord.size() + inner.size() + 2);
  placed.reserve(placed.size() + inner.size() + 2);
  chord.push_back(start);
  placed.push_back(start);
  for (const Point& q : inner) {
    chord.push_back(q);
    placed.push_back(place(q));
  }
  chord.push_back(end);
  placed.push_back(end);
}

}  // namespace

bool MeshBuilder::split_edge_on_line(const Point& start, const Point& end, std::vector<Point>& chord,
                                     std::vector<Point>& placed, int32_t count) {
  if (!split_accepted(start, end, count, edge_splitting::kMaxPieces)) return false;
  split_with(start, end, count, chord, placed, [](const Point& q) { return q; });
  return true;
}

bool MeshBuilder::split_edge_on_surface(const Point& start, const Point& end, const Point& start_normal,
                                        const Point& end_normal, std::vector<Point>& chord,
                                        std::vector<Point>& placed, int32_t count) {
  if (!split_accepted(start, end, count, edge_splitting::kMaxPieces)) return false;
  if (!vesk::is_finite(start_normal) || !vesk::is_finite(end_normal)) return false;
  split_with(start, end, count, chord, placed, [&](const Point& q) {
    return edge_splitting::surface_blend(q, start, end, start_normal, end_normal);
  });
  return true;
}

bool MeshBuilder::split_edge_on_contour(const Point& previous, const Point& start, const Point& end,
                                        const Point& next, bool has_previous, bool has_next,
                                        std::vector<Point>& chord, std::vector<Point>& placed,
                                        int32_t count) {
  if (!split_accepted(start, end, count, edge_splitting::kMaxContourPieces)) return false;
  const ContourModel model = contour_model(previous, start, end, next, has_previous, has_next);
  split_with(start, end, count, chord, placed, [&](const Point& q) { return model.place(q); });
  return true;
}

void MeshBuilder::sample_edge_on_contour(const Point& previous, const Point& start, const Point& end,
                                         const Point& next, bool has_previous, bool has_next,
                                         const std::vector<Point>& points, std::vector<Point>& out) {
  const ContourModel model = contour_model(previous, start, end, next, has_previous, has_next);
  out.resize(points.size());
  for (size_t i = 0; i < points.size(); ++i) out[i] = model.place(points[i]);
}
