// Fixed store of identified 3D points that the plug-in fills and hands, as
// one object, to the moulder and terrain-map transforms. It never grows:
// the contents limit is 1500 points, one slot more takes a 1501st point so
// that the plug-in can tell afterwards (is_limit_exceeded) that it tried to
// add too many; further adds are ignored.
#pragma once

#include <cstdint>

class PointContainer {
 public:
  struct Point {
    uint32_t id;
    double x, y, z;
  };

  static constexpr uint32_t kLimit = 1500;
  static constexpr uint32_t kSlots = kLimit + 1;

  // Stores a point in the next slot; ignored when every slot is in use.
  void add(uint32_t id, double x, double y, double z) {
    if (count > kLimit) return;
    points[count] = Point{id, x, y, z};
    ++count;
  }

  // True once a point beyond the limit has been stored.
  bool is_limit_exceeded() const { return count > kLimit; }

  // The point at `index`, or null when the index is not below the count.
  const Point* get(uint32_t index) const { return index < count ? &points[index] : nullptr; }

  void clear() { count = 0; }

  Point points[kSlots] = {};
  uint32_t count = 0;  // slots in use, 0 to kSlots
};
