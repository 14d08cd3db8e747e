// A mirrored mesh read as a height field: for a point it finds a triangle
// lying under or over it in plan (x, y) and the triangle's point at the same
// plan position. A uniform plan grid lists in each cell the triangles whose
// plan bounding box, grown by one cell on every side, covers the cell.
#pragma once

#include <cstdint>
#include <vector>

#include "vesk/geometry.h"

class KorvuSkMesh;

// A uniform plan grid whose cells list values, newest first.
template <typename Scalar, typename Value, int Unused>
class PointField {
 public:
  using Point2 = vesk::Coordinate2D<Scalar>;

  // Cells at most, whatever the plan's proportions: the cell size grows to
  // keep within it.
  static constexpr double kMaxCells = 4.0e6;
  // Entries at most: triangles that each cover much of the plan would
  // otherwise fill memory with their square.
  static constexpr size_t kMaxEntries = size_t(1) << 25;

  // An empty grid of rows x columns cells of the given size from the
  // origin. False (and an empty grid) when a value is not finite, a size is
  // not positive or the cell count is above kMaxCells.
  bool reset(Scalar origin_x, Scalar origin_y, Scalar cell_width, Scalar cell_height, int columns, int rows);
  // Forgets every entry; the grid's shape stays.
  void clear_entries();

  // The cell of a plan point, each index truncated toward zero; false
  // outside the grid.
  bool cell_of(const Point2& p, int& column, int& row) const;

  // Enters value into every cell that the triangle's plan bounding box,
  // grown by one cell on every side, covers. False, entering nothing, when
  // that would pass kMaxEntries.
  bool insert_triangle(const Point2& a, const Point2& b, const Point2& c, const Value& value);

  // Calls visit(value) for the cell's entries, newest first, until it
  // answers true; true when one did.
  template <typename Visit>
  bool find_in_cell(int column, int row, Visit&& visit) const {
    for (int32_t node = heads_[size_t(row) * size_t(columns_) + size_t(column)]; node >= 0;
         node = nodes_[size_t(node)].next)
      if (visit(nodes_[size_t(node)].value)) return true;
    return false;
  }

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  Scalar cell_width() const { return cell_width_; }
  Scalar cell_height() const { return cell_height_; }
  Scalar origin_x() const { return origin_x_; }
  Scalar origin_y() const { return origin_y_; }
  size_t entry_count() const { return nodes_.size(); }

 private:
  struct Node {
    Value value;
    int32_t next;  // -1 ends a list
  };
  // The cell index along one axis, clamped to [-1, limit] so that far-off
  // corners cannot overflow.
  static int clamped_index(Scalar offset, Scalar cell, int limit);

  std::vector<int32_t> heads_;  // one per cell, row by row
  std::vector<Node> nodes_;
  int columns_ = 0;
  int rows_ = 0;
  Scalar cell_width_ = 0;
  Scalar cell_height_ = 0;
  Scalar origin_x_ = 0;
  Scalar origin_y_ = 0;
};

class TerrainField {
 public:
  using Point = vesk::Coordinate3D<double>;

  // Rebuilds the grid from the mirror's triangles (every vertex slot below
  // vertex_count counts towards the plan bounds) and keeps the mirror,
  // which must outlive the field's use. True when the mirror has at least
  // one triangle and finite positions.
  bool create(const KorvuSkMesh& mesh);

  // The terrain point at p's plan position (p.z plays no part): the first
  // triangle of p's cell, newest first, whose plan coordinates (u, v) have
  // u, v >= -0.01 and u + v <= 1.01. False without a mirror, outside the
  // grid or when no listed triangle covers p. A triangle that changed since
  // create (gone, deleted, or with a corner elsewhere) is skipped silently:
  // the field answers only from the faces it was built from.
  bool intersect(const Point& p, Point& out) const;

  // Forgets the mirror and every entry.
  void clear();

  const KorvuSkMesh* mesh() const { return mesh_; }
  const PointField<double, uint32_t, 100>& field() const { return field_; }
  // Bytes held for the triangles as they were at create.
  size_t built_bytes() const { return built_.capacity() * sizeof(BuiltTriangle); }

 private:
  // A triangle as create read it: its corners and whether it was readable
  // (every corner a vertex slot in use) and valid.
  struct BuiltTriangle {
    Point corners[3];
    bool readable = false;
    bool valid = false;
  };
  // The triangle's corners in the mirror as it is now, when it is still the
  // one create read (its corners in any order, as reversing it keeps them).
  bool unchanged(uint32_t index, const Point*& a, const Point*& b, const Point*& c) const;
  void clear_entries_and_triangles();

  const KorvuSkMesh* mesh_ = nullptr;
  PointField<double, uint32_t, 100> field_;
  std::vector<BuiltTriangle> built_;  // by triangle index
};
