// Drapes geometry onto a terrain: a point's own z is read as its height
// above the terrain, so (x, y, z) goes to the terrain point at plan (x, y)
// raised by z. Loose points are draped one by one; an object that keeps its
// shape is represented by its eight box corners, and one transformation
// (translation, rigid or affine) is fitted to their draped positions.
#pragma once

#include <cstdint>

#include "moulder/reference_fits.h"
#include "moulder/terrain_field.h"
#include "values/point_container.h"

class TerrainMapTransform {
 public:
  using Point = vesk::Coordinate3D<double>;

  enum Mode : uint32_t { kTranslation = 0, kRigid = 1, kAffine = 2, kPoints = 3 };

  // The terrain; not owned, null when none is bound.
  const TerrainField* terrain = nullptr;

  // p on the terrain raised by p.z; p itself where no terrain lies under or
  // over it, or when none is bound (reported).
  Point drape(const Point& p) const;

  bool find_rigid(const ReferencePoints& corners, FittedTransform& result) const;
  bool find_affine(const ReferencePoints& corners, FittedTransform& result) const;

  // Mode kPoints: the output gets draped copies of input records
  // first .. last - 1 (both clamped to the input's count, at most
  // PointContainer::kSlots), result untouched. Other modes: the output is
  // emptied and result gets the transformation; every mode but kTranslation
  // falls back to kRigid when the corners do not span space, and unknown
  // modes give the identity. kTranslation moves the corner whose draped
  // position is lowest onto it. False when no transformation could be
  // fitted (non-finite corners): result untouched.
  bool apply(const PointContainer& in, uint32_t first, uint32_t last, const ReferencePoints& corners,
             uint32_t mode, PointContainer& out, FittedTransform& result) const;

 private:
  ReferencePoints draped(const ReferencePoints& corners) const;
};
