// Output triangle keys, their order, and the empty bounding box.
#include "triangulation/triangulator_types.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace Triangulator2D {

namespace {

bool address_less(const vertex* a, const vertex* b) {
  return reinterpret_cast<std::uintptr_t>(a) < reinterpret_cast<std::uintptr_t>(b);
}

}  // namespace

triangle::triangle(vertex* a, vertex* b, vertex* c) : corners{{a, b, c}}, key{{a, b, c}} {
  std::sort(key.begin(), key.end(), address_less);
}

bool compare_triangles::operator()(const triangle& a, const triangle& b) const {
  return std::lexicographical_compare(a.key.begin(), a.key.end(), b.key.begin(), b.key.end(), address_less);
}

void reset_bounding_box(Rectangle2D<double>& rectangle) {
  const double largest = std::numeric_limits<double>::max();
  rectangle.min_x = largest;
  rectangle.min_y = largest;
  rectangle.max_x = -largest;
  rectangle.max_y = -largest;
}

}  // namespace Triangulator2D
