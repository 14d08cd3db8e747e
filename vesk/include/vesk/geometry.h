// Plain geometric values passed by value everywhere: 2D and 3D points and
// vectors, sizes and axis-aligned rectangles. No heap storage, no virtuals.
#pragma once

#include <cmath>

namespace vesk {

// Component-wise arithmetic on small value types templated on their number type, with free
// functions for length, scaling and cross product. Default construction zeroes the components, and
// nothing here checks ranges. Scaling and division work in double and convert back to T, so an
// integer T drops the fraction, while lengths stay in double. A rectangle is built from two 2D
// points, and its extents are their differences.
template <typename T>
struct Coordinate2D {
  T x{};
  T y{};

  Coordinate2D() = default;
  Coordinate2D(T x_, T y_) : x(x_), y(y_) {}

  Coordinate2D operator+(const Coordinate2D& o) const { return {x + o.x, y + o.y}; }
  Coordinate2D operator-(const Coordinate2D& o) const { return {x - o.x, y - o.y}; }
  bool operator==(const Coordinate2D& o) const { return x == o.x && y == o.y; }
  bool operator!=(const Coordinate2D& o) const { return !(*this == o); }
};

template <typename T>
struct Coordinate3D {
  T x{};
  T y{};
  T z{};

  Coordinate3D() = default;
  Coordinate3D(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}

  // The T() casts are needed for types narrower than int: their sums promote to int, which braces
  // refuse to narrow.
  Coordinate3D operator+(const Coordinate3D& o) const { return {T(x + o.x), T(y + o.y), T(z + o.z)}; }
  Coordinate3D operator-(const Coordinate3D& o) const { return {T(x - o.x), T(y - o.y), T(z - o.z)}; }
  Coordinate3D& operator+=(const Coordinate3D& o) { x += o.x; y += o.y; z += o.z; return *this; }
  Coordinate3D& operator-=(const Coordinate3D& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
  // With T = int, 7 / 2.0 gives 3.5 and is stored as 3. For integer T, d must not be zero, since
  // the infinite or NaN quotient has no integer value.
  Coordinate3D operator/(double d) const { return {T(x / d), T(y / d), T(z / d)}; }
  Coordinate3D& operator/=(double d) { x = T(x / d); y = T(y / d); z = T(z / d); return *this; }
  Coordinate3D& operator*=(double s) { x = T(x * s); y = T(y * s); z = T(z * s); return *this; }
  // Dot product of two vectors.
  T operator*(const Coordinate3D& o) const { return x * o.x + y * o.y + z * o.z; }
  // Exact comparison without tolerance; a NaN component makes a vector unequal even to itself.
  bool operator==(const Coordinate3D& o) const { return x == o.x && y == o.y && z == o.z; }
  bool operator!=(const Coordinate3D& o) const { return !(*this == o); }
};

// The scalar goes on the left; v * s does not compile.
template <typename T>
Coordinate3D<T> operator*(double s, const Coordinate3D<T>& v) {
  return {T(s * v.x), T(s * v.y), T(s * v.z)};
}

// Order matters, as swapping a and b flips the sign: (1,0,0) with (0,1,0) gives (0,0,1).
template <typename T>
Coordinate3D<T> cross(const Coordinate3D<T>& a, const Coordinate3D<T>& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

template <typename T>
double norm(const Coordinate3D<T>& v) {
  // Widening before multiplying keeps large int components from overflowing: 50000 squared exceeds
  // a 32-bit int.
  return std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
}

template <typename T>
double norm(const Coordinate2D<T>& v) {
  return std::sqrt(double(v.x) * v.x + double(v.y) * v.y);
}

template <typename T>
bool is_finite(const Coordinate3D<T>& v) {
  return std::isfinite(double(v.x)) && std::isfinite(double(v.y)) && std::isfinite(double(v.z));
}

template <typename T>
struct Size {
  T width{};
  T height{};

  Size() = default;
  Size(T w, T h) : width(w), height(h) {}
  bool operator==(const Size& o) const { return width == o.width && height == o.height; }
};

// Walks run from p0 inclusive to p1 exclusive on both axes.
template <typename T>
struct Rectangle2D {
  Coordinate2D<T> p0;
  Coordinate2D<T> p1;

  Rectangle2D() = default;
  // The corners are not sorted, so a signed T gives a negative width when b lies left of a.
  Rectangle2D(Coordinate2D<T> a, Coordinate2D<T> b) : p0(a), p1(b) {}

  // No +1, because p1 is exclusive: x from 10 to 14 covers 10..13, width 4.
  T width() const { return p1.x - p0.x; }
  T height() const { return p1.y - p0.y; }
};

}  // namespace vesk
