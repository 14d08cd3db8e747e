// Placing a patch's left and right centres on corresponding epipolar lines,
// the left one where the left photo shows most texture along its line.
#include <cmath>

#include "matching/face_matching.h"

using vesk::Coordinate2D;

namespace {

Coordinate2D<double> centroid(const Coordinate2D<double> (&t)[3]) {
  return Coordinate2D<double>((t[0].x + t[1].x + t[2].x) / 3.0, (t[0].y + t[1].y + t[2].y) / 3.0);
}

// The foot of the perpendicular from `point` onto the right epipolar line of
// `left_point`.
Coordinate2D<double> onto_right_epiline(const CameraPairConstraint& constraint, const Coordinate2D<double>& left_point,
                                        const Coordinate2D<double>& point) {
  const vesk::Coordinate3D<double> l = constraint.epiline_right(left_point);
  // There is no division by the normal's length, so the result is the foot only when (l.x, l.y)
  // has length 1. For the line (0, 1, -10) and the point (5, 14), delta is 4 and the foot is (5,
  // 10).
  const double delta = l.x * point.x + l.y * point.y + l.z;
  return Coordinate2D<double>(point.x - delta * l.x, point.y - delta * l.y);
}

// Longest walk from the centroid towards a vertex, in one-pixel steps: no
// photo is longer than 65535 pixels along its diagonal's double.
constexpr double kMaxWalk = 131072.0;

}  // namespace

// The variant without a search: the left centre is the centroid, whatever the texture there, and
// the right one is the right centroid moved onto the matching epipolar line.
void FaceMatching::get_left_right_centers(const ImagePatch& patch, const vesk::RawImageBuffer&,
                                          const CameraPairConstraint& constraint, Coordinate2D<float>& left_center,
                                          Coordinate2D<float>& right_center) {
  const Coordinate2D<double> cL = centroid(patch.triangle[0]);
  const Coordinate2D<double> cR = onto_right_epiline(constraint, cL, centroid(patch.triangle[1]));
  left_center = Coordinate2D<float>(float(cL.x), float(cL.y));
  right_center = Coordinate2D<float>(float(cR.x), float(cR.y));
}

// Rates a candidate by the mean colour change between neighbouring samples along its epipolar
// line. right_center is set before any early return, so it is filled even when the rating is 0.
double FaceMatching::check_center_left(const ImagePatch& patch, const vesk::RawImageBuffer& left,
                                       const CameraPairConstraint& constraint, const Coordinate2D<double>& left_center,
                                       double half_length, Coordinate2D<double>& right_center) {
  right_center = onto_right_epiline(constraint, left_center, centroid(patch.triangle[1]));
  const vesk::Coordinate3D<double> A = constraint.epiline_left(right_center);
  const double s = std::sqrt(A.x * A.x + A.y * A.y);
  // The line's direction is its normal turned by a quarter and scaled to length 1, so half_length
  // counts in pixels. A normal of (3, 4) gives (-0.8, 0.6).
  const double dx = -A.y / s, dy = A.x / s;
  ImageProfile profile;
  profile.build(left,
                Coordinate2D<float>(float(left_center.x - half_length * dx), float(left_center.y - half_length * dy)),
                Coordinate2D<float>(float(left_center.x + half_length * dx), float(left_center.y + half_length * dy)),
                1.0);
  if (profile.entries.size() < 2) return 0.0;
  float sums[3] = {0, 0, 0};
  uint32_t pairs = 0;
  for (std::size_t j = 0; j + 1 < profile.entries.size(); ++j) {
    const ImageProfile::ProfileEntry& p = profile.entries[j];
    const ImageProfile::ProfileEntry& q = profile.entries[j + 1];
    // A pair with an invalid sample is left out of both the sums and the count, so photo borders
    // and black areas don't pass for texture.
    if (!p.valid || !q.valid) continue;
    for (int c = 0; c < 3; ++c) sums[c] += matching_detail::pair_term(p.colour[c], q.colour[c]);
    ++pairs;
  }
  if (pairs == 0) return 0.0;
  // The weights add up to 1, so the rating keeps the scale of the colour terms: means of 0.02,
  // 0.04 and 0.02 give 0.03, returned as 7.65.
  const double strength = 0.25 * (sums[0] / pairs) + 0.5 * (sums[1] / pairs) + 0.25 * (sums[2] / pairs);
  return strength * 255.0;
}

bool FaceMatching::get_left_right_centers_with_search(const ImagePatch& patch, const vesk::RawImageBuffer& left,
                                                      const CameraPairConstraint& constraint, float half_length,
                                                      Coordinate2D<float>& left_center,
                                                      Coordinate2D<float>& right_center) {
  const Coordinate2D<double> g = centroid(patch.triangle[0]);
  double best = 0.0;
  Coordinate2D<double> best_left(0, 0), best_right(0, 0);
  for (int k = 0; k < 3; ++k) {
    const double ex = patch.triangle[0][k].x - g.x, ey = patch.triangle[0][k].y - g.y;
    const double L = std::sqrt(ex * ex + ey * ey);
    // Written as negated tests so that a NaN length is skipped too, along with a vertex that
    // coincides with the centroid.
    if (!(L > 0.0) || !(L <= kMaxWalk)) continue;
    const double ux = ex / L, uy = ey / L;
    // Starts at the centroid itself and stops at or before the vertex: a length of 2.5 tries 0, 1
    // and 2.
    for (double m = 0.0; m <= L; m += 1.0) {
      const Coordinate2D<double> candidate(g.x + m * ux, g.y + m * uy);
      Coordinate2D<double> right;
      const double value = check_center_left(patch, left, constraint, candidate, half_length, right);
      // Starting from 0 with a strict test, a candidate without any texture can't win, and the
      // first of equal ones is kept.
      if (value > best) {
        best = value;
        best_left = candidate;
        best_right = right;
      }
    }
  }
  // Both centres are written even when the search fails, and are then (0, 0), so the caller must
  // check the result before using them.
  left_center = Coordinate2D<float>(float(best_left.x), float(best_left.y));
  right_center = Coordinate2D<float>(float(best_right.x), float(best_right.y));
  return best > 0.0;
}
