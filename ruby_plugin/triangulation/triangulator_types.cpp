// Output triangle keys and the empty bounding box.
#include "triangulation/triangulator_types.h"

#include <utility>
#include <cstdint>
#include <limits>

namespace Triangulator2D {

triangle::triangle(vertex* a, vertex* b, vertex* c) : corners{{a, b, c}}, key{{a, b, c}} {
  // Three compare-exchanges sort three keys.
  if (address_less(key[1], key[0])) std::swap(key[0], key[1]);
  if (address_less(key[2], key[1])) std::swap(key[1], key[2]);
  if (address_less(key[1], key[0])) std::swap(key[0], key[1]);
}

void reset_bounding_box(Rectangle2D<double>& rectangle) {
  const double largest = std::numeric_limits<double>::max();
  rectangle.min_x = largest;
  rectangle.min_y = largest;
  rectangle.max_x = -largest;
  rectangle.max_y = -largest;
}

}  // namespace Triangulator2D
