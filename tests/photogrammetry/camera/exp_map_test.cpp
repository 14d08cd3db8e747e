/*
 * Checks the conversions between rotation vectors, quaternions and matrices, and their
 * derivatives, against independent evidence: Rodrigues' formula, central differences and
 * hand-worked turns. A rotation vector points along the axis and its length is the angle. Several
 * functions shorten a vector longer than pi in the caller's array and report that by returning 1,
 * so the tests look at the return value and the array as well as the matrix. The later cases put
 * the CExpMap and CQuaternion wrappers and the printing helpers through the same kind of checks.
 */
#include "camera/exp_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>

namespace {

constexpr double kPi = 3.141592653589793;

// A 4x4 matrix whose fourth row and column hold a marker, to show that
// conversions leave them alone.
struct Matrix4 {
  double m[4][4];
  explicit Matrix4(double marker = 7.0) {
    for (auto& row : m) {
      for (double& v : row) v = marker;
    }
  }
};

// Gives the largest absolute difference between entries of the upper 3x3 blocks; the fourth row
// and column, which may hold markers, do not count.
double block_distance(const double a[4][4], const double b[4][4]) {
  double worst = 0.0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) worst = std::fmax(worst, std::fabs(a[i][j] - b[i][j]));
  }
  return worst;
}

// Rotation by angle about the unit axis n (Rodrigues' formula), for
// comparisons with a form that shares no code with the unit under test.
void axis_angle_matrix(const double n[3], double angle, double R[4][4]) {
  // Needs a unit axis. For z and a quarter turn c = 0 and s = 1, so R[0][1] = -1 and R[1][0] = 1,
  // the matrix QuarterTurnAboutZ expects.
  const double c = std::cos(angle), s = std::sin(angle), C = 1.0 - c;
  const double x = n[0], y = n[1], z = n[2];
  R[0][0] = c + x * x * C;
  R[0][1] = x * y * C - z * s;
  R[0][2] = x * z * C + y * s;
  R[1][0] = y * x * C + z * s;
  R[1][1] = c + y * y * C;
  R[1][2] = y * z * C - x * s;
  R[2][0] = z * x * C - y * s;
  R[2][1] = z * y * C + x * s;
  R[2][2] = c + z * z * C;
}

void random_unit(std::mt19937& rng, double n[3]) {
  // Three independent normal draws have no preferred direction, so the axis is uniform over the
  // sphere; drawing coordinates from a cube would favour its corners.
  std::normal_distribution<double> g;
  double length = 0.0;
  // Starting at length 0 forces a first draw, and very short vectors are drawn again so that the
  // division below stays accurate.
  while (length < 1e-3) {
    for (int k = 0; k < 3; ++k) n[k] = g(rng);
    length = V3Magnitude(n);
  }
  for (int k = 0; k < 3; ++k) n[k] /= length;
}

TEST(ExpMap, ZeroVectorIsIdentityWithGeneratorDerivatives) {
  double v[3] = {0.0, 0.0, 0.0};
  double q[4];
  EXPECT_EQ(EM_To_Q(v, q, 1), 0);
  // The order is x, y, z, w with the scalar part last, so no rotation is 0, 0, 0, 1.
  EXPECT_THAT(q, ::testing::ElementsAre(0.0, 0.0, 0.0, 1.0));

  Matrix4 R;
  EM3_To_R(v, R.m);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(R.m[i][j], i == j ? 1.0 : 0.0);
  }
  // The derivative about each axis is that axis's cross-product generator.
  const int generator[3][2][2] = {{{1, 2}, {2, 1}}, {{2, 0}, {0, 2}}, {{0, 1}, {1, 0}}};
  // For an axis, the first pair in generator is the place of the -1 and the second that of the +1.
  for (int axis = 0; axis < 3; ++axis) {
    Matrix4 dR;
    EXPECT_EQ(Partial_R_Partial_EM3(v, axis, dR.m), 0);
    // The loop covers the fourth row and column as well: unlike EM3_To_R, the derivative clears
    // them to 0 instead of leaving the marker.
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        double expected = 0.0;
        if (i == generator[axis][0][0] && j == generator[axis][0][1]) expected = -1.0;
        if (i == generator[axis][1][0] && j == generator[axis][1][1]) expected = 1.0;
        EXPECT_DOUBLE_EQ(dR.m[i][j], expected) << "axis " << axis << " at " << i << "," << j;
      }
    }
  }
}

TEST(ExpMap, QuarterTurnAboutZ) {
  double v[3] = {0.0, 0.0, kPi / 2};
  Matrix4 R;
  EM3_To_R(v, R.m);
  const double expected[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(R.m[i][j], expected[i][j], 1e-15);
  }
  // The fourth row and column keep the marker.
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(R.m[3][k], 7.0);
    EXPECT_EQ(R.m[k][3], 7.0);
  }
}

struct ReparamCase {
  double angle;
  int changed;
  double direction;  // +1 same direction, -1 reversed
  double new_angle;
};

TEST(ExpMap, ReparameterisationKeepsAnglesWithinPi) {
  const ReparamCase cases[] = {
      {1.5 * kPi, 1, -1.0, 0.5 * kPi},
      {2.5 * kPi, 1, +1.0, 0.5 * kPi},
      {kPi, 0, +1.0, kPi},
      {4.0, 1, -1.0, 2 * kPi - 4.0},
      {3.5 * kPi, 1, -1.0, 0.5 * kPi},
      {0.25, 0, +1.0, 0.25},
  };
  const double axis[3] = {0.6, 0.0, 0.8};
  for (const ReparamCase& c : cases) {
    double v[3] = {axis[0] * c.angle, axis[1] * c.angle, axis[2] * c.angle};
    // An impossible angle as the starting value shows that theta is written even when the vector
    // is left alone.
    double theta = -1.0;
    EXPECT_EQ(Check_Parameterization(v, &theta), c.changed) << c.angle;
    EXPECT_NEAR(theta, c.new_angle, 1e-12) << c.angle;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k], c.direction * c.new_angle * axis[k], 1e-12) << c.angle;
  }
}

TEST(ExpMap, HalfTurnAboutXTakesTheDiagonalBranch) {
  Matrix4 R(0.0);
  R.m[0][0] = 1.0;
  R.m[1][1] = -1.0;
  R.m[2][2] = -1.0;
  double q[4];
  // The trace is -1 here, so w = sqrt(1 + trace) / 2 is 0 and cannot serve as a divisor for the
  // other parts; they have to come from the largest diagonal entry.
  Matrix_To_Q(R.m, q);
  EXPECT_THAT(q, ::testing::ElementsAre(1.0, 0.0, 0.0, 0.0));
  double v[3];
  R_To_EM3(R.m, v);
  EXPECT_DOUBLE_EQ(v[0], kPi);
  EXPECT_EQ(v[1], 0.0);
  EXPECT_EQ(v[2], 0.0);
}

// Near a half turn the quaternion comes from the diagonal branches, which
// can hand back w < 0; the vector must still describe the rotation itself,
// not its inverse.
TEST(ExpMap, MatrixToVectorRoundTripsAtEveryAngleIncludingNearHalfTurns) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> angle_draw(0.0, kPi);
  const double near_pi[] = {kPi - 1e-6, kPi - 3e-6, kPi - 9e-6, kPi - 1e-8};
  double worst = 0.0;
  for (int k = 0; k < 20000; ++k) {
    double n[3];
    random_unit(rng, n);
    // The first 4000 rounds cycle through the four angles just below pi, which uniform draws would
    // hardly ever hit.
    const double angle = k < 4000 ? near_pi[k % 4] : angle_draw(rng);
    Matrix4 R;
    axis_angle_matrix(n, angle, R.m);
    double v[3];
    R_To_EM3(R.m, v);
    // A quaternion with w < 0 taken at face value would give an angle beyond pi; this holds the
    // result to the short way round.
    EXPECT_LE(V3Magnitude(v), kPi + 1e-12);
    Matrix4 back;
    EM3_To_R(v, back.m);
    // Matrices are compared and not vectors, because near pi two almost opposite vectors describe
    // almost the same rotation.
    worst = std::fmax(worst, block_distance(R.m, back.m));
  }
  // The diagonal branches take their square root in single precision.
  EXPECT_LT(worst, 1e-6);
}

TEST(ExpMap, MatrixToVectorNextToIdentityIsFinite) {
  double n[3] = {0.0, 0.0, 1.0};
  // At the smallest of these angles the cosine rounds to 1 and the diagonal is exactly that of the
  // identity, so the angle survives in the off-diagonal sines alone and a division by a vanishing
  // sine would show up as NaN or infinity.
  for (double angle : {0.0, 1e-300, 1e-16, 1e-9, 5e-8, 2e-7}) {
    Matrix4 R;
    axis_angle_matrix(n, angle, R.m);
    double v[3];
    R_To_EM3(R.m, v);
    for (double c : v) EXPECT_TRUE(std::isfinite(c)) << angle;
    EXPECT_NEAR(v[2], angle, 1e-15) << angle;
  }
}

// Series and closed forms must meet where they switch at 1e-7 radians.
TEST(ExpMap, SeriesAndClosedFormsAgreeAcrossTheSmallAngleSwitch) {
  // The two angles differ by 2e-9 of 1e-7, about 2e-16, so a larger gap in the quaternions must
  // come from the switch between formulas and not from the change of input.
  const double below = kExpMapMinAngle * (1.0 - 1e-9);
  const double above = kExpMapMinAngle * (1.0 + 1e-9);
  const double axis[3] = {0.48, -0.6, 0.64};
  double vb[3], va[3];
  for (int k = 0; k < 3; ++k) {
    vb[k] = axis[k] * below;
    va[k] = axis[k] * above;
  }
  double qb[4], qa[4];
  EM_To_Q(vb, qb, 0);
  EM_To_Q(va, qa, 0);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(qb[k], qa[k], 1e-15);
  for (int i = 0; i < 3; ++i) {
    double db[4], da[4];
    Partial_Q_Partial_3V(vb, i, db);
    Partial_Q_Partial_3V(va, i, da);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(db[k], da[k], 1e-14) << i << "," << k;
  }
  const double omega[3] = {0.3, 0.2, -0.7};
  double wb[3], wa[3];
  Vdot(vb, omega, wb);
  Vdot(va, omega, wa);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(wb[k], wa[k], 1e-7);
}

TEST(ExpMap, DerivativesMatchCentralDifferences) {
  std::mt19937 rng(11);
  // Components within 1.7 keep the length at or below 1.7 * sqrt(3), about 2.94. That is short of
  // pi, so the derivative call does not swap the vector for another one while the differences are
  // still taken around v.
  std::uniform_real_distribution<double> u(-1.7, 1.7);
  const double h = 1e-6;
  for (int trial = 0; trial < 200; ++trial) {
    double v[3] = {u(rng), u(rng), u(rng)};
    if (V3Magnitude(v) > 3.0) continue;
    for (int i = 0; i < 3; ++i) {
      // The derivative call takes a modifiable array and may shorten it, so it gets a copy and v
      // stays the centre for both differences.
      double w[3] = {v[0], v[1], v[2]};
      Matrix4 dR;
      Partial_R_Partial_EM3(w, i, dR.m);
      double plus[3] = {v[0], v[1], v[2]}, minus[3] = {v[0], v[1], v[2]};
      plus[i] += h;
      minus[i] -= h;
      Matrix4 Rp, Rm;
      EM3_To_R(plus, Rp.m);
      EM3_To_R(minus, Rm.m);
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(dR.m[r][c], (Rp.m[r][c] - Rm.m[r][c]) / (2 * h), 1e-8);
      }
    }
  }
}

TEST(ExpMap, TwoParameterRotationDerivativesMatchDifferences) {
  // a and b are perpendicular unit vectors, so the two parameters are coordinates in a plane of
  // rotation vectors: v = p[0] * a + p[1] * b.
  const double a[3] = {1.0, 0.0, 0.0};
  const double b[3] = {0.0, 0.6, 0.8};
  const double h = 1e-6;
  for (double alpha : {0.3, -1.1, 2.0}) {
    for (int i = 0; i < 2; ++i) {
      double p[2] = {alpha, 0.7};
      Matrix4 dR;
      // The longest case, 2.0 with 0.7, has length 2.12 and stays below pi, hence the return value
      // 0.
      EXPECT_EQ(Partial_R_Partial_EM2(p, a, b, i, dR.m), 0);
      double pp[2] = {alpha, 0.7}, pm[2] = {alpha, 0.7};
      pp[i] += h;
      pm[i] -= h;
      Matrix4 Rp, Rm;
      EM2_To_R(pp, a, b, Rp.m);
      EM2_To_R(pm, a, b, Rm.m);
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(dR.m[r][c], (Rp.m[r][c] - Rm.m[r][c]) / (2 * h), 1e-8);
      }
    }
  }
  // A 2-vector beyond pi is re-parametrised with the rotation vector.
  double p[2] = {4.0, 0.0};
  Matrix4 dR;
  // The shortened vector is carried back into the two parameters, 4.0 - 2 pi being about -2.283,
  // so a caller must read p again when the result is 1.
  EXPECT_EQ(Partial_R_Partial_EM2(p, a, b, 0, dR.m), 1);
  EXPECT_NEAR(p[0], 4.0 - 2 * kPi, 1e-12);
  EXPECT_EQ(p[1], 0.0);
}

// The rotation vector's rate: Rdot R^T must be the cross-product matrix of
// omega, so differentiating along vdot reproduces omega.
TEST(ExpMap, VdotIsTheRateThatGivesTheAngularVelocity) {
  const double v[3] = {0.4, -0.9, 1.3};
  const double omega[3] = {0.2, 0.5, -0.3};
  double vdot[3];
  Vdot(v, omega, vdot);
  const double h = 1e-6;
  double plus[3], minus[3];
  for (int k = 0; k < 3; ++k) {
    plus[k] = v[k] + h * vdot[k];
    minus[k] = v[k] - h * vdot[k];
  }
  Matrix4 R, Rp, Rm;
  EM3_To_R(v, R.m);
  EM3_To_R(plus, Rp.m);
  EM3_To_R(minus, Rm.m);
  // Adds up Rdot * R^T, with Rdot taken as the central difference of the matrices along vdot. In a
  // cross-product matrix, entry [2][1] holds the x part, [0][2] the y part and [1][0] the z part.
  double W[3][3] = {};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) W[i][j] += (Rp.m[i][k] - Rm.m[i][k]) / (2 * h) * R.m[j][k];
    }
  }
  EXPECT_NEAR(W[2][1], omega[0], 1e-8);
  EXPECT_NEAR(W[0][2], omega[1], 1e-8);
  EXPECT_NEAR(W[1][0], omega[2], 1e-8);

  // Parallel to v the rate is omega itself.
  const double along[3] = {0.8, -1.8, 2.6};
  Vdot(v, along, vdot);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(vdot[k], along[k], 1e-14);
}

TEST(ExpMapClasses, GetRotationNeverReparametrisesButTheDerivativeDoes) {
  CExpMap map(4.0, 0.0, 0.0);
  Matrix4 R;
  map.GetRotation(R.m);
  double v[3];
  map.GetValue(v);
  // GetRotation works from the stored vector as it is, even beyond pi.
  EXPECT_EQ(v[0], 4.0);

  Matrix4 dR;
  // Returns 1 because the stored vector itself was rewritten, so values read by GetValue
  // beforehand no longer match the object.
  EXPECT_EQ(map.Partial_R_Partial_EM3(0, dR.m), 1);
  map.GetValue(v);
  EXPECT_NEAR(v[0], 4.0 - 2 * kPi, 1e-15);
  // Same rotation either way.
  Matrix4 R2;
  map.GetRotation(R2.m);
  EXPECT_LT(block_distance(R.m, R2.m), 1e-15);
}

TEST(ExpMapClasses, SetRotationAndQuaternionRoundTrip) {
  const double axis[3] = {0.0, 0.6, -0.8};
  Matrix4 R;
  axis_angle_matrix(axis, 1.2, R.m);
  CExpMap map;
  map.SetTransform(R.m);
  double v[3];
  map.GetValue(v);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k], 1.2 * axis[k], 1e-14);

  CQuaternion quaternion;
  double q[4];
  quaternion.GetValue(q);
  // A newly made CQuaternion is the identity rotation, not four zeros.
  EXPECT_THAT(q, ::testing::ElementsAre(0.0, 0.0, 0.0, 1.0));
  quaternion.SetRotation(R.m);
  Matrix4 back;
  quaternion.GetTransform(back.m);
  EXPECT_LT(block_distance(R.m, back.m), 1e-15);

  // The quaternion derivative along component i is that of the unit form.
  quaternion.GetValue(q);
  for (int i = 0; i < 4; ++i) {
    Matrix4 dR;
    EXPECT_EQ(quaternion.Partial_R_Partial_Q(i, dR.m), 0);
    double dq[4] = {0, 0, 0, 0};
    // A unit step in component i turns the general derivative into the partial one. Both calls
    // must agree bit for bit on the sixteen entries, so the comparison has no tolerance.
    dq[i] = 1.0;
    Matrix4 expected;
    Partial_R_Partial_Vi(q, dq, expected.m);
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) EXPECT_EQ(dR.m[r][c], expected.m[r][c]);
    }
  }
}

TEST(ExpMapPrinting, DumpQuatAndRotation) {
  ::testing::internal::CaptureStdout();
  const double q[4] = {0.0, 0.0, 0.0, 1.0};
  dump_quat(q, "identity");
  // The 9s in the fourth row and column must not show up in the output, and 0.123456 has to shrink
  // to 0.12, which shows two significant digits.
  const double R[4][4] = {{1.0, 0.123456, 0.0, 9.0}, {0.0, 1.0, 0.0, 9.0}, {0.0, 0.0, 1.0, 9.0}, {9, 9, 9, 9}};
  // dump_rotation4 changes the precision of the shared std::cout, so it must put back what it
  // found or later output would be cut short.
  const std::streamsize before = std::cout.precision();
  dump_rotation4(R, "R");
  EXPECT_EQ(std::cout.precision(), before);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "************ identity ************\n"
            "0 0 0 1 \n"
            " mag= 1\n"
            "************ R ************\n"
            "1 0.12 0 \n"
            "0 1 0 \n"
            "0 0 1 \n");
}

}  // namespace
