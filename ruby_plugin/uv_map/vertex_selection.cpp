// Selection of a few well-spread corners of a polygon or a point list.
#include <algorithm>
#include <cmath>

#include "uv_map/korvu_uv_map.h"

namespace {

using Vector3 = KorvuUVMap::Vector3;

// e must have unit length: d * e is then the distance along the line, and Pythagoras leaves the
// rest. With d = (3, 4, 0) and e = (1, 0, 0) the result is 25 - 9 = 16.
double squared_line_distance(const Vector3& p, const Vector3& a, const Vector3& e) {
  const Vector3 d = p - a;
  const double along = d * e;
  const double squared = d * d - along * along;
  // Rounding can push the difference just below zero for a point on the line, and a later square
  // root would then be NaN.
  return squared < 0.0 ? 0.0 : squared;
}

// Index of the point farthest from the line through a along e; the first on ties.
uint32_t farthest_from_line(const std::vector<Vector3>& points, const Vector3& a, const Vector3& e,
                            double* distance_squared) {
  // Starting below zero lets the first point win even at distance 0; an empty list gives index 0
  // and distance -1.
  double largest = -1.0;
  uint32_t best = 0;
  for (uint32_t i = 0; i < points.size(); ++i) {
    const double d = squared_line_distance(points[i], a, e);
    if (d > largest) {
      largest = d;
      best = i;
    }
  }
  if (distance_squared) *distance_squared = largest;
  return best;
}

}  // namespace

void KorvuUVMap::select_best_vertices(const std::vector<Vector3>& points, std::vector<uint32_t>& indices) {
  indices.clear();
  const uint32_t n = uint32_t(points.size());
  double longest = -1.0;
  uint32_t a = 0, b = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // The modulo adds the closing edge from the last point back to the first.
    const Vector3 d = points[(i + 1) % n] - points[i];
    if (d * d > longest) {
      longest = d * d;
      a = i;
      b = (i + 1) % n;
    }
  }
  const double length = n ? std::sqrt(longest) : 0.0;
  // The negated test also rejects NaN; indices then stays empty.
  if (n == 0 || !(length >= 1e-5)) return;
  indices = {a, b};
  double third_distance = 0.0;
  const uint32_t c = farthest_from_line(points, points[a], (points[b] - points[a]) / length, &third_distance);
  // Measured against the longest edge, so scale does not matter: with an edge of 10, the third
  // corner must lie more than 0.01 off its line.
  if (std::sqrt(third_distance) / length > 0.001) {
    indices.push_back(c);
    // The fourth corner lies farthest from all three sides of the triangle.
    const Vector3 lines[3][2] = {{points[a], uv_map::normalized(points[b] - points[a])},
                                 {points[b], uv_map::normalized(points[c] - points[b])},
                                 {points[c], uv_map::normalized(points[a] - points[c])}};
    // For the square (0,0), (1,0), (1,1), (0,1), corners 0, 1 and 2 are already chosen and score
    // about 0. Point 3 is closest to the diagonal, at squared distance 0.5, and wins.
    double largest = -1.0;
    uint32_t fourth = 0;
    for (uint32_t i = 0; i < n; ++i) {
      double nearest = HUGE_VAL;
      for (const auto& line : lines) nearest = std::fmin(nearest, squared_line_distance(points[i], line[0], line[1]));
      if (nearest > largest) {
        largest = nearest;
        fourth = i;
      }
    }
    if (std::sqrt(largest) / length > 0.005) indices.push_back(fourth);
  }
  std::sort(indices.begin(), indices.end());
}

void KorvuUVMap::select_convex_hull_vertices(const std::vector<Vector3>& points, std::vector<uint32_t>& indices) {
  indices.clear();
  if (points.empty()) return;
  uint32_t low[3] = {0, 0, 0}, high[3] = {0, 0, 0};
  auto coordinate = [&points](uint32_t i, int axis) {
    return axis == 0 ? points[i].x : axis == 1 ? points[i].y : points[i].z;
  };
  for (uint32_t i = 1; i < points.size(); ++i)
    for (int axis = 0; axis < 3; ++axis) {
      if (coordinate(i, axis) < coordinate(low[axis], axis)) low[axis] = i;
      if (coordinate(i, axis) > coordinate(high[axis], axis)) high[axis] = i;
    }
  double extent[3];
  for (int axis = 0; axis < 3; ++axis) extent[axis] = coordinate(high[axis], axis) - coordinate(low[axis], axis);
  int axis = -1;
  // Ties favour x, then y; when all points coincide no extent is positive and indices stays empty.
  if (extent[0] >= extent[1] && extent[0] >= extent[2] && extent[0] > 0)
    axis = 0;
  else if (extent[1] >= extent[0] && extent[1] >= extent[2] && extent[1] > 0)
    axis = 1;
  else if (extent[2] >= extent[0] && extent[2] >= extent[1] && extent[2] > 0)
    axis = 2;
  if (axis < 0) return;
  indices = {low[axis], high[axis]};
  const Vector3 e = uv_map::normalized(points[high[axis]] - points[low[axis]]);
  // No minimum distance applies here, so collinear points can repeat an index: two distinct points
  // can give 0, 0, 1.
  indices.push_back(farthest_from_line(points, points[low[axis]], e, nullptr));
  std::sort(indices.begin(), indices.end());
}
