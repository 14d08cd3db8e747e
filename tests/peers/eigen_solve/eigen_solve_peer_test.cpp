// The linear solvers beside Eigen's LU with partial pivoting on random
// well-conditioned systems.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <cstdio>
#include <random>

#include "solvers/linear_solvers.h"

using vesk::DynamicMatrix;
using vesk::FixedMatrix;

namespace {

// Largest relative difference from Eigen over 1,000 systems of size N.
template <int N>
double fixed_against_eigen(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  double worst = 0.0;
  for (int trial = 0; trial < 1000; ++trial) {
    // Diagonally dominant with random signs and scales: condition number
    // stays small while pivoting still has rows to choose among.
    FixedMatrix<double, N, N> A;
    FixedMatrix<double, N, 1> b, x;
    Eigen::Matrix<double, N, N> a;
    Eigen::Matrix<double, N, 1> rhs;
    for (int i = 0; i < N; ++i) {
      for (int j = 0; j < N; ++j) a(i, j) = u(rng);
      // The diagonal ends up at least N in size while the other entries of its row sum to at most
      // N - 1. For N = 3 that is 3 to 5 against at most 2.
      a(i, i) += (N + 1.0) * (u(rng) < 0 ? -1.0 : 1.0);
      rhs(i) = 100.0 * u(rng);
    }
    for (int i = 0; i < N; ++i) {
      b[i][0] = rhs(i);
      for (int j = 0; j < N; ++j) A[i][j] = a(i, j);
    }
    // A refused system comes back as infinity, which fails the caller's bound; ASSERT macros can't
    // be used in a function that returns a value.
    if (!(solve<double, N, 1>(A, b, x))) return INFINITY;
    const Eigen::Matrix<double, N, 1> peer = a.partialPivLu().solve(rhs);
    // Errors are measured against the largest component of the solution, so a component that
    // happens to be near zero doesn't inflate the result.
    const double scale = peer.cwiseAbs().maxCoeff();
    for (int i = 0; i < N; ++i) worst = std::fmax(worst, std::fabs(x[i][0] - peer(i)) / scale);
  }
  return worst;
}

TEST(EigenSolve, FixedSolveAgreesOnAThousandSystemsPerSize) {
  std::mt19937 rng(31);
  // Braced initializers run left to right, so the sizes draw from the shared generator in a fixed
  // order. sizes below must list them in the same order.
  const double results[] = {fixed_against_eigen<1>(rng), fixed_against_eigen<2>(rng), fixed_against_eigen<3>(rng),
                            fixed_against_eigen<5>(rng), fixed_against_eigen<6>(rng), fixed_against_eigen<7>(rng),
                            fixed_against_eigen<8>(rng), fixed_against_eigen<9>(rng), fixed_against_eigen<11>(rng)};
  const int sizes[] = {1, 2, 3, 5, 6, 7, 8, 9, 11};
  for (int k = 0; k < 9; ++k) {
    std::printf("N = %2d: largest relative difference from Eigen %.3g\n", sizes[k], results[k]);
    EXPECT_LT(results[k], 1e-13) << "N = " << sizes[k];
  }
}

TEST(EigenSolve, SingularSystemsAnswerFalseWhereEigenFindsRankDeficiency) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int trial = 0; trial < 100; ++trial) {
    // Rank 5 of 6: the last row is a combination of the others.
    Eigen::Matrix<double, 6, 6> a;
    for (int i = 0; i < 5; ++i) {
      for (int j = 0; j < 6; ++j) a(i, j) = u(rng);
    }
    // The combination is rounded, so elimination may leave a tiny last pivot instead of an exact
    // zero; solve has to reject that too.
    a.row(5) = u(rng) * a.row(0) + u(rng) * a.row(3);
    // Confirms that the first five rows are independent, so the system is short by exactly one
    // rank.
    ASSERT_EQ(a.fullPivLu().rank(), 5);
    FixedMatrix<double, 6, 6> A;
    FixedMatrix<double, 6, 1> b, x;
    for (int i = 0; i < 6; ++i) {
      b[i][0] = 1.0;
      for (int j = 0; j < 6; ++j) A[i][j] = a(i, j);
    }
    EXPECT_FALSE((solve<double, 6, 1>(A, b, x))) << trial;
  }
}

TEST(EigenSolve, DynamicSolveAgreesWithSeveralRightHandSides) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  double worst = 0.0;
  for (int n : {1, 4, 17, 60}) {
    for (int trial = 0; trial < 20; ++trial) {
      // Storing into a MatrixXd evaluates the expression once. With auto, each read of an element
      // would draw a new random number.
      Eigen::MatrixXd a = Eigen::MatrixXd::NullaryExpr(n, n, [&] { return u(rng); });
      // Diagonal entries lie between n and n + 2, again above the sum of the rest of the row.
      a.diagonal().array() += n + 1.0;
      Eigen::MatrixXd rhs = Eigen::MatrixXd::NullaryExpr(n, 3, [&] { return 10.0 * u(rng); });
      // x is given no size here; solve must make it n by 3 before the comparison reads it.
      DynamicMatrix<double> A(n, n), b(n, 3), x;
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) A[i][j] = a(i, j);
        for (int j = 0; j < 3; ++j) b[i][j] = rhs(i, j);
      }
      ASSERT_TRUE(solve(A, b, x));
      const Eigen::MatrixXd peer = a.partialPivLu().solve(rhs);
      for (int i = 0; i < n; ++i) {
        // The scale is the largest entry over all three columns, not one per right-hand side.
        for (int j = 0; j < 3; ++j) worst = std::fmax(worst, std::fabs(x[i][j] - peer(i, j)) / peer.cwiseAbs().maxCoeff());
      }
    }
  }
  std::printf("run-time-sized solve: largest relative difference from Eigen %.3g\n", worst);
  EXPECT_LT(worst, 1e-13);
}

}  // namespace
