// Point reconstruction across camera sets; see point_reconstruction.h.
#include "transport/point_reconstruction.h"

#include <algorithm>
#include <cmath>
#include <limits>

using vesk::Coordinate3D;

namespace {

// Larger than any finite threshold, so the e <= threshold tests in the pair loops reject a failure
// without a case of their own.
constexpr double kFailed = std::numeric_limits<double>::infinity();
constexpr int kSearchSteps = 10;

double dot(const Coordinate3D<double>& a, const Coordinate3D<double>& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// v in the coordinates of a view: along its rows, the depth divided by its
// plane distance.
Coordinate3D<double> in_view(const CameraView& view, const Coordinate3D<double>& v) {
  const auto& R = view.frame;
  // Only rotates and scales: callers subtract the eye for positions and pass directions as they
  // are. With z in units of the plane distance, x / z and y / z are positions on the image plane.
  return {R[0][0] * v.x + R[0][1] * v.y + R[0][2] * v.z, R[1][0] * v.x + R[1][1] * v.y + R[1][2] * v.z,
          (R[2][0] * v.x + R[2][1] * v.y + R[2][2] * v.z) / view.plane_distance};
}

// The parameter at which the line O + lambda D, in a view's coordinates,
// images at (tx, ty): the image conditions weighted by the derivatives of
// the line's image at 0. False when the weighted condition has no slope.
bool projection_matching_estimate(const Coordinate3D<double>& O, const Coordinate3D<double>& D, double tx,
                                  double ty, double& lambda) {
  // Numerators of the derivatives of x / z and y / z at lambda = 0; their common divisor O.z
  // squared cancels in the quotient below.
  const double w1 = D.x * O.z - O.x * D.z;
  const double w2 = D.y * O.z - O.y * D.z;
  const double den = (D.x - tx * D.z) * w1 + (D.y - ty * D.z) * w2;
  if (den == 0.0) return false;
  // Each image condition is linear, (O.x - tx * O.z) + lambda * (D.x - tx * D.z) = 0, and the
  // weighted sum gives one equation for both. With O = (0, 0, 1), D = (1, 0, 0) and target (2, 0),
  // w1 = 1, den = 1 and lambda = 2. The result may be negative; callers decide whether that is
  // usable.
  lambda = -((O.x - tx * O.z) * w1 + (O.y - ty * O.z) * w2) / den;
  return true;
}

// An error within 0.1 pixel above the threshold is accepted below it; a
// failed search is +infinity.
double settle(double r, double threshold) {
  // With threshold 1, an error of 1.05 becomes 0.99, while 1.2 stays and is left for the caller to
  // reject.
  if (threshold <= r && r < threshold + 0.1) r = 0.99 * threshold;
  if (r < 0.0) return kFailed;
  return r;
}

size_t camera_count(const std::vector<CameraView>& A, const std::vector<CameraView>& B,
                    const std::vector<ImageSize>& sizes) {
  return std::min({A.size(), B.size(), sizes.size()});
}

}  // namespace

double construct_3d_point(const CameraView& Aa, const CameraView& Ab, const CameraView& Ba, const CameraView& Bb,
                          const ImageSize& size_a, const ImageSize& size_b, const double& threshold,
                          const Coordinate3D<double>& point, Coordinate3D<double>& result) {
  // Not const because the search writes the current ray parameter into pa.depth; its pixel stays
  // the target ray.
  ProjectionPoint pa = project_to_view(point, Aa, size_a);
  const ProjectionPoint pb = project_to_view(point, Ab, size_b);
  if (!pa.valid() || !pb.valid()) return kFailed;

  // The first guess uses the ray's direction with single-precision pixel
  // factors.
  const float fx = static_cast<float>(2.0 * Ba.half_extent.x / size_a.x);
  const float fy = static_cast<float>(2.0 * Ba.half_extent.y / size_a.y);
  const auto& R = Ba.frame;
  const double a = fx * pa.x, b = fy * pa.y, c = Ba.plane_distance;
  const Coordinate3D<double> direction(R[0][0] * a + R[1][0] * b + R[2][0] * c,
                                       R[0][1] * a + R[1][1] * b + R[2][1] * c,
                                       R[0][2] * a + R[1][2] * b + R[2][2] * c);
  const Coordinate3D<double> O = in_view(Bb, Ba.eye - Bb.eye);
  const Coordinate3D<double> D = in_view(Bb, direction);
  const Coordinate3D<double> T = in_view(Ab, point - Ab.eye);
  // Fallback guess: the parameter where the ray, seen from Bb, passes closest to the point as seen
  // from Ab, treating both views as one coordinate system.
  double lambda0 = dot(T - O, D) / dot(D, D);
  if (T.z != 0.0) {
    double estimate;
    if (projection_matching_estimate(O, D, T.x / T.z, T.y / T.z, estimate)) lambda0 = estimate;
  }
  // The negated test also catches NaN, which 0 / 0 gives for a zero direction.
  if (!(lambda0 > 0.0)) lambda0 = 1.5;

  // Aiming at 0.85 of the threshold leaves a margin, so a slightly inexact candidate can still
  // fall below it.
  SearchState state = SearchState::around(lambda0, 0.5, 0.85 * threshold);
  Coordinate3D<double> scratch;
  double r = -1.0;
  for (int step = 0; step < kSearchSteps; ++step) {
    r = single_depth_search(Ba, Bb, size_a, size_b, threshold, pa, pb, scratch, state);
    // Also true for -1, so a search that cannot go on stops here too; settle then tells the two
    // cases apart.
    if (r < threshold) break;
  }
  r = settle(r, threshold);
  if (r == kFailed) return kFailed;
  // Recomputed from state.best, since scratch is only the search's working point. A failure
  // returns earlier and leaves result untouched.
  result = ray_point(Ba, pa.x, pa.y, size_a, state.best);
  return r;
}

uint32_t construct_3d_points_from_points(const std::vector<CameraView>& A, const std::vector<CameraView>& B,
                                         const std::vector<ImageSize>& sizes, const double& threshold,
                                         const std::vector<Coordinate3D<double>>& points,
                                         std::vector<Coordinate3D<double>>& output) {
  const size_t C = camera_count(A, B, sizes);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  uint32_t count = 0;
  output.reserve(output.size() + points.size());
  for (const Coordinate3D<double>& P : points) {
    double best_error = kFailed;
    Coordinate3D<double> best_point(0.0, 0.0, 0.0);
    for (size_t a = 0; a < C; ++a) {
      for (size_t b = 0; b < C; ++b) {
        // With one camera in both roles, every point of the ray would image at the same pixel and
        // no depth could be told apart.
        if (b == a) continue;
        Coordinate3D<double> candidate(0.0, 0.0, 0.0);
        const double e = construct_3d_point(A[a], A[b], B[a], B[b], sizes[a], sizes[b], threshold, P, candidate);
        if (e <= threshold && e < best_error) {
          best_error = e;
          best_point = candidate;
          // Leaves only the loop over b: each a contributes its first partner that beats the best
          // so far, and the next a continues from there. If a = 0 gives 0.6 and then would give
          // 0.3, the 0.3 is not computed.
          break;
        }
      }
    }
    if (best_error <= threshold) {
      output.push_back(best_point);
      ++count;
    } else {
      // The placeholder keeps the new entries aligned with points. NaN compares unequal even to
      // itself, so it has to be detected with isnan.
      output.emplace_back(nan, nan, nan);
    }
  }
  return count;
}

double get_central_point(const CameraView& Aa, const CameraView& Ab, const CameraView& Ba, const CameraView& Bb,
                         const ImageSize& size_a, const ImageSize& size_b, const double& threshold,
                         Coordinate3D<double>& pointA, Coordinate3D<double>& pointB) {
  // The axis step for one unit of parameter, so that eye + lambda * axis(v) uses the same depth
  // unit as axis_point.
  const auto axis = [](const CameraView& v) {
    return Coordinate3D<double>(v.plane_distance * v.frame[2][0], v.plane_distance * v.frame[2][1],
                                v.plane_distance * v.frame[2][2]);
  };
  const Coordinate3D<double> uA = in_view(Ab, axis(Aa));
  const Coordinate3D<double> gA = in_view(Ab, Aa.eye - Ab.eye);
  const Coordinate3D<double> uB = in_view(Bb, axis(Ba));
  const Coordinate3D<double> gB = in_view(Bb, Ba.eye - Bb.eye);

  // The offset between the two axes' parameters.
  const Coordinate3D<double> A1 = gA + uA, B1 = gB + uB;
  // B1 + nu * uB is the second axis at parameter 1 + nu; this picks the nu closest to A1. The
  // estimate below replaces it with the nu whose image matches that of A1. Either sign is allowed,
  // as nu is a difference of parameters.
  double nu0 = dot(A1 - B1, uB) / dot(uB, uB);
  if (A1.z != 0.0) {
    double estimate;
    if (projection_matching_estimate(B1, uB, A1.x / A1.z, A1.y / A1.z, estimate)) nu0 = estimate;
  }
  SearchState offset_state = SearchState::around(nu0, 0.25, 0.85 * threshold);
  // Must agree with the parameter 1 at which A1 and B1 were taken, or nu0 would start the search
  // for a different point.
  const double lambda_a = 1.0;
  for (int step = 0; step < kSearchSteps; ++step) {
    // The returned error only ends the loop. Whatever offset is best goes on to the second search,
    // whose own error decides the outcome.
    if (focal_length_adj_search(Aa, Ab, Ba, Bb, size_a, size_b, threshold, lambda_a, pointA, pointB,
                                offset_state) < threshold) {
      break;
    }
  }
  const double nu = offset_state.best;

  // The common parameter at which the axes (the second shifted by nu) come
  // closest; axes that coincide or lie behind start at 10.
  const Coordinate3D<double> du = uA - uB;
  // Minimises the distance between gA + lambda * uA and gB + (lambda + nu) * uB. If the shifted
  // origins differ by (2, 0, 0) and du is (1, 0, 0), lambda is 2.
  double lambda0 = dot(gB + nu * uB - gA, du) / dot(du, du);
  // Equal axis directions make du zero and the quotient NaN, which this negated test catches along
  // with negative values. Unlike the ray search, 0 is kept as a start.
  if (!(lambda0 >= 0.0)) lambda0 = 10.0;
  SearchState state = SearchState::around(lambda0, 0.5, 0.85 * threshold);
  double r = -1.0;
  for (int step = 0; step < kSearchSteps; ++step) {
    r = dual_depth_search(Aa, Ab, Ba, Bb, size_a, size_b, threshold, nu, pointA, pointB, state);
    if (r < threshold) break;
  }
  r = settle(r, threshold);
  if (r == kFailed) return kFailed;
  // Both points were working storage for the searches, so after a failure they may hold
  // intermediate values; only a finite return makes them a pair.
  pointA = axis_point(Aa, state.best);
  pointB = axis_point(Ba, state.best + nu);
  return r;
}

void construct_3d_points_from_cameras(const std::vector<CameraView>& A, const std::vector<CameraView>& B,
                                      const std::vector<ImageSize>& sizes, const double& threshold,
                                      std::vector<Coordinate3D<double>>& pointsA,
                                      std::vector<Coordinate3D<double>>& pointsB) {
  const size_t C = camera_count(A, B, sizes);
  double best_error = kFailed;
  Coordinate3D<double> bestA, bestB;
  for (size_t a = 0; a < C; ++a) {
    for (size_t b = 0; b < C; ++b) {
      // Both orders of a pair are tried because the roles differ: a supplies the axis and b the
      // view that compares the images.
      if (b == a) continue;
      Coordinate3D<double> candidateA(0.0, 0.0, 0.0), candidateB(0.0, 0.0, 0.0);
      const double e = get_central_point(A[a], A[b], B[a], B[b], sizes[a], sizes[b], threshold, candidateA,
                                         candidateB);
      // No early exit here, so all pairs compete; the strict comparison keeps the earlier one on a
      // tie.
      if (e <= threshold && e < best_error) {
        best_error = e;
        bestA = candidateA;
        bestB = candidateB;
      }
    }
  }
  // Both lists grow together or not at all, so equal numbers of points are added to each. With
  // fewer than two cameras no pair is tried and nothing is added.
  if (best_error <= threshold) {
    pointsA.push_back(bestA);
    pointsB.push_back(bestB);
  }
}
