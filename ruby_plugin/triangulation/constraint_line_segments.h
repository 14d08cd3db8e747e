// Line segments with normalised line equations, their proper-intersection
// test, and the registry of constraint and polygon segments that the repair
// passes look mesh edges up in. Works in the mesh's normalised coordinates:
// the registry's grid covers 0 <= x, y < 1.1.
#pragma once

#include <cstdint>
#include <vector>

#include "vesk/geometry.h"

namespace QuadEdgeMesh {

// One registered segment: line a*x + b*y + c = 0 with (a, b) the unit normal
// on the right of p0 -> p1. `id` is -1 for polygon edges, else the caller's
// curve id.
struct LineSegment {
  double a = 0.0;
  double b = 0.0;
  double c = 0.0;
  vesk::Coordinate2D<double> p0;
  vesk::Coordinate2D<double> p1;
  std::int32_t id = -1;

  LineSegment() = default;
  // End points and id with the line equation filled in.
  LineSegment(const vesk::Coordinate2D<double>& p, const vesk::Coordinate2D<double>& q, std::int32_t id_);
};

// (a, b, c) of the line through p and q, scaled to a unit normal when p != q.
vesk::Coordinate3D<double> get_normalized_line_equation(const vesk::Coordinate2D<double>& p,
                                                        const vesk::Coordinate2D<double>& q);

// Proper intersection: segments sharing an end point or lying on parallel
// lines never intersect; touching at an interior point of either counts.
bool intersect(const LineSegment& s1, const LineSegment& s2);

// Registry of directed segments on a 20 x 20 grid of cells over the square
// 0 <= x, y < 1.1. A segment belongs to the 7 x 7 cells around each of its end
// points, and a look-up by the first end point consults that one cell: the
// answer is the latest registered segment with the same four end-point keys
// that belongs to the cell. Cells are not stored as lists: membership follows
// from a segment's end points, and an index by keys finds the candidates.
class ConstraintLineSegments {
 public:
  std::vector<LineSegment> segments;
  std::int32_t columns = 20;
  std::int32_t rows = 20;
  double cell_width = 55.0;
  double cell_height = 55.0;
  double resolution = 1000.0;

  // An empty registry with room for `expected_segments`.
  explicit ConstraintLineSegments(std::size_t expected_segments = 0);
  ConstraintLineSegments(const ConstraintLineSegments&) = delete;
  ConstraintLineSegments& operator=(const ConstraintLineSegments&) = delete;

  // Registers s unless the cell of s.p0 already holds the same directed
  // segment (equal keys); then the registered one takes s's id only if its
  // own id is negative. A segment whose end points are off the grid is still
  // registered (intersection tests see it) but cannot be found.
  void insert(const LineSegment& s);

  // Index of the registered segment p0 -> p1 (this direction), or -1.
  std::int32_t find_ex(const vesk::Coordinate2D<double>& p0, const vesk::Coordinate2D<double>& p1) const;

  // Whether p has the keys of an end point of some registered segment. When
  // it does not, find_ex finds nothing that starts or ends at p: a cheap
  // first test for mesh edges, most of which end at no segment.
  bool has_end_point(const vesk::Coordinate2D<double>& p) const;

  // Whether find_ex finds p0 -> p1 or p1 -> p0, with has_end_point as the
  // first test of both ends; each coordinate's key is worked out once.
  bool joins(const vesk::Coordinate2D<double>& p0, const vesk::Coordinate2D<double>& p1) const;

  // True when some registered segment properly intersects s (any order of
  // testing gives the same answer; a bucket grid keeps it from scanning all).
  bool intersects_any(const LineSegment& s) const;
  // The same for the segment p0 -> p1.
  bool intersects_any(const vesk::Coordinate2D<double>& p0, const vesk::Coordinate2D<double>& p1) const;

  // Key of a coordinate: times 1e6, truncated toward zero. A value beyond
  // the 64-bit range (or not a number) gets one sentinel key instead of
  // reaching the conversion; the mesh never hands such values in.
  static std::int64_t key(double v);

 private:
  struct Keys {
    std::int64_t v[4];
    bool operator==(const Keys& o) const {
      return v[0] == o.v[0] && v[1] == o.v[1] && v[2] == o.v[2] && v[3] == o.v[3];
    }
  };
  struct KeysHash {
    std::size_t operator()(const Keys& k) const;
  };

  static Keys keys_of(const vesk::Coordinate2D<double>& p0, const vesk::Coordinate2D<double>& p1);
  // Row and column of p when that cell is inside the grid.
  bool cell_of(const vesk::Coordinate2D<double>& p, std::int32_t& row, std::int32_t& column) const;
  // Row and column of p (possibly outside the grid) when a cell within 3 of
  // it is inside.
  bool block_centre(const vesk::Coordinate2D<double>& p, std::int32_t& row, std::int32_t& column) const;
  bool in_block(const vesk::Coordinate2D<double>& p, std::int32_t row, std::int32_t column) const;
  std::int32_t find_in_cell(std::int32_t row, std::int32_t column, const Keys& keys) const;
  // The latest registered segment with these keys, or -1.
  std::int32_t latest_with(const Keys& keys) const;
  // Makes segment `index` (the newest) the latest with its keys.
  void file_keys(std::int32_t index);

  // Segments by keys without a node per entry: an open-addressed table of
  // the latest segment per distinct keys (-1: empty slot), and per segment
  // its keys and the one registered before it with the same keys (-1: none).
  std::vector<std::int32_t> latest_;
  std::vector<Keys> keys_;
  std::vector<std::int32_t> earlier_;
  std::size_t distinct_ = 0;

  // The keys of every registered end point, open-addressed (at most half
  // full), with a flag per slot.
  std::vector<std::int64_t> end_keys_;
  std::vector<std::uint8_t> end_used_;
  std::size_t end_count_ = 0;
  void add_end_point(const vesk::Coordinate2D<double>& p);
  bool has_end_keys(std::int64_t kx, std::int64_t ky) const;
  static std::size_t end_slot(std::int64_t kx, std::int64_t ky, std::size_t mask);

  // Bucket grid for intersects_any, built on first use after a change.
  struct Buckets {
    bool built = false;
    double origin_x = 0, origin_y = 0, cell = 1, margin = 0;
    std::int32_t size = 0;
    std::vector<std::vector<std::int32_t>> cells;
    std::vector<std::int32_t> everywhere;  // not finite or far away: always tested
    std::vector<std::uint32_t> stamp;
    std::uint32_t round = 0;
    std::size_t built_count = 0;
  };
  mutable Buckets buckets_;
  void build_buckets() const;
  // Files a newly registered segment into a built grid, or marks the grid
  // for building anew when it does not fit.
  void append_to_buckets(std::size_t index);
  template <typename F>
  void for_each_bucket(const LineSegment& s, F&& f) const;
};

}  // namespace QuadEdgeMesh
