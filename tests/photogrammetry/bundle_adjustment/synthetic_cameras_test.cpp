/*
 * Checks the camera that initialize_sigma builds from a centre and three angles, and the random
 * draws behind drand and the two debug_noise methods. Poses are judged through the rotation R and
 * the translation t = -R c for a centre c. The noise tests share the process-wide rand() state, so
 * a test whose result depends on the draws seeds it first.
 */
#include "bundle_adjustment/synthetic_cameras.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "bundle_adjustment/homogeneous_point.h"
#include "bundle_adjustment/parameter_blocks.h"

using vesk::Coordinate3D;

namespace {

constexpr double kPi = 3.141592653589793;

TEST(SyntheticCameras, LevelCameraAtItsCentre) {
  BACameraModel camera;
  camera.k1 = 5.0;  // untouched
  // Zero angles give the identity rotation, so t is the negated centre: (1, -2, 3) becomes (-1, 2,
  // -3), exact in float.
  initialize_sigma(Coordinate3D<float>(1.0f, -2.0f, 3.0f), 0.0f, 0.0f, 0.0f, 40.0f, camera, 1.0);
  EXPECT_NEAR(camera.f, 4382.608695652174, 1e-9);
  EXPECT_EQ(camera.ar, 1.0);
  EXPECT_EQ(camera.px, 1134.0);
  EXPECT_EQ(camera.py, 756.0);
  EXPECT_EQ(camera.tx, -1.0);
  EXPECT_EQ(camera.ty, 2.0);
  EXPECT_EQ(camera.tz, -3.0);
  EXPECT_EQ(camera.emx, 0.0);
  EXPECT_EQ(camera.rotation[0][0], 1.0);
  EXPECT_EQ(camera.k1, 5.0);
}

TEST(SyntheticCameras, OrientationFromTheThreeAngles) {
  BACameraModel split, joined, turned;
  const Coordinate3D<float> centre(0.5f, 0.25f, -1.0f);
  initialize_sigma(centre, 0.3f, 0.2f, 0.4f, 35.0f, split, 1.1);
  // The first and third angles add under an equal second angle: 0.3 + 0.4 matches 0.7 + 0. Float
  // rounding of the angles needs the 1e-7 tolerance.
  initialize_sigma(centre, 0.7f, 0.2f, 0.0f, 35.0f, joined, 1.1);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(split.rotation[i][j], joined.rotation[i][j], 1e-7);
  }
  // The camera centre -R^T t is the given centre.
  for (int j = 0; j < 3; ++j) {
    const double c = -(split.rotation[0][j] * split.tx + split.rotation[1][j] * split.ty +
                       split.rotation[2][j] * split.tz);
    EXPECT_NEAR(c, j == 0 ? 0.5 : j == 1 ? 0.25 : -1.0, 1e-12);
  }
  EXPECT_NEAR(split.ar, 1.1, 1e-15);
  // A quarter turn about y looks along -x.
  initialize_sigma(centre, 0.0f, static_cast<float>(kPi / 2), 0.0f, 35.0f, turned, 1.0);
  // The third row of the rotation is the viewing axis in world coordinates.
  EXPECT_NEAR(turned.rotation[2][0], -1.0, 1e-7);
  EXPECT_NEAR(turned.rotation[2][1], 0.0, 1e-7);
  EXPECT_NEAR(turned.rotation[2][2], 0.0, 1e-7);
}

TEST(SyntheticCameras, DrandAndNoiseDrawFromRand) {
  srand(42);
  const int first = rand(), second = rand();
  srand(42);
  EXPECT_EQ(drand(), first / 2147483647.0);
  EXPECT_EQ(drand(), second / 2147483647.0);
  for (int i = 0; i < 1000; ++i) {
    const double d = drand();
    EXPECT_GE(d, 0.0);
    EXPECT_LE(d, 1.0);
  }

  // Two draws without the pose, eight with it.
  for (bool pose : {false, true}) {
    srand(9);
    int expected_next = 0;
    // Runs one time more than the draws expected, so it ends on the third or ninth value, the one
    // rand() must return after debug_noise.
    for (int i = 0; i <= (pose ? 8 : 2); ++i) expected_next = rand();
    srand(9);
    BAExternalOnly camera;
    camera.debug_noise(100.0f, 0.5f, 0.01f, 0.1f, pose);
    EXPECT_EQ(rand(), expected_next) << pose;
    EXPECT_LE(std::fabs(camera.px), 0.5);
    EXPECT_EQ(camera.emx != 0.0, pose);
  }
}

TEST(SyntheticCameras, PointNoiseKeepsUnitLength) {
  BAPointH p(2.0, 4.0, 6.0, 2.0);
  // Zero noise leaves only the scaling: (2, 4, 6, 2) has length sqrt(60) but still stands for the
  // point (1, 2, 3).
  p.debug_noise(0.0f);
  const double n = std::sqrt(p.X * p.X + p.Y * p.Y + p.Z * p.Z + p.W * p.W);
  EXPECT_NEAR(n, 1.0, 1e-15);
  EXPECT_GT(p.W, 0.0);
  EXPECT_NEAR(p.X / p.W, 1.0, 1e-15);
  EXPECT_NEAR(p.Z / p.W, 3.0, 1e-15);
  srand(1);
  BAPointH q(0.0, 0.0, 1.0, 1.0);
  q.debug_noise(0.2f);
  EXPECT_LE(std::fabs(q.X / q.W), 0.2);
  EXPECT_NEAR(q.Z / q.W, 1.0, 0.2);
}

}  // namespace
