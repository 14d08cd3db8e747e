/*
 * Lays points or whole objects on a terrain and answers with moved points or with one
 * transformation. Control enters through apply, which settles the mode, clamps the range and then
 * branches: loose points pass through drape one at a time, while the object modes drape the box
 * corners and derive a transformation from their positions before and after. The methods keep no
 * state of their own beyond the terrain pointer, which has to be set first; without it drape hands
 * points back unmoved.
 */
#include "moulder/terrain_map_transform.h"

#include <algorithm>

#include "vesk/assert.h"

TerrainMapTransform::Point TerrainMapTransform::drape(const Point& p) const {
  if (!terrain) {
    ASSERT_AT(false, "ruby_plugin/TerrainMap", 147, "terrain()");
    return p;
  }
  Point q;
  if (!terrain->intersect(p, q)) return p;
  // The plan position is the hit's and the heights add: p.z = 2 over terrain at 100 gives 102.
  return Point(q.x, q.y, q.z + p.z);
}

ReferencePoints TerrainMapTransform::draped(const ReferencePoints& corners) const {
  ReferencePoints moved;
  for (const Point& c : corners) moved.push_back(drape(c));
  return moved;
}

bool TerrainMapTransform::find_rigid(const ReferencePoints& corners, FittedTransform& result) const {
  return fit_rigid(corners, draped(corners), result);
}

bool TerrainMapTransform::find_affine(const ReferencePoints& corners, FittedTransform& result) const {
  return fit_affine(corners, draped(corners), result);
}

bool TerrainMapTransform::apply(const PointContainer& in, uint32_t first, uint32_t last,
                                const ReferencePoints& corners, uint32_t mode, PointContainer& out,
                                FittedTransform& result) const {
  if (mode != kPoints && mode != kTranslation && !are_reference_points_spatial(corners)) mode = kRigid;
  // Clamped before the output is emptied: it may be the input itself.
  last = std::min(last, in.count);
  first = std::min(first, last);
  out.count = 0;
  switch (mode) {
    case kPoints: {
      const uint32_t n = std::min(last - first, PointContainer::kSlots);
      // Ascending order matters when out is in itself: writing slot i cannot overwrite a record
      // still to be read, since those lie beyond first + i.
      for (uint32_t i = 0; i < n; ++i) {
        const PointContainer::Point& p = in.points[first + i];
        const Point q = drape(Point(p.x, p.y, p.z));
        out.points[i] = PointContainer::Point{p.id, q.x, q.y, q.z};
      }
      out.count = n;
      return true;
    }
    case kTranslation: {
      if (corners.size() != 8) return false;
      const ReferencePoints moved = draped(corners);
      uint32_t lowest = 0;
      for (uint32_t k = 1; k < moved.size(); ++k)
        if (moved[k].z < moved[lowest].z) lowest = k;
      const Point t = moved[lowest] - corners[lowest];
      if (!vesk::is_finite(t)) return false;
      result = FittedTransform::identity();
      result.T[0] = t.x;
      result.T[1] = t.y;
      result.T[2] = t.z;
      return true;
    }
    case kRigid:
      return find_rigid(corners, result);
    case kAffine: {
      // Fitted into a local, so that a failed affine fit cannot disturb result before the rigid
      // attempt.
      FittedTransform affine;
      if (find_affine(corners, affine)) {
        result = affine;
        return true;
      }
      return find_rigid(corners, result);
    }
    default:
      result = FittedTransform::identity();
      return true;
  }
}
