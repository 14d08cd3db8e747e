// compute_fundamental_matrix beside cv::findFundamentalMat (eight-point, all
// points) on exact projections of random points seen by random camera
// pairs: the two matrices agree up to scale and sign.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "camera/camera_model.h"
#include "matching/epipolar_geometry.h"

using vesk::Coordinate2D;
using vesk::Coordinate3D;

namespace {

// Every draw stays within 0.15 of zero, so f falls in 700 to 790 and ar in 0.985 to 1.015. The
// centre has x fixed by the caller, y near 0 and z near -5, which leaves points from the cube of
// side 2 around the origin in front of the camera.
BACameraModel random_camera(std::mt19937& rng, double centre_x) {
  std::uniform_real_distribution<double> small(-0.15, 0.15);
  BACameraModel camera;
  camera.f = 700 + 300 * (small(rng) + 0.15);
  camera.ar = 1 + 0.1 * small(rng);
  camera.px = 320 + 100 * small(rng);
  camera.py = 240 + 100 * small(rng);
  camera.emx = small(rng);
  camera.emy = small(rng);
  camera.emz = small(rng);
  camera.refresh_rotation();
  const double C[3] = {centre_x, small(rng), -5 + small(rng)};
  const double(*R)[4] = camera.rotation;
  // The translation is -R C, so that R C + t is zero and C really is the centre. The rotation must
  // already be refreshed from emx, emy and emz, because R points into the camera itself.
  camera.tx = -(R[0][0] * C[0] + R[0][1] * C[1] + R[0][2] * C[2]);
  camera.ty = -(R[1][0] * C[0] + R[1][1] * C[1] + R[1][2] * C[2]);
  camera.tz = -(R[2][0] * C[0] + R[2][1] * C[1] + R[2][2] * C[2]);
  return camera;
}

// Scaled to unit Frobenius norm with the largest entry positive.
std::vector<double> normalised(const double* values) {
  std::vector<double> v(values, values + 9);
  double norm = 0;
  std::size_t largest = 0;
  for (std::size_t k = 0; k < 9; ++k) {
    norm += v[k] * v[k];
    if (std::fabs(v[k]) > std::fabs(v[largest])) largest = k;
  }
  // Dividing by the signed norm maps F, 5F and -F to the same nine numbers. An all-zero matrix
  // would turn into NaN entries.
  const double s = (v[largest] < 0 ? -1 : 1) / std::sqrt(norm);
  for (double& x : v) x *= s;
  return v;
}

}  // namespace

TEST(OpenCVFundamental, AgreesUpToScale) {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  double worst_overall = 0;
  for (int trial = 0; trial < 20; ++trial) {
    const BACameraModel left = random_camera(rng, -0.6), right = random_camera(rng, 0.6);
    std::vector<cv::Point2d> pl, pr;
    for (int k = 0; k < 40; ++k) {
      const Coordinate3D<double> X(u(rng), u(rng), u(rng));
      Coordinate2D<double> a, b;
      double da, db;
      left.project(X, a, da);
      right.project(X, b, db);
      pl.emplace_back(a.x, a.y);
      pr.emplace_back(b.x, b.y);
    }
    // OpenCV's convention puts the second argument's points on the left of F, so passing pl first
    // gives a matrix that takes left points to lines in the right image. A failed estimate returns
    // an empty matrix, hence the row check before its memory is read.
    const cv::Mat cvF = cv::findFundamentalMat(pl, pr, cv::FM_8POINT);
    ASSERT_EQ(cvF.rows, 3);
    vesk::FixedMatrix<double, 3, 3> F;
    compute_fundamental_matrix(left, right, F);
    const std::vector<double> ours = normalised(F.values);
    const std::vector<double> theirs = normalised(cvF.ptr<double>(0));
    double worst = 0;
    for (int k = 0; k < 9; ++k) worst = std::max(worst, std::fabs(ours[k] - theirs[k]));
    // The eight-point estimate itself carries about 1e-5 of conditioning error.
    EXPECT_LT(worst, 1e-4) << "trial " << trial;
    worst_overall = std::max(worst_overall, worst);
    // Both satisfy x'^T F x = 0 on the correspondences, in pixels.
    const CameraPairConstraint constraint(F);
    // This checks the matrix built from the cameras without any estimate, so the bound can be much
    // tighter than the one on the entries.
    for (std::size_t k = 0; k < pl.size(); ++k) {
      const Coordinate3D<double> line = constraint.epiline_right(Coordinate2D<double>(pl[k].x, pl[k].y));
      EXPECT_NEAR(line.x * pr[k].x + line.y * pr[k].y + line.z, 0.0, 1e-7);
    }
  }
  std::printf("largest entry difference beside OpenCV over 20 pairs: %.3g\n", worst_overall);
}
