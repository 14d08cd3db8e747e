// The moulder: a free-form deformation of space by a box-shaped cage whose
// twelve edges are cubic Bezier curves. A point is carried into the frame in
// which the box is axis-aligned, normalised against the box, and replaced by
// the cage volume's value there. Loose points are deformed one by one; an
// object that must keep its shape is represented by its eight box corners,
// and one transformation (translation, rigid, similarity or affine) is
// fitted to their deformed positions.
#pragma once

#include <cstdint>
#include <vector>

#include "bezier/bezier_cube.h"
#include "moulder/reference_fits.h"
#include "values/point_container.h"

class MoulderTransform {
 public:
  using Point = vesk::Coordinate3D<double>;

  // What apply does with the reference points or the records.
  enum Mode : uint32_t { kIdentity = 0, kTranslation = 1, kRigid = 2, kSimilarity = 3, kAffine = 4, kPoints = 5 };

  BezierCube3D volume;
  Point lower;  // box corners in the box frame
  Point upper;
  Point size;   // upper - lower, set by create
  // Carries a model point into the box frame. All zero until a create
  // succeeds, so an unbuilt transform deforms nothing into a real place.
  FittedTransform frame;

  // Builds the volume from the twelve edge curves (2..17 samples each) and
  // stores the box and the frame, given as 16 numbers in column-major order
  // (bottom row not read). False when the curves cannot be fitted; the box
  // and frame then keep their values.
  bool create(const std::vector<BezierSamples>& curves, const Point& lower, const Point& upper,
              const double (&matrix)[16]);

  // Mode kPoints: the output gets deformed copies of input records
  // first .. last - 1 (both clamped to the input's count, at most
  // PointContainer::kSlots), result untouched. Other modes: the output is
  // emptied and result gets the fitted transformation of the reference
  // points; a mode above kSimilarity falls back to kSimilarity when the
  // points do not span space, and unknown modes give the identity. False
  // when a deformed position is not finite (an unbuilt transform, a box
  // without extent): result is then untouched and the output empty.
  bool apply(const PointContainer& in, uint32_t first, uint32_t last, const ReferencePoints& corners,
             uint32_t mode, PointContainer& out, FittedTransform& result) const;

  // The deformed position of a model point.
  Point deform(const Point& p) const;

  // The fits of the reference points onto their deformed positions.
  bool find_rigid(const ReferencePoints& corners, FittedTransform& result) const;
  bool find_similarity(const ReferencePoints& corners, FittedTransform& result) const;
  bool find_affine(const ReferencePoints& corners, FittedTransform& result) const;

  // Empties the twelve edge curves; the volume's points, box and frame stay.
  void clear();

 private:
  ReferencePoints deformed(const ReferencePoints& corners) const;
};
