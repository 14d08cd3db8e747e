/*
 * Pins down how BACameraModel turns its stored numbers into text, scales, distortion terms and
 * projected points. The cases set fields directly, call a method and compare the result with
 * figures worked out by hand or by brute force. Order matters inside them:
 * set_radial_distortion_constraint derives a1, a2 and k0 from k1, k2 and the principal point, so
 * those go in first, and refresh_rotation must follow a change to emx, emy or emz before the
 * matrix is read. The local correct() maps observed points back to ideal ones and so serves as the
 * check on radial_distort.
 */
#include "camera/camera_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>

#include "camera/exp_map.h"

using vesk::Coordinate2D;
using vesk::Coordinate3D;

namespace {

constexpr double kPi = 3.141592653589793;

// The observation-side correction that radial_distort inverts.
Coordinate2D<double> correct(const BACameraModel& c, Coordinate2D<double> o) {
  // The radius is measured at the observed point o, not at the corrected one, so going the other
  // way means solving for o, which radial_distort does by iteration.
  const double dx = o.x - c.px, dy = o.y - c.py;
  const double r2 = dx * dx + dy * dy;
  const double s = 1 + c.k0 + c.k1 * r2 + c.k2 * r2 * r2;
  return {c.px + dx * s, c.py + dy * s};
}

// A default camera_id of -1 comes out as 4294967295 because the dump prints it as an unsigned
// 32-bit number.
TEST(CameraModel, DefaultCameraDumpsFourteenLines) {
  BACameraModel camera;
  std::ostringstream out;
  // A precision other than the stream's default of 6 lets the last check show that the dump puts
  // back the caller's own setting.
  out.precision(3);
  out << camera;
  EXPECT_EQ(out.str(),
            "camera_id: 4294967295\nk1: 0\nk2: 0\nradial: 0\nf: 1\nar: 1\npx: 0\npy: 0\n"
            "emx: 0\nemy: 0\nemz: 0\ntx: 0\nty: 0\ntz: 0\n");
  EXPECT_EQ(out.precision(), 3);
}

TEST(CameraModel, DumpPrintsTwentyDigitsAndTheNormalisedRadialFigure) {
  BACameraModel camera;
  camera.camera_id = 12;
  camera.k1 = 1e-8;
  camera.k2 = -2e-15;
  camera.a1 = -0.5;
  camera.a2 = 0.25;
  camera.k0 = camera.a1 * camera.k1 + camera.a2 * camera.k2;
  camera.radial_scale = 0.5;
  camera.f = 1234.5678;
  camera.px = 0.1;
  camera.tz = -3.0;
  std::ostringstream out;
  out << camera;
  std::istringstream lines(out.str());
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) all.push_back(line);
  ASSERT_EQ(all.size(), 14u);
  EXPECT_EQ(all[0], "camera_id: 12");
  EXPECT_EQ(all[1], "k1: 1.0000000000000000209e-08");
  EXPECT_EQ(all[4], "f: 1234.5678000000000338");
  EXPECT_EQ(all[6], "px: 0.10000000000000000555");
  EXPECT_EQ(all[13], "tz: -3");
  // Dividing by 0.25 and 0.0625, the square and fourth power of radial_scale, evaluates the
  // polynomial at radius 1000 / 0.5 = 2000. Here k1 gives 1e-8 * 4e6 = 0.04, k2 gives -2e-15 *
  // 1.6e13 = -0.032 and k0 about -5e-9, so the printed figure is close to 8.
  const double radial = 1000.0 * (camera.k0 + camera.k1 * 1e6 / 0.25 + camera.k2 * 1e12 / 0.0625);
  std::ostringstream expected;
  // The same 20 digits as the dump are needed, since the two lines are compared as strings.
  expected.precision(20);
  expected << "radial: " << radial;
  EXPECT_EQ(all[3], expected.str());
}

TEST(CameraModel, DefaultRotationIsIdentityWithGenerators) {
  BACameraModel camera(12);
  EXPECT_EQ(camera.mode, 12);
  EXPECT_EQ(camera.camera_id, -1);
  EXPECT_EQ(camera.reserved_value, 10000.0);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(camera.rotation[i][j], i == j ? 1.0 : 0.0);
  }
  // At zero rotation the derivative about an axis is that axis's cross-product matrix; for x this
  // means -1 at [1][2] and +1 at [2][1].
  EXPECT_EQ(camera.rotation_derivative[0][1][2], -1.0);
  EXPECT_EQ(camera.rotation_derivative[0][2][1], 1.0);
  EXPECT_EQ(camera.rotation_derivative[1][0][2], 1.0);
  EXPECT_EQ(camera.rotation_derivative[2][0][1], -1.0);
}

// One row of the scale table: the body's largest image size, the size of the actual image, and the
// scale expected, which is 2000 divided by the chosen side.
struct ScaleCase {
  unsigned max_width, max_height, width, height;
  double expected;
};

TEST(CameraModel, RadialScaleFollowsTheBodysOrientation) {
  const ScaleCase cases[] = {
      {4000, 3000, 4000, 3000, 0.5},          // landscape body, landscape image: width
      {4000, 3000, 3000, 4000, 0.5},          // portrait image: height
      {3000, 4000, 4000, 3000, 2000.0 / 3000},  // landscape image of a portrait body: height
      {0, 3000, 4000, 3000, 2000.0 / 3000},   // no body size: height
  };
  for (const ScaleCase& c : cases) {
    BACameraModel camera;
    camera.set_radial_distortion_scale(c.max_width, c.max_height, c.width, c.height);
    EXPECT_DOUBLE_EQ(camera.radial_scale, c.expected) << c.max_width << " " << c.width;
  }
}

TEST(CameraModel, CcdSizeUsesTheSensorWidth) {
  BACameraModel camera;
  camera.set_ccd_size(6.0, 4.5, 4000, 3000);
  EXPECT_DOUBLE_EQ(camera.pixel_size, 0.0015);
  // The 6.0 wide sensor side goes with the longer image side, so a portrait image still divides by
  // 4000 and not by its width of 3000.
  camera.set_ccd_size(6.0, 4.5, 3000, 4000);
  EXPECT_DOUBLE_EQ(camera.pixel_size, 6.0 / 4000);
}

TEST(CameraModel, RadialConstraintZeroBelowTwoPixels) {
  BACameraModel camera;
  // Starting from non-zero values shows that the call overwrites all three terms and does not
  // merely leave defaults in place.
  camera.a1 = camera.a2 = camera.k0 = 5.0;
  camera.k1 = 1e-7;
  camera.set_radial_distortion_constraint(1, 100);
  EXPECT_EQ(camera.a1, 0.0);
  EXPECT_EQ(camera.a2, 0.0);
  EXPECT_EQ(camera.k0, 0.0);
}

TEST(CameraModel, RadialConstraintOnTheThreeByThreeGrid) {
  BACameraModel camera;
  camera.k1 = 2.0;
  camera.k2 = 3.0;
  // With the principal point at 0, 0 the grid is 0..2 by 0..2. Its sums of r^2, r^4 and r^6 are
  // 30, 152 and 900, which gives a1 = -152/30 and a2 = -900/30 = -30.
  camera.set_radial_distortion_constraint(2, 2);
  EXPECT_NEAR(camera.a1, -152.0 / 30.0, 1e-15);
  EXPECT_NEAR(camera.a2, -30.0, 1e-14);
  EXPECT_NEAR(camera.k0, 2.0 * (-152.0 / 30.0) + 3.0 * -30.0, 1e-13);
}

// Exact brute-force sums in 128-bit integers; the closed form in extended
// precision may differ by its rounding only (r^6 sums pass 2^64 near 500).
void expect_sums_match(unsigned M, unsigned N, const unsigned __int128 exact[3]) {
  long double sums[3];
  radial_grid_power_sums(M, N, sums);
  for (int k = 0; k < 3; ++k) {
    const long double truth = static_cast<long double>(exact[k]);
    const long double error = sums[k] > truth ? sums[k] - truth : truth - sums[k];
    // The bound is relative to the true sum, so for the 0 x 0 grid, where the truth is 0, the
    // closed form must be exact.
    EXPECT_LE(error, truth * 4e-18L) << M << "x" << N << " sum " << k;
  }
}

TEST(CameraModel, ClosedFormGridSumsEqualBruteForceUpTo500) {
  unsigned __int128 square[3] = {0, 0, 0};
  for (unsigned n = 0; n <= 500; ++n) {
    // Grow the square grid 0..n-1 by its new row and column.
    for (unsigned k = 0; k <= n; ++k) {
      const unsigned __int128 r2 = static_cast<unsigned __int128>(n) * n + static_cast<unsigned __int128>(k) * k;
      // Off the diagonal, (n, k) and (k, n) share the same r^2 and are added together; the corner
      // (n, n) counts once. For n = 1 this adds 2 * 1 + 2 = 4, the full r^2 sum of the 0..1 grid.
      const unsigned copies = k == n ? 1 : 2;
      square[0] += copies * r2;
      square[1] += copies * r2 * r2;
      square[2] += copies * r2 * r2 * r2;
    }
    expect_sums_match(n, n, square);
  }
  // Unequal sides would expose a swap of M and N or a formula that holds just for squares; a side
  // of 0 leaves a single line of points.
  const unsigned oblong[][2] = {{0, 500}, {500, 1}, {37, 411}, {499, 250}, {3, 2}};
  for (const auto& size : oblong) {
    unsigned __int128 exact[3] = {0, 0, 0};
    for (unsigned i = 0; i <= size[0]; ++i) {
      for (unsigned j = 0; j <= size[1]; ++j) {
        const unsigned __int128 r2 = static_cast<unsigned __int128>(i) * i + static_cast<unsigned __int128>(j) * j;
        exact[0] += r2;
        exact[1] += r2 * r2;
        exact[2] += r2 * r2 * r2;
      }
    }
    expect_sums_match(size[0], size[1], exact);
  }
}

// k0 from the constraint makes the summed displacement over the grid
// stationary in k0: sum r^2 (k0 + k1 r^2 + k2 r^4) = 0.
TEST(CameraModel, RadialConstraintMinimisesTheDisplacementOverTheGrid) {
  BACameraModel camera;
  camera.px = 311.3;
  camera.py = 190.8;
  camera.k1 = 3e-7;
  camera.k2 = -4e-13;
  camera.set_radial_distortion_constraint(640, 480);
  // 640 - 311.3 = 328.7 rounds to 329 and 480 - 190.8 = 289.2 rounds to 289; both exceed the
  // distances to the opposite borders.
  const int M = 329, N = 289;  // farthest borders from the principal point, rounded
  long double sum = 0, scale = 0;
  for (int i = 0; i <= M; ++i) {
    for (int j = 0; j <= N; ++j) {
      const long double r2 = static_cast<long double>(i) * i + static_cast<long double>(j) * j;
      sum += r2 * (camera.k0 + camera.k1 * r2 + camera.k2 * r2 * r2);
      // The size of the k1 part alone serves as the yardstick, because the terms in sum cancel and
      // its own size says nothing about rounding.
      scale += r2 * std::fabs(camera.k1 * r2);
    }
  }
  EXPECT_LT(std::fabs(static_cast<double>(sum / scale)), 1e-12);
  EXPECT_DOUBLE_EQ(camera.k0, camera.a1 * camera.k1 + camera.a2 * camera.k2);
}

TEST(CameraModel, PixelByPixelConstraintAgreesWithItsOwnDefinition) {
  BACameraModel camera;
  camera.px = 1.5;
  camera.py = 0.5;
  camera.k1 = 1.0;
  camera.set_radial_distortion_constraint_old(4, 2);
  // r^2 over x = 0..3, y = 0..1: 2.5, 0.5, 0.5, 2.5 twice over.
  const double s2 = 2 * (2.5 + 0.5 + 0.5 + 2.5), s4 = 2 * (6.25 + 0.25 + 0.25 + 6.25);
  // The sums are s2 = 12 and s4 = 26, so a1 is -26/12.
  EXPECT_DOUBLE_EQ(camera.a1, -s4 / s2);
  // An image without pixels has sums of 0, and the terms must come out as 0 instead of the result
  // of a division by 0.
  camera.set_radial_distortion_constraint_old(0, 0);
  EXPECT_EQ(camera.a1, 0.0);
  EXPECT_EQ(camera.a2, 0.0);
  EXPECT_EQ(camera.k0, 0.0);
}

TEST(CameraModel, RadialDistortInvertsTheCorrection) {
  BACameraModel camera;
  camera.px = 1000.0;
  camera.py = 700.0;
  camera.k1 = 2e-8;
  camera.k2 = 1e-15;
  // This fills in k0, which both radial_distort and correct() use, so it has to come before either
  // of them.
  camera.set_radial_distortion_constraint(2000, 1400);

  // At the principal point the offset is zero and no scale can move the point, hence the exact
  // comparison.
  EXPECT_EQ(camera.radial_distort(Coordinate2D<double>(1000.0, 700.0), 0.05, 1e-5, 1000),
            Coordinate2D<double>(1000.0, 700.0));
  for (const Coordinate2D<double>& ideal :
       {Coordinate2D<double>(10.0, 20.0), Coordinate2D<double>(1900.0, 1300.0), Coordinate2D<double>(1500.0, 690.0)}) {
    const Coordinate2D<double> observed = camera.radial_distort(ideal, 1e-9, 1e-5, 1000);
    const Coordinate2D<double> back = correct(camera, observed);
    EXPECT_NEAR(back.x, ideal.x, 1e-6);
    EXPECT_NEAR(back.y, ideal.y, 1e-6);
  }
  // No step at all with max_iterations 0.
  const Coordinate2D<double> p(100.0, 100.0);
  EXPECT_EQ(camera.radial_distort(p, 1e-9, 1e-5, 0), p);

  BACameraModel plain;
  plain.px = 5.0;
  // With zero coefficients the scale is 1 everywhere, so the point comes back unchanged even
  // though px is not 0.
  EXPECT_EQ(plain.radial_distort(p, 0.1, 1e-5, 1000), p);
}

TEST(CameraModel, SetTFromIdentityAndHalfTurn) {
  BACameraModel camera;
  AffineTransform3D<double> T = AffineTransform3D<double>::identity();
  T.T[0] = 1.0;
  T.T[1] = 2.0;
  T.T[2] = 3.0;
  camera.set_T(T);
  EXPECT_EQ(camera.emx, 0.0);
  EXPECT_EQ(camera.emy, 0.0);
  EXPECT_EQ(camera.emz, 0.0);
  EXPECT_EQ(camera.tx, 1.0);
  EXPECT_EQ(camera.ty, 2.0);
  EXPECT_EQ(camera.tz, 3.0);
  EXPECT_EQ(camera.rotation[1][1], 1.0);

  AffineTransform3D<double> half = AffineTransform3D<double>::identity();
  // Diagonal 1, -1, -1 is a half turn about x, whose rotation vector is (pi, 0, 0).
  half.M[1][1] = half.M[2][2] = -1.0;
  camera.set_T(half);
  EXPECT_DOUBLE_EQ(camera.emx, kPi);
  EXPECT_EQ(camera.emy, 0.0);
  EXPECT_EQ(camera.emz, 0.0);
  EXPECT_NEAR(camera.rotation[2][2], -1.0, 1e-15);
}

TEST(CameraModel, RefreshRotationReparametrisesTheStoredVector) {
  BACameraModel camera;
  camera.emz = 4.0;
  camera.refresh_rotation();
  // 4.0 exceeds pi, so the vector is replaced by the one a full turn shorter, about -2.283, which
  // describes the same rotation; the cosine and sine of 4.0 below confirm that.
  EXPECT_NEAR(camera.emz, 4.0 - 2 * kPi, 1e-15);
  EXPECT_NEAR(camera.rotation[0][0], std::cos(4.0), 1e-15);
  EXPECT_NEAR(camera.rotation[1][0], std::sin(4.0), 1e-15);
}

TEST(CameraModel, ProjectionAndDepth) {
  BACameraModel camera;
  camera.f = 1000.0;
  camera.ar = 1.1;
  camera.px = 320.0;
  camera.py = 240.0;
  camera.emy = kPi / 2;  // camera x axis takes world -z
  camera.tz = 4.0;
  camera.refresh_rotation();
  Coordinate2D<double> x;
  double depth = 0.0;
  // R = [[0,0,1],[0,1,0],[-1,0,0]]: (1, 0.5, 2) -> (2, 0.5, -1) + (0, 0, 4).
  camera.project(Coordinate3D<double>(1.0, 0.5, 2.0), x, depth);
  EXPECT_NEAR(depth, 3.0, 1e-15);
  EXPECT_NEAR(x.x, 1000.0 * 2.0 / 3.0 + 320.0, 1e-12);
  // ar scales the y axis alone: 1.1 * 1000 * 0.5 / 3 + 240 is about 423.33.
  EXPECT_NEAR(x.y, 1.1 * 1000.0 * 0.5 / 3.0 + 240.0, 1e-12);
}

TEST(CameraModel, CopyTakesOnlyTheThreeByThreeBlocks) {
  BACameraModel source;
  source.emx = 0.3;
  source.refresh_rotation();
  source.camera_id = 4;
  source.pose_flags = kPoseFlagFixed | kPoseFlagScaleCamera;
  // Marks in the fourth row and column of both cameras tell a copy of the 3x3 blocks from a copy
  // of the whole arrays: the target must keep its own 9, 8 and zeros and take neither 5 nor 6.
  source.rotation[3][3] = 5.0;
  source.rotation_derivative[2][0][3] = 6.0;

  BACameraModel target;
  target.rotation[0][3] = 9.0;
  target.rotation_derivative[1][3][1] = 8.0;
  target.copy(source);
  EXPECT_EQ(target.camera_id, 4);
  // The two flags are separate bits, which together make 3.
  EXPECT_EQ(target.pose_flags, 3);
  EXPECT_EQ(target.emx, source.emx);
  EXPECT_EQ(target.rotation[1][2], source.rotation[1][2]);
  EXPECT_EQ(target.rotation_derivative[2][1][0], source.rotation_derivative[2][1][0]);
  EXPECT_EQ(target.rotation[0][3], 9.0);
  EXPECT_EQ(target.rotation[3][3], 0.0);
  EXPECT_EQ(target.rotation_derivative[1][3][1], 8.0);
  EXPECT_EQ(target.rotation_derivative[2][0][3], 0.0);
}

}  // namespace
