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
  // grid or when no listed triangle covers p. Entries that no longer name a
  // triangle of the mirror (it changed since create) are reported and
  // skipped.
  bool intersect(const Point& p, Point& out) const;

  // Forgets the mirror and every entry.
  void clear();

  const KorvuSkMesh* mesh() const { return mesh_; }
  const PointField<double, uint32_t, 100>& field() const { return field_; }

 private:
  const KorvuSkMesh* mesh_ = nullptr;
  PointField<double, uint32_t, 100> field_;
};
