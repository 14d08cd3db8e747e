/*
 * Tests fixed and shared matrices and, above all, the singular value decomposition A = U * S *
 * V^T. Since U and V are not unique, many checks multiply the factors back and compare with A
 * instead of expecting certain entries. Inputs range from ones with a known answer and random ones
 * from fixed seeds to extreme magnitudes and non-finite values. The 9 x 9 cases of the last two
 * kinds run on a separate thread with a deadline, so a hang shows up as an empty result.
 */
#include "vesk/matrix.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <future>
#include <memory>
#include <optional>
#include <limits>
#include <random>
#include <thread>

using vesk::DynamicMatrix;
using vesk::FixedMatrix;

namespace {

// Largest absolute entry of U * S * V^T - A. v(j, k) reads V transposed, and only the diagonal of
// s takes part, so off-diagonal entries must be checked separately.
template <int R, int C>
double reconstruction_error(const FixedMatrix<double, R, C>& a, const FixedMatrix<double, R, C>& u,
                            const FixedMatrix<double, C, C>& s, const FixedMatrix<double, C, C>& v) {
  double worst = 0.0;
  for (int i = 0; i < R; ++i) {
    for (int j = 0; j < C; ++j) {
      double sum = 0.0;
      for (int k = 0; k < C; ++k) sum += u(i, k) * s(k, k) * v(j, k);
      worst = std::max(worst, std::fabs(sum - a(i, j)));
    }
  }
  return worst;
}

// Largest deviation of M^T M from the identity (orthonormal columns).
template <int R, int C>
double orthonormality_error(const FixedMatrix<double, R, C>& m) {
  double worst = 0.0;
  for (int a = 0; a < C; ++a) {
    for (int b = 0; b < C; ++b) {
      double dot = 0.0;
      for (int i = 0; i < R; ++i) dot += m(i, a) * m(i, b);
      worst = std::max(worst, std::fabs(dot - (a == b ? 1.0 : 0.0)));
    }
  }
  return worst;
}

// Entries lie in [-scale, scale). The generator is taken by reference and moves on, so successive
// calls give different matrices.
template <int N>
FixedMatrix<double, N, N> random_matrix(std::mt19937_64& rng, double scale) {
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  FixedMatrix<double, N, N> m;
  for (double& value : m.values) value = scale * uniform(rng);
  return m;
}

template <int N>
struct SvdRun {
  bool ok = false;
  FixedMatrix<double, N, N> u, s, v;
};

// Runs svd on a thread of its own so that a decomposition that never returns
// fails the test instead of hanging it; empty when the deadline passed.
template <int N>
std::optional<SvdRun<N>> svd_within(const FixedMatrix<double, N, N>& a, int seconds) {
  // The thread may outlive this call, so it must not refer to anything local: the lambda copies a,
  // and the shared pointer keeps the task alive until both sides are done.
  auto task = std::make_shared<std::packaged_task<SvdRun<N>()>>([a] {
    SvdRun<N> run;
    run.ok = vesk::svd(a, run.u, run.s, run.v);
    return run;
  });
  std::future<SvdRun<N>> result = task->get_future();
  // Detached because joining would wait for the very hang this guards against. The future of a
  // packaged_task does not block when destroyed, unlike one from std::async, so the timeout path
  // returns at once.
  std::thread([task] { (*task)(); }).detach();
  if (result.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) return std::nullopt;
  return result.get();
}

template <int N>
void expect_zero(const FixedMatrix<double, N, N>& m) {
  for (double value : m.values) EXPECT_EQ(value, 0.0);
}

}  // namespace

TEST(Matrix, FixedMatrixIsRowMajorAndStartsAtZero) {
  FixedMatrix<double, 2, 3> m;
  for (double value : m.values) EXPECT_EQ(value, 0.0);
  m(1, 2) = 7.0;
  m[0][1] = 5.0;
  // Row i, column j is values[i * columns + j], so (1, 2) is element 5; both ways of indexing
  // reach the same storage.
  EXPECT_EQ(m.values[1 * 3 + 2], 7.0);
  EXPECT_EQ(m.values[0 * 3 + 1], 5.0);
  FixedMatrix<double, 2, 3> copied = m;
  copied(1, 2) = 1.0;
  EXPECT_EQ(m(1, 2), 7.0);
}

TEST(Matrix, CopyIntoSharedStorageLeavesTheOtherHolderAlone) {
  DynamicMatrix<double> first(3, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) first[i][j] = -1.0;
  DynamicMatrix<double> second = first;  // shares first's storage
  second[0][0] = -2.0;
  ASSERT_EQ(first[0][0], -2.0);

  FixedMatrix<double, 3, 3> source;
  for (int k = 0; k < 9; ++k) source.values[k] = k;
  // copy has to give second storage of its own before writing; otherwise 0 to 8 would show up in
  // first as well.
  vesk::copy(source, second);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(second[i][j], i * 3 + j);
      EXPECT_EQ(first[i][j], i == 0 && j == 0 ? -2.0 : -1.0);
    }
  }
}

TEST(Matrix, DynamicMatrixWithNegativeSizeIsEmpty) {
  // One negative dimension empties the matrix, so cols() is 0 even though 4 was valid.
  DynamicMatrix<double> m(-3, 4);
  EXPECT_EQ(m.rows(), 0);
  EXPECT_EQ(m.cols(), 0);
}

TEST(Matrix, SvdOfRandomNineByNineReconstructsWithDecreasingValues) {
  std::mt19937_64 rng(20240611);
  for (int trial = 0; trial < 200; ++trial) {
    const FixedMatrix<double, 9, 9> a = random_matrix<9>(rng, 1.0);
    FixedMatrix<double, 9, 9> u, s, v;
    ASSERT_TRUE(vesk::svd(a, u, s, v)) << "trial " << trial;
    ASSERT_LT(reconstruction_error(a, u, s, v), 1e-12) << "trial " << trial;
    ASSERT_LT(orthonormality_error(u), 1e-12) << "trial " << trial;
    ASSERT_LT(orthonormality_error(v), 1e-12) << "trial " << trial;
    for (int i = 0; i < 9; ++i) {
      for (int j = 0; j < 9; ++j) {
        if (i != j) {
          // Off-diagonal entries are compared exactly: they must be set to zero, not left as
          // rounding residue.
          ASSERT_EQ(s(i, j), 0.0);
        }
      }
      ASSERT_GE(s(i, i), 0.0);
      if (i > 0) {
        ASSERT_GE(s(i - 1, i - 1), s(i, i)) << "trial " << trial << " index " << i;
      }
    }
  }
}

TEST(Matrix, SvdOfIdentity) {
  FixedMatrix<double, 3, 3> a, u, s, v;
  for (int i = 0; i < 3; ++i) a(i, i) = 1.0;
  ASSERT_TRUE(vesk::svd(a, u, s, v));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(s(i, j), i == j ? 1.0 : 0.0, 1e-15);
  EXPECT_LT(reconstruction_error(a, u, s, v), 1e-15);
}

TEST(Matrix, SvdOrdersAPermutedDiagonal) {
  // diag(1, 3, 2): values come out as 3, 2, 1, with the matching unit vectors.
  FixedMatrix<double, 3, 3> a, u, s, v;
  a(0, 0) = 1.0;
  a(1, 1) = 3.0;
  a(2, 2) = 2.0;
  ASSERT_TRUE(vesk::svd(a, u, s, v));
  EXPECT_NEAR(s(0, 0), 3.0, 1e-15);
  EXPECT_NEAR(s(1, 1), 2.0, 1e-15);
  EXPECT_NEAR(s(2, 2), 1.0, 1e-15);
  // Entry k is the axis of the k-th largest value: 3 sits at axis 1, 2 at axis 2, 1 at axis 0.
  // Signs are ignored below because flipping a column in both u and v leaves the product
  // unchanged.
  const int axis_of_column[3] = {1, 2, 0};
  for (int column = 0; column < 3; ++column) {
    for (int row = 0; row < 3; ++row) {
      const double expected = row == axis_of_column[column] ? 1.0 : 0.0;
      EXPECT_NEAR(std::fabs(u(row, column)), expected, 1e-15);
      EXPECT_NEAR(std::fabs(v(row, column)), expected, 1e-15);
    }
  }
}

TEST(Matrix, SvdOfRankTwoHasNullVectorLast) {
  // Third row is the sum of the first two.
  FixedMatrix<double, 3, 3> a, u, s, v;
  const double rows[3][3] = {{1.0, 2.0, 3.0}, {-4.0, 0.5, 2.0}, {-3.0, 2.5, 5.0}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a(i, j) = rows[i][j];
  ASSERT_TRUE(vesk::svd(a, u, s, v));
  EXPECT_GT(s(1, 1), 1.0);
  EXPECT_NEAR(s(2, 2), 0.0, 1e-14);
  for (int i = 0; i < 3; ++i) {
    // The last column of v belongs to the smallest singular value. With rank two that value is
    // zero, so a maps the column to zero.
    const double image = a(i, 0) * v(0, 2) + a(i, 1) * v(1, 2) + a(i, 2) * v(2, 2);
    EXPECT_NEAR(image, 0.0, 1e-14);
  }
}

TEST(Matrix, SvdOfTwoByTwoMayOverwriteItsInput) {
  FixedMatrix<double, 2, 2> a, s, v;
  a(0, 0) = 4.0;
  a(0, 1) = 1.0;
  a(1, 0) = -2.0;
  a(1, 1) = 3.0;
  const FixedMatrix<double, 2, 2> original = a;
  ASSERT_TRUE(vesk::svd(a, a, s, v));  // U written over A
  EXPECT_LT(reconstruction_error(original, a, s, v), 1e-14);
}

TEST(Matrix, SvdOfZeroMatrix) {
  FixedMatrix<double, 3, 3> a, u, s, v;
  ASSERT_TRUE(vesk::svd(a, u, s, v));
  expect_zero(s);
}

// Magnitudes at both ends of the double range decompose as well as ordinary
// ones: nothing overflows inside the decomposition. Singular values beyond
// the range of double are a failure, not an infinity.
TEST(Matrix, SvdAtExtremeMagnitudes) {
  std::mt19937_64 rng(7);
  // Squares of entries near 1e307 overflow and those near 1e-300 vanish; 4e-320 is already below
  // the smallest normal double.
  for (double scale : {1e307, 1e-300, 4e-320}) {
    const FixedMatrix<double, 9, 9> a = random_matrix<9>(rng, scale);
    const std::optional<SvdRun<9>> run = svd_within(a, 20);
    ASSERT_TRUE(run.has_value()) << "scale " << scale;
    ASSERT_TRUE(run->ok);
    // Subnormal inputs carry an absolute precision only.
    const double tolerance = std::max(1e-12 * scale, 64 * std::numeric_limits<double>::denorm_min());
    EXPECT_LT(reconstruction_error(a, run->u, run->s, run->v), tolerance) << "scale " << scale;
  }
  // Subnormal entries beside ordinary ones.
  FixedMatrix<double, 9, 9> mixed = random_matrix<9>(rng, 1e-320);
  mixed(0, 0) = 1.0;
  const std::optional<SvdRun<9>> mixed_run = svd_within(mixed, 20);
  ASSERT_TRUE(mixed_run.has_value());
  ASSERT_TRUE(mixed_run->ok);
  EXPECT_NEAR(mixed_run->s(0, 0), 1.0, 1e-15);
  EXPECT_LT(reconstruction_error(mixed, mixed_run->u, mixed_run->s, mixed_run->v), 1e-15);

  FixedMatrix<double, 9, 9> huge;
  // Nine by nine equal entries c have one nonzero singular value, 9 * c = 1.35e309, which is
  // beyond the largest double, about 1.8e308, although every entry is finite.
  for (double& value : huge.values) value = 1.5e308;
  const std::optional<SvdRun<9>> run = svd_within(huge, 20);
  ASSERT_TRUE(run.has_value());
  EXPECT_FALSE(run->ok);
  expect_zero(run->s);
}

// A value that is not finite never reaches the decomposition, which would
// not return: the call fails at once and the outputs are zero.
TEST(Matrix, SvdRefusesValuesThatAreNotFinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    int index;
    double value;
  };
  // The bad value sits in the first, the middle and the last element and at the end of the second
  // row (17 = 1 * 9 + 8), so checking only part of the matrix would miss one.
  for (const Case& c : {Case{0, nan}, Case{40, nan}, Case{80, inf}, Case{17, -inf}}) {
    std::mt19937_64 rng(c.index);
    FixedMatrix<double, 9, 9> a = random_matrix<9>(rng, 1.0);
    a.values[c.index] = c.value;
    const std::optional<SvdRun<9>> run = svd_within(a, 5);
    ASSERT_TRUE(run.has_value()) << "index " << c.index;
    EXPECT_FALSE(run->ok);
    expect_zero(run->u);
    expect_zero(run->s);
    expect_zero(run->v);
  }
  FixedMatrix<double, 2, 2> small, u2, s2, v2;
  small(1, 0) = nan;
  // Filled with 9 so the zeros can only come from the failing call.
  for (double& x : u2.values) x = 9.0;
  EXPECT_FALSE(vesk::svd(small, u2, s2, v2));
  for (double x : u2.values) EXPECT_EQ(x, 0.0);
  FixedMatrix<double, 3, 3> three, u3, s3, v3;
  three(2, 1) = inf;
  EXPECT_FALSE(vesk::svd(three, u3, s3, v3));
}
