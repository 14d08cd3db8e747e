// The rotation unit's two printing self-tests. They end the process with
// status 1, so they live only in this test executable and run in a child
// process through death tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>

#include "camera/exp_map.h"
#include "vesk/assert.h"

namespace {

constexpr double kDegree = 0.017453292519943295;

// Works on all sixteen entries, so a must be fully initialised, and t must be a different array
// because it is written while a is still being read.
void transpose(const double a[4][4], double t[4][4]) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) t[i][j] = a[j][i];
  }
}

// Writes the upper 3x3 block and leaves the rest of c as it was. c must not be a or b, since their
// entries are still needed after the first write.
void product3(const double a[4][4], const double b[4][4], double c[4][4]) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) c[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  }
}

void print3(const char* caption, const double m[4][4]) {
  std::cout << caption << std::endl;
  for (int i = 0; i < 3; ++i) std::cout << m[i][0] << " " << m[i][1] << " " << m[i][2] << std::endl;
}

// Through the vector and the quaternion back to a matrix.
void round_trip(const double R[4][4], double back[4][4]) {
  // The vector v is the bottleneck under test: the nine entries of R are squeezed into three
  // numbers and must be recovered from them.
  double v[3];
  double q[4];
  R_To_EM3(R, v);
  EM_To_Q(v, q, 0);
  Q_To_Matrix(q, back);
}

double dot_rows(const double m[4][4], int a, int b) {
  return m[a][0] * m[b][0] + m[a][1] * m[b][1] + m[a][2] * m[b][2];
}

}  // namespace

// Converts a fixed, nearly orthonormal matrix and its transpose through the
// rotation vector and back, and prints everything for a reader to compare.
void test_exp_map_1() {
  // The entries carry six decimals, so the rows are orthonormal to about that accuracy, well
  // inside the 1e-4 allowed further down.
  double MR[4][4] = {{0.545338, -0.151409, 0.824428, 0.0},
                     {0.016773, -0.981383, -0.191329, 0.0},
                     {0.838048, 0.118167, -0.532645, 0.0},
                     {0.0, 0.0, 0.0, 1.0}};
  const double cross[3] = {MR[0][1] * MR[1][2] - MR[0][2] * MR[1][1], MR[0][2] * MR[1][0] - MR[0][0] * MR[1][2],
                           MR[0][0] * MR[1][1] - MR[0][1] * MR[1][0]};
  // This triple product is the determinant, about +1 here, which marks a proper rotation and not a
  // reflection; a rotation vector can describe nothing else.
  std::cout << " cross(r0, r1) * r2= " << cross[0] * MR[2][0] + cross[1] * MR[2][1] + cross[2] * MR[2][2]
            << std::endl;
  // The row products should be near 0, as rows of a rotation are perpendicular.
  std::cout << " r0 * r1= " << dot_rows(MR, 0, 1) << std::endl;
  std::cout << " r0 * r2= " << dot_rows(MR, 0, 2) << std::endl;
  std::cout << " r1 * r2= " << dot_rows(MR, 1, 2) << std::endl;
  double MRt[4][4];
  transpose(MR, MRt);
  double p[4][4];
  product3(MRt, MR, p);
  print3(" transpose(MR) * MR= ", p);
  product3(MR, MRt, p);
  print3(" MR * transpose(MR)= ", p);

  // The targets of round_trip start at zero because dummy2 and dummy4 are later transposed as full
  // 4x4 arrays.
  double dummy1[4][4], dummy2[4][4] = {}, dummy3[4][4], dummy4[4][4] = {};
  // Transposing MRt gives MR back, so dummy1 is the matrix itself and dummy3 its transpose, which
  // is the inverse rotation.
  transpose(MRt, dummy1);
  transpose(MR, dummy3);
  round_trip(dummy1, dummy2);
  round_trip(dummy3, dummy4);
  dump_rotation4(dummy1, "dummy1");
  dump_rotation4(dummy2, "dummy2");
  dump_rotation4(dummy3, "dummy3");
  dump_rotation4(dummy4, "dummy4");
  std::cout << "******************" << std::endl;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      ASSERT(fabs(dummy1[i][j] - dummy2[i][j]) < 1e-4);
      std::cout << " dummy1[i][j] - dummy2[i][j]= " << dummy1[i][j] - dummy2[i][j] << std::endl;
    }
  }
  std::cout << "******************" << std::endl;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      ASSERT(fabs(dummy3[i][j] - dummy4[i][j]) < 1e-4);
      std::cout << " dummy3[i][j] - dummy4[i][j]= " << dummy3[i][j] - dummy4[i][j] << std::endl;
    }
  }
  // A rebuilt matrix times its transpose should print as the identity if the way back yields a
  // true rotation.
  double t[4][4];
  transpose(dummy2, t);
  product3(dummy2, t, p);
  print3(" R1 * transpose(R1)= ", p);
  transpose(dummy4, t);
  product3(dummy4, t, p);
  print3(" R2 * transpose(R2)= ", p);

  const double point[3] = {rand() / 2147483647.0 * 2 - 1, rand() / 2147483647.0 * 2 - 1,
                           rand() / 2147483647.0 * 2 - 1};
  double p1[3], p2[3];
  for (int i = 0; i < 3; ++i) {
    p1[i] = dummy2[i][0] * point[0] + dummy2[i][1] * point[1] + dummy2[i][2] * point[2];
    p2[i] = dummy4[i][0] * point[0] + dummy4[i][1] * point[1] + dummy4[i][2] * point[2];
  }
  // p1 and p2 are the same point turned by a rotation and by its inverse, so this distance is
  // printed for reading and is not expected to be 0.
  const double d[3] = {p1[0] - p2[0], p1[1] - p2[1], p1[2] - p2[2]};
  std::cout << " norm(p1 - p2)= " << V3Magnitude(d) << std::endl;
  std::cout << " p1= " << p1[0] << " " << p1[1] << " " << p1[2] << std::endl;
  std::cout << " p2= " << p2[0] << " " << p2[1] << " " << p2[2] << std::endl;
  // Reached after the comparisons whatever they found, so the exit status says nothing about them;
  // the death test judges by the error stream.
  std::exit(1);
}

// Ten million random rotations (three elementary turns) and their
// transposes through the vector and back, each entry compared to 1e-4.
void test_exp_map_2() {
  for (int k = 0; k < 10000000; ++k) {
    // Progress goes to standard output, one line per 10000 rounds and so 1000 lines in total, and
    // does not disturb the check on the error stream.
    if (k % 10000 == 0) std::cout << " k= " << k << std::endl;
    // Scales the draw to 0..360 degrees and then to radians.
    const double ax = rand() / 2147483647.0 * 360.0 * kDegree;
    const double ay = rand() / 2147483647.0 * 360.0 * kDegree;
    const double az = rand() / 2147483647.0 * 360.0 * kDegree;
    const double Rz[4][4] = {{cos(az), -sin(az), 0, 0}, {sin(az), cos(az), 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    const double Ry[4][4] = {{cos(ay), 0, sin(ay), 0}, {0, 1, 0, 0}, {-sin(ay), 0, cos(ay), 0}, {0, 0, 0, 1}};
    const double Rx[4][4] = {{1, 0, 0, 0}, {0, cos(ax), -sin(ax), 0}, {0, sin(ax), cos(ax), 0}, {0, 0, 0, 1}};
    double xy[4][4] = {}, dummy1[4][4] = {}, dummy2[4][4] = {}, dummy3[4][4], dummy4[4][4] = {};
    // The order is Rx * Ry * Rz, so a column vector is turned about z first.
    product3(Rx, Ry, xy);
    product3(xy, Rz, dummy1);
    // Reads the fourth row and column of dummy1 too, which product3 did not write; they are
    // defined because dummy1 starts at zero.
    transpose(dummy1, dummy3);
    round_trip(dummy1, dummy2);
    round_trip(dummy3, dummy4);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        // Written as a negated less-than so that a NaN, for which the comparison is false, counts
        // as a failure.
        if (!(fabs(dummy1[i][j] - dummy2[i][j]) < 1e-4)) {
          ASSERT(fabs(dummy1[i][j] - dummy2[i][j]) < 1e-4);
          std::cout << " i= " << i << " j= " << j << " dummy1[i][j]= " << dummy1[i][j]
                    << " dummy2[i][j]= " << dummy2[i][j]
                    << " fabs(dummy1[i][j] - dummy2[i][j])= " << fabs(dummy1[i][j] - dummy2[i][j]) << std::endl;
        }
        if (!(fabs(dummy3[i][j] - dummy4[i][j]) < 1e-4)) {
          ASSERT(fabs(dummy3[i][j] - dummy4[i][j]) < 1e-4);
          std::cout << " i= " << i << " j= " << j << " dummy3[i][j]= " << dummy3[i][j]
                    << " dummy4[i][j]= " << dummy4[i][j]
                    << " fabs(dummy3[i][j] - dummy4[i][j])= " << fabs(dummy3[i][j] - dummy4[i][j]) << std::endl;
        }
      }
    }
  }
  std::exit(1);
}

namespace {

// Both end with status 1 and no failed comparison on the error stream.
TEST(ExpMapSelfTestDeathTest, FixedMatrixRoundTripPassesAndExits) {
  // Seeding before the child process starts makes the random point the same on each run.
  srand(3);
  EXPECT_EXIT(test_exp_map_1(), ::testing::ExitedWithCode(1), "^$");
}

TEST(ExpMapSelfTestDeathTest, TenMillionRandomRotationsPassAndExit) {
  srand(5);
  // EXPECT_EXIT matches its pattern against the child's standard error alone; ^$ demands that it
  // is empty, however much was printed to standard output.
  EXPECT_EXIT(test_exp_map_2(), ::testing::ExitedWithCode(1), "^$");
}

}  // namespace
