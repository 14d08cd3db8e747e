// The constrained Delaunay triangulator on arbitrary input: boundaries,
// holes, free points and constraint edges on a small integer lattice (so that
// duplicates, collinear runs, vertices on edges and crossing constraints are
// common), with now and then a raw double (not a number, huge, tiny). Every
// run must finish, and every triangle must point at pushed vertices.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <vector>

#include "triangulation/constrained_delaunay.h"

namespace {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Mostly lattice values in [-8, 8); a marker byte brings a raw double.
  double coordinate() {
    const uint8_t b = byte();
    if (b == 0xFF && size_ - at_ >= sizeof(double)) {
      double raw;
      std::memcpy(&raw, data_ + at_, sizeof raw);
      at_ += sizeof raw;
      return raw;
    }
    return static_cast<double>(b % 16) - 8.0 + ((b & 0x10) ? 0.5 : 0.0);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  ConstrainedDelaunay::Polygon boundary;
  const int outer = 3 + in.byte() % 40;
  for (int i = 0; i < outer; ++i) boundary.push_back({in.coordinate(), in.coordinate()});
  std::list<ConstrainedDelaunay::Polygon> holes;
  const int hole_count = in.byte() % 4;
  for (int h = 0; h < hole_count; ++h) {
    holes.emplace_back();
    const int n = 3 + in.byte() % 8;
    for (int i = 0; i < n; ++i) holes.back().push_back({in.coordinate(), in.coordinate()});
  }
  std::vector<Triangulator2D::vertex> points;
  const int point_count = in.byte() % 64;
  for (int i = 0; i < point_count; ++i) points.push_back({in.coordinate(), in.coordinate()});
  std::vector<Triangulator2D::Edge> edges;
  while (!in.empty() && edges.size() < 64) {
    edges.push_back({in.coordinate(), in.coordinate(), in.coordinate(), in.coordinate(), in.byte() % 3 - 1});
  }
  const int divisions = in.byte() % 12;
  ConstrainedDelaunay cd;
  cd.tessellate(boundary, holes, points, edges, divisions, divisions % 2 == 0, 1.0);
  for (const Triangulator2D::triangle& t : cd.triangles) {
    for (const Triangulator2D::vertex* v : t.corners) {
      if (v < cd.vertices.data() || v >= cd.vertices.data() + cd.vertices.size()) std::abort();
    }
  }
  return 0;
}
