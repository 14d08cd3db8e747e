/*
 * Carries points through the cage volume and turns the result into either deformed records or one
 * fitted transformation. Every path goes through deform, which maps a point into the box frame,
 * scales it to the box and asks the volume for the new position. For an object kept in shape, the
 * eight corners are deformed and a fit from the reference fits is made between the old and new
 * sets. A successful create has to come first, as it supplies volume, box and frame together.
 */
#include "moulder/moulder_transform.h"

#include <algorithm>
#include <cfloat>

bool MoulderTransform::create(const std::vector<BezierSamples>& curves, const Point& lower_corner,
                              const Point& upper_corner, const double (&matrix)[16]) {
  // Tested before any member below is assigned, so a failure leaves box and frame as they were.
  if (!volume.create(curves)) return false;
  lower = lower_corner;
  upper = upper_corner;
  size = upper - lower;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) frame.M[r][c] = matrix[4 * c + r];
    frame.T[r] = matrix[12 + r];
  }
  return true;
}

MoulderTransform::Point MoulderTransform::deform(const Point& p) const {
  const Point q = frame * p;
  // With lower.x = 10 and size.x = 20, q.x = 15 gives 0.25. Nothing is clamped: points outside the
  // box give values below 0 or above 1.
  return volume.value((q.x - lower.x) / size.x, (q.y - lower.y) / size.y, (q.z - lower.z) / size.z);
}

ReferencePoints MoulderTransform::deformed(const ReferencePoints& corners) const {
  ReferencePoints moved;
  // The order is kept because the fits pair the two sets index by index.
  for (const Point& c : corners) moved.push_back(deform(c));
  return moved;
}

bool MoulderTransform::find_rigid(const ReferencePoints& corners, FittedTransform& result) const {
  return fit_rigid(corners, deformed(corners), result);
}

bool MoulderTransform::find_similarity(const ReferencePoints& corners, FittedTransform& result) const {
  return fit_similarity(corners, deformed(corners), result);
}

bool MoulderTransform::find_affine(const ReferencePoints& corners, FittedTransform& result) const {
  return fit_affine(corners, deformed(corners), result);
}

bool MoulderTransform::apply(const PointContainer& in, uint32_t first, uint32_t last, const ReferencePoints& corners,
                             uint32_t mode, PointContainer& out, FittedTransform& result) const {
  if (mode != kPoints && mode > kRigid && !are_reference_points_spatial(corners)) mode = kSimilarity;
  // Clamped before the output is emptied: it may be the input itself.
  last = std::min(last, in.count);
  first = std::min(first, last);
  out.count = 0;
  switch (mode) {
    case kPoints: {
      const uint32_t n = std::min(last - first, PointContainer::kSlots);
      for (uint32_t i = 0; i < n; ++i) {
        const PointContainer::Point& p = in.points[first + i];
        const Point q = deform(Point(p.x, p.y, p.z));
        // An unbuilt or flat box deforms into nowhere: no such record is
        // handed on.
        if (!vesk::is_finite(q)) return false;
        // Safe when out is in: slot i is written after slot first + i is read, and first + i is
        // never below i. The count stays 0 until the loop has finished, so a refusal halfway
        // leaves no records visible.
        out.points[i] = PointContainer::Point{p.id, q.x, q.y, q.z};
      }
      out.count = n;
      return true;
    }
    case kTranslation: {
      Point from, to;
      for (const Point& c : corners) {
        from += c;
        to += deform(c);
      }
      // The factor is one eighth, so eight corners are expected. One non-finite corner makes its
      // sum non-finite, which lets the single test below cover them all.
      const Point t = 0.125 * to - 0.125 * from;
      if (!vesk::is_finite(t)) return false;
      result = FittedTransform::identity();
      result.T[0] = t.x;
      result.T[1] = t.y;
      result.T[2] = t.z;
      return true;
    }
    case kRigid:
      return find_rigid(corners, result);
    case kSimilarity:
      return find_similarity(corners, result);
    case kAffine: {
      // The spread test keeps flat sets away from here; a set it let through
      // that still leaves a pivot too small gets the similarity fit.
      FittedTransform affine;
      if (find_affine(corners, affine)) {
        result = affine;
        return true;
      }
      return find_similarity(corners, result);
    }
    default:
      result = FittedTransform::identity();
      return true;
  }
}

void MoulderTransform::clear() {
  for (BezierCurve3D& curve : volume.curves) {
    curve.samples.clear();
    curve.params.clear();
    curve.error = DBL_MAX;
    curve.fitted = false;
    curve.epsilon = false;
  }
}
