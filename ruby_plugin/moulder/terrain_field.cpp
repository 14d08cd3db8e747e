/*
 * Builds a plan grid over a mesh's triangles and uses it to find the surface point at a given x,
 * y. Creation measures the plan, chooses a cell size, then enters each triangle's index into the
 * cells around it and keeps a copy of its corners. A lookup goes through one cell's list and
 * compares each triangle with that copy before using it. The index is shared by the grid, the
 * copies and the mesh's triangle list, so all three must stay in the same order. The mesh is held
 * by pointer and read again at each lookup.
 */
#include "moulder/terrain_field.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <new>

#include "mirror/korvu_sk_mesh.h"
#include "uv_map/texture_raster.h"
#include "vesk/assert.h"

namespace {

void report(bool ok, int line, const char* expression) { ASSERT_AT(ok, "ruby_plugin/TerrainMap", line, expression); }

}  // namespace

// --- PointField -------------------------------------------------------------

template <typename Scalar, typename Value, int Unused>
bool PointField<Scalar, Value, Unused>::reset(Scalar origin_x, Scalar origin_y, Scalar cell_width,
                                              Scalar cell_height, int columns, int rows) {
  heads_.clear();
  nodes_.clear();
  columns_ = rows_ = 0;
  // The negated comparisons refuse NaN as well, and the cell count is multiplied in double because
  // the product of two ints could overflow.
  if (!std::isfinite(origin_x) || !std::isfinite(origin_y) || !(cell_width > 0) || !(cell_height > 0) ||
      !std::isfinite(cell_width) || !std::isfinite(cell_height) || columns <= 0 || rows <= 0 ||
      double(columns) * double(rows) > kMaxCells)
    return false;
  heads_.assign(size_t(columns) * size_t(rows), -1);
  columns_ = columns;
  rows_ = rows;
  cell_width_ = cell_width;
  cell_height_ = cell_height;
  origin_x_ = origin_x;
  origin_y_ = origin_y;
  return true;
}

template <typename Scalar, typename Value, int Unused>
void PointField<Scalar, Value, Unused>::clear_entries() {
  // The heads are indices into nodes_, so both are emptied together. The origin returns to 0 while
  // cell size and counts stay; a reset places the grid anew.
  std::fill(heads_.begin(), heads_.end(), -1);
  nodes_.clear();
  origin_x_ = origin_y_ = 0;
}

template <typename Scalar, typename Value, int Unused>
int PointField<Scalar, Value, Unused>::clamped_index(Scalar offset, Scalar cell, int limit) {
  // The limits are applied in double, as converting a value outside int's range is undefined. With
  // a cell of 2 and a limit of 10, an offset of 7 gives 3, -1 gives 0, -3 gives -1 and 1e12 gives
  // 10.
  const double index = std::trunc(double(offset / cell));
  if (!(index >= -1.0)) return -1;  // NaN too
  if (index > double(limit)) return limit;
  return int(index);
}

template <typename Scalar, typename Value, int Unused>
bool PointField<Scalar, Value, Unused>::cell_of(const Point2& p, int& column, int& row) const {
  const Scalar dx = (p.x - origin_x_) / cell_width_, dy = (p.y - origin_y_) / cell_height_;
  // Truncation toward zero puts the strip just left of (or below) the
  // origin into cell 0, as the grid has always answered.
  if (!(dx > -1.0 && dy > -1.0 && dx < double(columns_) && dy < double(rows_))) return false;
  column = int(std::trunc(dx));
  row = int(std::trunc(dy));
  // Needed for an empty grid: with columns_ = 0, dx = -0.5 passes the range test and truncates to
  // column 0, which does not exist.
  return column < columns_ && row < rows_;
}

template <typename Scalar, typename Value, int Unused>
bool PointField<Scalar, Value, Unused>::insert_triangle(const Point2& a, const Point2& b, const Point2& c,
                                                        const Value& value) {
  int column[3], row[3];
  const Point2* corners[3] = {&a, &b, &c};
  for (int k = 0; k < 3; ++k) {
    column[k] = clamped_index(corners[k]->x - origin_x_, cell_width_, columns_);
    row[k] = clamped_index(corners[k]->y - origin_y_, cell_height_, rows_);
  }
  // Corners in columns 3 to 5 of ten give 2 to 6. A triangle wholly outside is entered in the
  // nearest border cells, so the ranges cross only when the grid has no cells.
  const int c0 = std::max(*std::min_element(column, column + 3) - 1, 0);
  const int c1 = std::min(*std::max_element(column, column + 3) + 1, columns_ - 1);
  const int r0 = std::max(*std::min_element(row, row + 3) - 1, 0);
  const int r1 = std::min(*std::max_element(row, row + 3) + 1, rows_ - 1);
  if (c0 > c1 || r0 > r1) return true;
  const size_t added = size_t(c1 - c0 + 1) * size_t(r1 - r0 + 1);
  // Checked before the first push, so a refusal leaves the lists unchanged. The bound also keeps
  // node indices within int32_t.
  if (nodes_.size() + added > kMaxEntries) return false;
  for (int r = r0; r <= r1; ++r) {
    for (int col = c0; col <= c1; ++col) {
      int32_t& head = heads_[size_t(r) * size_t(columns_) + size_t(col)];
      // The new node takes the old head as its successor and then becomes the head, which puts the
      // newest entry first. Growing nodes_ cannot invalidate the head reference, since that points
      // into heads_.
      nodes_.push_back(Node{value, head});
      head = int32_t(nodes_.size() - 1);
    }
  }
  return true;
}

// The member functions above are defined only in this source file, so another combination of types
// needs its own instantiation here.
template class PointField<double, uint32_t, 100>;

// --- TerrainField -----------------------------------------------------------

bool TerrainField::create(const KorvuSkMesh& mesh) {
  clear();
  mesh_ = &mesh;
  const uint32_t vertex_count = std::min(mesh.vertex_count, KorvuSkMesh::kVertexCapacity);
  double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  for (uint32_t i = 0; i < vertex_count; ++i) {
    const KorvuSkMesh::Vector3& p = mesh.vertices[i].position;
    if (i == 0 || p.x < min_x) min_x = p.x;
    if (i == 0 || p.x > max_x) max_x = p.x;
    if (i == 0 || p.y < min_y) min_y = p.y;
    if (i == 0 || p.y > max_y) max_y = p.y;
  }
  const double width = max_x - min_x, height = max_y - min_y;
  const size_t triangle_count = mesh.triangles.size();
  double n = 2.0 * std::sqrt(double(triangle_count));
  if (n > 1000) n = 1000;
  // Aims at about n * n cells, four per triangle. For 100 triangles on a 50 x 20 plan, n is 20 and
  // s about 1.58, which gives 32 x 13 = 416 cells. No triangles, or a plan without width or
  // height, takes a cell size of 1.
  double s = std::sqrt(width * height) / n;
  if (n == 0 || s == 0) s = 1;

  std::cout << " triangles.size()= " << triangle_count << " bound.width() * bound.height()= " << width * height
            << "\n n= " << n << " bound.width()= " << width << " bs= " << s << std::endl;

  // A very elongated plan would want a cell count that grows with its
  // proportions: the cells grow instead.
  double columns = std::trunc(width / s + 1), rows = std::trunc(1 + height / s);
  // A plan 1e7 long with no height starts at s = 1 with 10000001 columns and ends at s = 4 with
  // 2500001.
  while (std::isfinite(s) && columns * rows > decltype(field_)::kMaxCells) {
    s *= 2;
    columns = std::trunc(width / s + 1);
    rows = std::trunc(1 + height / s);
  }
  if (!std::isfinite(width) || !std::isfinite(height) ||
      !field_.reset(min_x, min_y, s, s, int(std::fmin(columns, 1e9)), int(std::fmin(rows, 1e9)))) {
    // Leaves one empty cell and keeps mesh_, so later lookups answer false without raising the
    // assertion.
    field_.reset(0, 0, 1, 1, 1, 1);
    return false;
  }
  std::cout << " field.width()= " << field_.columns() << " field.height()= " << field_.rows() << std::endl;

  built_.reserve(triangle_count);
  uint32_t index = 0;
  for (const KorvuSkMesh::Triangle& t : mesh.triangles) {
    BuiltTriangle built;
    built.readable = true;
    built.valid = t.valid;
    vesk::Coordinate2D<double> corner[3];
    for (int k = 0; k < 3; ++k) {
      built.readable = built.readable && t.vertices[k] < vertex_count;
      // A vertex index out of range reads slot 0 instead. The triangle is still stored, to keep
      // the indices in step, but readable is false and unchanged will refuse it.
      const uint32_t v = t.vertices[k] < vertex_count ? t.vertices[k] : 0;
      built.corners[k] = mesh.vertices[v].position;
      corner[k] = vesk::Coordinate2D<double>(mesh.vertices[v].position.x, mesh.vertices[v].position.y);
    }
    if (!field_.insert_triangle(corner[0], corner[1], corner[2], index)) {
      clear_entries_and_triangles();
      return false;
    }
    built_.push_back(built);
    ++index;
  }
  return n > 0;
}

bool TerrainField::unchanged(uint32_t index, const Point*& a, const Point*& b, const Point*& c) const {
  const KorvuSkMesh& mesh = *mesh_;
  if (index >= built_.size() || index >= mesh.triangles.size()) return false;
  const BuiltTriangle& built = built_[index];
  const KorvuSkMesh::Triangle& t = mesh.triangles[index];
  const uint32_t vertex_count = std::min(mesh.vertex_count, KorvuSkMesh::kVertexCapacity);
  if (!built.readable || built.valid != t.valid) return false;
  const Point* now[3];
  for (int k = 0; k < 3; ++k) {
    if (t.vertices[k] >= vertex_count) return false;
    now[k] = &mesh.vertices[t.vertices[k]].position;
  }
  // Bit for bit, so that a corner that was NaN still counts as itself.
  auto same = [](const Point& p, const Point& q) {
    // Each coordinate is compared by its bytes, so 0.0 and -0.0 count as different.
    return std::memcmp(&p.x, &q.x, sizeof p.x) == 0 && std::memcmp(&p.y, &q.y, sizeof p.y) == 0 &&
           std::memcmp(&p.z, &q.z, sizeof p.z) == 0;
  };
  // Each stored corner may be used once: C, B, A matches A, B, C, but A, A, B does not, because
  // the second A finds no partner.
  bool matched[3] = {false, false, false};
  for (const Point* p : now) {
    int k = 0;
    while (k < 3 && (matched[k] || !same(*p, built.corners[k]))) ++k;
    if (k == 3) return false;
    matched[k] = true;
  }
  // The pointers lead into the mesh and follow its present corner order, not the stored one.
  a = now[0];
  b = now[1];
  c = now[2];
  return true;
}

bool TerrainField::intersect(const Point& p, Point& out) const {
  report(mesh_ != nullptr, 96, "mesh()");
  if (!mesh_) return false;
  int column = 0, row = 0;
  if (!field_.cell_of(vesk::Coordinate2D<double>(p.x, p.y), column, row)) return false;
  return field_.find_in_cell(column, row, [&](uint32_t index) {
    const Point *a3 = nullptr, *b3 = nullptr, *c3 = nullptr;
    if (!unchanged(index, a3, b3, c3)) return false;
    using V2 = uv_map::Vector2;
    const V2 uv =
        uv_map::TriUtil::get_tricoordinate(V2(p.x, p.y), V2(a3->x, a3->y), V2(b3->x, b3->y), V2(c3->x, c3->y));
    // The margin lets a point on a shared edge survive rounding, and the negated form refuses NaN
    // coordinates.
    if (!(uv.x >= -0.01 && uv.y >= -0.01 && uv.x + uv.y <= 1.01)) return false;
    // With corner heights 0, 10 and 20 and uv = (0.2, 0.5), the height is 2 + 10 = 12. On a miss,
    // out is not written.
    out = *a3 + uv.x * (*b3 - *a3) + uv.y * (*c3 - *a3);
    return true;
  });
}

void TerrainField::clear() {
  mesh_ = nullptr;
  clear_entries_and_triangles();
}

void TerrainField::clear_entries_and_triangles() {
  field_.clear_entries();
  // Swapping with an empty vector gives the memory back, which clear() would not do; built_bytes
  // counts capacity.
  std::vector<BuiltTriangle>().swap(built_);
}
