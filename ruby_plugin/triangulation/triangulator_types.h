// The records that travel through the constrained Delaunay triangulator: its
// vertex (shared by polygons, mesh and output), the caller's constraint edge,
// the output triangle and the triangulator's own bounding rectangle.
#pragma once

#include <array>
#include <cstdint>

namespace Triangulator2D {

// One vertex. `data` belongs to the caller and is never looked through, except
// that the mesh points it at the caller's record on its private copies.
// `index` is -1 on everything the triangulator makes; callers number vertices
// in it after a run.
struct vertex {
  double x = -1.0;
  double y = -1.0;
  void* data = nullptr;
  std::int32_t index = -1;

  vertex() = default;
  vertex(double x_, double y_, void* data_ = nullptr, std::int32_t index_ = -1)
      : x(x_), y(y_), data(data_), index(index_) {}
};

// A constraint edge in the caller's coordinates. Consecutive edges of one
// curve share `curve_id` (-1: no curve). Its end points must coincide with
// pushed vertices for the edge to appear in the mesh.
struct Edge {
  double x1 = 0.0;
  double y1 = 0.0;
  double x2 = 0.0;
  double y2 = 0.0;
  std::int32_t curve_id = -1;

  Edge() = default;
  Edge(double x1_, double y1_, double x2_, double y2_, std::int32_t curve_id_ = -1)
      : x1(x1_), y1(y1_), x2(x2_), y2(y2_), curve_id(curve_id_) {}
};

// One output triangle: `corners` counterclockwise, `key` the same three
// pointers sorted by address so that rotations of one triangle compare equal.
struct triangle {
  std::array<vertex*, 3> corners{{nullptr, nullptr, nullptr}};
  std::array<vertex*, 3> key{{nullptr, nullptr, nullptr}};

  triangle() = default;
  triangle(vertex* a, vertex* b, vertex* c);
};

// Addresses compared as unsigned numbers.
inline bool address_less(const vertex* a, const vertex* b) {
  return reinterpret_cast<std::uintptr_t>(a) < reinterpret_cast<std::uintptr_t>(b);
}

// Lexicographic order of `key`. Inline: every extraction sorts with it.
struct compare_triangles {
  bool operator()(const triangle& a, const triangle& b) const {
    for (int i = 0; i < 3; ++i) {
      if (a.key[i] != b.key[i]) return address_less(a.key[i], b.key[i]);
    }
    return false;
  }
};

// The triangulator's own rectangle (not vesk::Rectangle2D).
template <typename T>
struct Rectangle2D {
  T min_x{};
  T min_y{};
  T max_x{};
  T max_y{};
};

// Minima to the largest finite double and maxima to its negative, so that the
// first point taken in sets all four.
void reset_bounding_box(Rectangle2D<double>& rectangle);

}  // namespace Triangulator2D
