// Rotation matrices, their derivatives and pinhole projections beside
// OpenCV on random input.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "camera/camera_model.h"
#include "camera/exp_map.h"

namespace {

// Draws random camera poses, puts each through our code and through OpenCV, and keeps the largest
// difference seen over all trials. That one number is printed and held against a bound at the end
// of each test. Both tests take their rotations from random_rotation_vector(), and the generators
// have fixed seeds, so a failing input comes back on the next run.
constexpr double kPi = 3.141592653589793;

// A random vector with angle below pi: uniform direction, uniform angle.
// (Below about 1e-7 radians OpenCV's derivative drops terms of the order of
// the angle, so it is no reference there; the unit tests cover that range.)
void random_rotation_vector(std::mt19937& rng, double v[3]) {
  // Three independent normal values have no preferred direction, so scaling the vector to length
  // one gives a uniform direction.
  std::normal_distribution<double> g;
  std::uniform_real_distribution<double> u(0.0, 1.0);
  double n[3];
  double length = 0.0;
  // Starting at zero forces the first draw. A very short vector is drawn again, because dividing
  // by its length would be inaccurate or a division by zero.
  while (length < 1e-3) {
    for (double& c : n) c = g(rng);
    length = V3Magnitude(n);
  }
  // u stays below 1, so the angle stays below pi. At pi itself a vector and its opposite describe
  // the same rotation.
  const double angle = u(rng) * kPi;
  for (int k = 0; k < 3; ++k) v[k] = n[k] / length * angle;
}

TEST(OpenCvCamera, RotationAndItsJacobianAgreeWithRodrigues) {
  std::mt19937 rng(2024);
  double worst_matrix = 0.0, worst_jacobian = 0.0;
  for (int trial = 0; trial < 10000; ++trial) {
    double v[3];
    random_rotation_vector(rng, v);
    CExpMap map(v[0], v[1], v[2]);
    double R[4][4];
    double dR[3][4][4];
    map.GetRotation(R);
    // dR[i] is the derivative of the matrix by component i of the vector. Only its upper left 3x3
    // part is compared.
    for (int i = 0; i < 3; ++i) map.Partial_R_Partial_EM3(i, dR[i]);

    cv::Mat rvec = (cv::Mat_<double>(3, 1) << v[0], v[1], v[2]);
    cv::Mat matrix, jacobian;
    cv::Rodrigues(rvec, matrix, jacobian);
    ASSERT_EQ(jacobian.rows, 3);
    ASSERT_EQ(jacobian.cols, 9);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        worst_matrix = std::fmax(worst_matrix, std::fabs(R[r][c] - matrix.at<double>(r, c)));
        // Entry (r, c) of the matrix sits in column 3r + c of OpenCV's Jacobian; row 1, column 2
        // is column 5.
        for (int i = 0; i < 3; ++i) {
          // OpenCV's row i holds d(matrix, row-major)/d(v[i]).
          worst_jacobian = std::fmax(worst_jacobian, std::fabs(dR[i][r][c] - jacobian.at<double>(i, r * 3 + c)));
        }
      }
    }
  }
  std::printf("largest difference from Rodrigues: matrix %.3g, jacobian %.3g\n", worst_matrix, worst_jacobian);
  EXPECT_LT(worst_matrix, 1e-12);
  EXPECT_LT(worst_jacobian, 1e-9);
}

TEST(OpenCvCamera, ProjectionAgreesWithProjectPoints) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  double worst = 0.0;
  for (int trial = 0; trial < 200; ++trial) {
    BACameraModel camera;
    double v[3];
    random_rotation_vector(rng, v);
    camera.emx = v[0];
    camera.emy = v[1];
    camera.emz = v[2];
    // The matrix has to follow the three new vector components, since the points below are built
    // from camera.rotation.
    camera.refresh_rotation();
    camera.tx = u(rng) * 2;
    camera.ty = u(rng) * 2;
    camera.tz = 10.0 + u(rng);
    camera.f = 800.0 + 400.0 * u(rng);
    camera.ar = 1.0 + 0.1 * u(rng);
    camera.px = 640.0 + 50.0 * u(rng);
    camera.py = 480.0 + 50.0 * u(rng);

    std::vector<cv::Point3d> points;
    // Points around the camera's optical axis, in front of it.
    for (int k = 0; k < 50; ++k) {
      // u lies between -1 and 1, so the depth lies between 3 and 13 and the sideways offsets reach
      // at most half of it.
      const double depth = 3.0 + 5.0 * (u(rng) + 1.0);
      const double xc = u(rng) * depth * 0.5, yc = u(rng) * depth * 0.5;
      // The point is chosen in camera coordinates and taken back to the world: the translation is
      // subtracted here, and the next step multiplies by the transposed rotation, which is its
      // inverse.
      double c[3] = {xc - camera.tx, yc - camera.ty, depth - camera.tz};
      double w[3];
      for (int i = 0; i < 3; ++i) w[i] = camera.rotation[0][i] * c[0] + camera.rotation[1][i] * c[1] + camera.rotation[2][i] * c[2];
      points.emplace_back(w[0], w[1], w[2]);
    }
    cv::Mat rvec = (cv::Mat_<double>(3, 1) << camera.emx, camera.emy, camera.emz);
    cv::Mat tvec = (cv::Mat_<double>(3, 1) << camera.tx, camera.ty, camera.tz);
    // The vertical focal length is ar * f and there is no skew, the convention that project() is
    // held to here.
    cv::Mat K = (cv::Mat_<double>(3, 3) << camera.f, 0, camera.px, 0, camera.ar * camera.f, camera.py, 0, 0, 1);
    std::vector<cv::Point2d> projected;
    cv::projectPoints(points, rvec, tvec, K, cv::noArray(), projected);
    for (size_t k = 0; k < points.size(); ++k) {
      vesk::Coordinate2D<double> x;
      double depth = 0.0;
      camera.project(vesk::Coordinate3D<double>(points[k].x, points[k].y, points[k].z), x, depth);
      // Each point was placed at a depth of at least 3, so a value that isn't positive means a
      // wrong sign or axis in project().
      EXPECT_GT(depth, 0.0);
      worst = std::fmax(worst, std::fmax(std::fabs(x.x - projected[k].x), std::fabs(x.y - projected[k].y)));
    }
  }
  std::printf("largest difference from projectPoints: %.3g px\n", worst);
  EXPECT_LT(worst, 1e-9);
}

}  // namespace
