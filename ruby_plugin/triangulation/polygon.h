// A closed polygon of triangulator vertices with a crossing-number inside
// test. Callers build boundaries and holes over a list; the mesh keeps its
// normalised copies over a vector. Orientation is free.
#pragma once

#include <algorithm>
#include <iterator>

#include "triangulation/triangulator_types.h"
#include "vesk/geometry.h"

namespace Triangulator2D {

template <typename C>
class PolygonBase : public C {
 public:
  using C::C;
  PolygonBase() = default;

  // Crossing number over the closed polygon. Horizontal edges never count;
  // points on lower vertices or left edges may count differently from points
  // on upper vertices or right edges. Fewer than two vertices contain nothing.
  bool inside(const vesk::Coordinate2D<double>& t) const {
    if (this->empty()) return false;
    bool odd = false;
    auto p = std::prev(this->end());
    for (auto q = this->begin(); q != this->end(); p = q, ++q) {
      if (t.y > std::min(p->y, q->y) && t.y <= std::max(p->y, q->y) && t.x <= std::max(p->x, q->x) &&
          p->y != q->y) {
        if (p->x == q->x || t.x <= (t.y - p->y) * (q->x - p->x) / (q->y - p->y) + p->x) odd = !odd;
      }
    }
    return odd;
  }
};

}  // namespace Triangulator2D
