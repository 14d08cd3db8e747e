/*
 * Exercises the linear solvers at three levels: solve for fixed and run-time sizes, the LU
 * factorization and substitution on row-major arrays, and the variants that ask a callback whether
 * to stop. The plain versions serve as reference: the others get copies of the same input and must
 * give the same bits, or nearly the same values for the blocked solve. Stop tests first run with a
 * callback that only counts, then answer yes at chosen questions and check that no further one
 * follows. Fixed seeds keep the systems the same from run to run.
 */
#include "solvers/linear_solvers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

using vesk::DynamicMatrix;
using vesk::FixedMatrix;

namespace {

// Assigns only the diagonal and so relies on a new FixedMatrix being all zeros. With pivots of 1
// nothing is rounded, which allows the exact comparison.
template <int N>
void expect_identity_solves() {
  FixedMatrix<double, N, N> A;
  FixedMatrix<double, N, 1> b, x;
  for (int i = 0; i < N; ++i) {
    A[i][i] = 1.0;
    b[i][0] = i + 1.0;
  }
  // The extra parentheses are needed: the preprocessor would otherwise split the macro argument at
  // the commas of the template list.
  ASSERT_TRUE((solve<double, N, 1>(A, b, x))) << N;
  for (int i = 0; i < N; ++i) EXPECT_EQ(x[i][0], i + 1.0) << N;
}

// A diagonally dominant system with a known answer.
template <int N>
double random_system_error(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  FixedMatrix<double, N, N> A;
  FixedMatrix<double, N, 1> truth, b, x;
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) A[i][j] = u(rng);
    // Moves the diagonal away from zero with a random sign. For N = 6 its size is at least 5,
    // while the five other entries of the row add up to at most 5.
    A[i][i] += N * (u(rng) < 0 ? -1.0 : 1.0);
    truth[i][0] = u(rng) * 10;
  }
  for (int i = 0; i < N; ++i) {
    // Builds b from the known answer; the sum needs b to start at zero.
    for (int j = 0; j < N; ++j) b[i][0] += A[i][j] * truth[j][0];
  }
  // A refused system returns an error so large that the caller's limit on the worst error cannot
  // hold.
  if (!(solve<double, N, 1>(A, b, x))) return 1e300;
  double worst = 0.0;
  for (int i = 0; i < N; ++i) worst = std::fmax(worst, std::fabs(x[i][0] - truth[i][0]));
  return worst;
}

TEST(FixedSolve, IdentitySystemsOfEverySizeTheAdjustersUse) {
  expect_identity_solves<1>();
  expect_identity_solves<2>();
  expect_identity_solves<3>();
  expect_identity_solves<5>();
  expect_identity_solves<6>();
  expect_identity_solves<7>();
  expect_identity_solves<8>();
  expect_identity_solves<9>();
  expect_identity_solves<11>();
}

TEST(FixedSolve, RandomSystemsRecoverTheirAnswer) {
  // One generator feeds all sizes in turn, so adding or reordering calls changes the systems that
  // come after.
  std::mt19937 rng(17);
  double worst = 0.0;
  for (int k = 0; k < 200; ++k) {
    worst = std::fmax(worst, random_system_error<2>(rng));
    worst = std::fmax(worst, random_system_error<6>(rng));
    worst = std::fmax(worst, random_system_error<11>(rng));
  }
  EXPECT_LT(worst, 1e-12);
}

TEST(FixedSolve, PivotingHandlesAZeroLeadingEntry) {
  FixedMatrix<double, 3, 3> A;
  // The first row cannot be the pivot row, as its leading 0 would be a divisor; the rows have to
  // be swapped and b with them.
  const double rows[3][3] = {{0, 2, 1}, {1, 1, 1}, {4, 0, -2}};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) A[i][j] = rows[i][j];
  }
  FixedMatrix<double, 3, 1> b, x;
  b[0][0] = 7;  // x = (1, 2, 3)
  b[1][0] = 6;
  b[2][0] = -2;
  ASSERT_TRUE((solve<double, 3, 1>(A, b, x)));
  EXPECT_NEAR(x[0][0], 1.0, 1e-15);
  EXPECT_NEAR(x[1][0], 2.0, 1e-15);
  EXPECT_NEAR(x[2][0], 3.0, 1e-15);
  EXPECT_EQ(A[0][0], 0.0);  // A untouched
  // This has to come before the next solve, which writes its answer into b.
  EXPECT_EQ(b[0][0], 7.0);
  // b and x may be one object.
  ASSERT_TRUE((solve<double, 3, 1>(A, b, b)));
  EXPECT_EQ(b[0][0], x[0][0]);
  EXPECT_EQ(b[1][0], x[1][0]);
  EXPECT_EQ(b[2][0], x[2][0]);
}

// One equation a * x = b; x is compared only where solved is true.
struct OneByOne {
  double a, b;
  bool solved;
  double x;
};

TEST(FixedSolve, PivotsBelowTheThresholdOrNotANumberAreFailures) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The pivot limit lies between 1e-10 and 1e-9 and applies to the absolute value, so -1e-9 still
  // solves. The last two cases pass it and fail on the answer: NaN in b carries through, and 1e305
  // / 1e-5 = 1e310 is beyond the range of a double.
  const OneByOne cases[] = {
      {4.0, 2.0, true, 0.5},   {1e-9, 1.0, true, 1e9}, {-1e-9, 1.0, true, -1e9},
      {1e-10, 1.0, false, 0},  {0.0, 1.0, false, 0},   {nan, 1.0, false, 0},
      {1e-300, 1.0, false, 0}, {1.0, nan, false, 0},   {1e-5, 1e305, false, 0},
  };
  for (const OneByOne& c : cases) {
    FixedMatrix<double, 1, 1> A, b, x;
    A[0][0] = c.a;
    b[0][0] = c.b;
    EXPECT_EQ((solve<double, 1, 1>(A, b, x)), c.solved) << c.a << " " << c.b;
    if (c.solved) {
      EXPECT_DOUBLE_EQ(x[0][0], c.x);
    }
  }
}

TEST(FixedSolve, SingularSystemsAnswerFalse) {
  FixedMatrix<double, 3, 3> zero_column;
  // Column 0 is never assigned and stays zero, so no row offers a first pivot.
  zero_column[0][1] = 1;
  zero_column[1][2] = 1;
  zero_column[2][1] = 2;
  FixedMatrix<double, 3, 1> b, x;
  b[0][0] = 1;
  EXPECT_FALSE((solve<double, 3, 1>(zero_column, b, x)));

  FixedMatrix<double, 3, 3> rank_two;  // third row = first + second
  // With 5 as first pivot the other rows become (0.6, 1.2) and (-0.6, -1.2), and the last pivot is
  // zero up to rounding. Such a remainder may not be exactly 0, which is why a limit is needed and
  // not a comparison with zero.
  const double rows[3][3] = {{1, 2, 3}, {4, 5, 6}, {5, 7, 9}};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) rank_two[i][j] = rows[i][j];
  }
  EXPECT_FALSE((solve<double, 3, 1>(rank_two, b, x)));
}

// Reads the values row by row and does not check their number: the list must hold at least rows *
// cols of them.
DynamicMatrix<double> dynamic(int rows, int cols, std::initializer_list<double> values) {
  DynamicMatrix<double> m(rows, cols);
  auto it = values.begin();
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) m[i][j] = *it++;
  }
  return m;
}

TEST(DynamicSolve, SeveralRightHandSidesAtOnce) {
  DynamicMatrix<double> A = dynamic(2, 2, {2, 1, 1, 3});
  DynamicMatrix<double> b = dynamic(2, 3, {3, 1, 0, 4, 2, 5});
  // x starts empty, so the solve itself has to give it one row per unknown and one column per
  // right-hand side.
  DynamicMatrix<double> x;
  ASSERT_TRUE(solve(A, b, x));
  ASSERT_EQ(x.rows(), 2);
  ASSERT_EQ(x.cols(), 3);
  for (int c = 0; c < 3; ++c) {
    // Each column is put back into the equations. The first is 2x + y = 3 and x + 3y = 4, solved
    // by x = y = 1.
    EXPECT_NEAR(2 * x[0][c] + x[1][c], b[0][c], 1e-15);
    EXPECT_NEAR(x[0][c] + 3 * x[1][c], b[1][c], 1e-15);
  }
  EXPECT_EQ(A[0][0], 2.0);
  EXPECT_EQ(b[1][2], 5.0);
}

// Systems the run-time-sized solves refuse.
struct Refusal {
  const char* what;
  DynamicMatrix<double> A, b;
};

// Shared by the tests of solve, solve_or_stop and solve_blocked_or_stop, so the three have to
// refuse the same systems. They cover singular matrices, shapes that do not fit, values that are
// not finite, and an answer of 1e300 / 1e-300, which no double can hold.
std::vector<Refusal> dynamic_refusals() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  return {
      {"equal rows", dynamic(2, 2, {1, 2, 1, 2}), dynamic(2, 1, {1, 1})},
      {"a zero row", dynamic(3, 3, {1, 2, 0, 0, 0, 0, 3, 1, 1}), dynamic(3, 1, {1, 1, 1})},
      {"wrong row count", dynamic(2, 2, {1, 0, 0, 1}), dynamic(3, 1, {1, 1, 1})},
      {"not square", dynamic(2, 3, {1, 0, 0, 0, 1, 0}), dynamic(2, 1, {1, 1})},
      {"empty", DynamicMatrix<double>(), DynamicMatrix<double>()},
      {"NaN in A", dynamic(2, 2, {1, nan, 0, 1}), dynamic(2, 1, {1, 1})},
      {"infinity in b", dynamic(2, 2, {1, 0, 0, 1}), dynamic(2, 1, {inf, 1})},
      {"overflowing solution", dynamic(1, 1, {1e-300}), dynamic(1, 1, {1e300})},
  };
}

TEST(DynamicSolve, RefusalsLeaveAnEmptySolution) {
  for (Refusal& c : dynamic_refusals()) {
    // The old 1 x 1 content makes it visible when a refusal leaves x alone instead of emptying it.
    DynamicMatrix<double> x = dynamic(1, 1, {42});
    EXPECT_FALSE(solve(c.A, c.b, x)) << c.what;
    EXPECT_EQ(x.rows(), 0) << c.what;
    EXPECT_EQ(x.cols(), 0) << c.what;
  }
}

// An n x n row-major matrix of uniform values in [-1, 1]. band >= 0 keeps
// only the entries within band of the diagonal (the rest exactly zero, as
// in the reduced system of a ring of cameras); dominant adds n to the
// diagonal.
std::vector<double> random_matrix(int n, int band, bool dominant, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> a(static_cast<size_t>(n) * n);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      // The value is drawn even when the band then drops it, so the generator advances by n * n
      // steps whatever the band is.
      const double v = u(rng);
      a[static_cast<size_t>(r) * n + c] = band >= 0 && std::abs(r - c) > band ? 0.0 : v;
    }
    if (dominant) a[static_cast<size_t>(r) * n + r] += n;
  }
  return a;
}

// The blocked factorization gives lu_factor's factors, pivots and verdict
// bit for bit: sizes below, at and above one block of 64 columns and a few
// blocks with a ragged last one, dense and banded, with and without a
// dominant diagonal (pivoting across block boundaries).
TEST(BlockedLu, FactorsEqualTheUnblockedOnesBitForBit) {
  // A band of -1 means dense. 65 leaves a single column after one full block, 577 does so after
  // nine, and 1100 ends with a block of 12.
  struct Case {
    int n, band;
    bool dominant;
  } cases[] = {{1, -1, false},   {5, -1, false},   {63, -1, false}, {64, -1, false}, {65, -1, false},
               {130, -1, true},  {200, -1, false}, {200, 9, false}, {577, -1, false}, {700, 30, true},
               {1100, -1, false}};
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.n) + " band " + std::to_string(c.band);
    // Both factorizations work in place, so each gets its own copy, taken before either runs.
    std::vector<double> old = random_matrix(c.n, c.band, c.dominant, rng), blocked = old;
    std::vector<int> old_pivots(c.n), pivots(c.n);
    ASSERT_TRUE(lu_factor(old.data(), c.n, old_pivots.data())) << what;
    ASSERT_EQ(lu_factor_blocked(blocked.data(), c.n, pivots.data(), nullptr), LuOutcome::kFactored) << what;
    EXPECT_EQ(pivots, old_pivots) << what;
    // Comparing bytes is stricter than ==: it also tells 0.0 from -0.0.
    EXPECT_EQ(std::memcmp(blocked.data(), old.data(), old.size() * sizeof(double)), 0) << what;
  }
}

TEST(BlockedLu, RandomSystemsRecoverTheirAnswer) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int n : {3, 64, 150, 420}) {
    const std::vector<double> A = random_matrix(n, -1, false, rng);
    std::vector<double> truth(n), b(n, 0.0);
    for (double& t : truth) t = 10.0 * u(rng);
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) b[r] += A[static_cast<size_t>(r) * n + c] * truth[c];
    }
    // The factors overwrite their input, while A is still needed as the source of b.
    std::vector<double> lu = A;
    std::vector<int> pivots(n);
    ASSERT_EQ(lu_factor_blocked(lu.data(), n, pivots.data(), nullptr), LuOutcome::kFactored) << n;
    // Replaces b by the solution; it needs the pivots of the same factorization to put the rows in
    // order.
    lu_substitute(lu.data(), n, pivots.data(), b.data());
    double worst = 0.0;
    for (int i = 0; i < n; ++i) worst = std::fmax(worst, std::fabs(b[i] - truth[i]));
    // The limit is far wider than for the fixed sizes, since these matrices have no dominant
    // diagonal and may be poorly conditioned.
    EXPECT_LT(worst, 1e-8) << n;
  }
}

TEST(BlockedLu, SingularOrNotFiniteMatricesAnswerAsTheUnblockedOne) {
  struct Case {
    const char* what;
    int n;
    // Changes one thing in a random matrix of size n. A column of zeros stays exactly zero through
    // the elimination, so the one at 150 is met only in the third block, after two blocks have
    // been factored.
    std::function<void(std::vector<double>&, int)> spoil;
  } cases[] = {
      {"zero matrix", 100, [](std::vector<double>& a, int) { std::fill(a.begin(), a.end(), 0.0); }},
      {"zero first column", 100, [](std::vector<double>& a, int n) { for (int r = 0; r < n; ++r) a[r * n] = 0.0; }},
      {"zero column in the third block", 200,
       [](std::vector<double>& a, int n) { for (int r = 0; r < n; ++r) a[r * n + 150] = 0.0; }},
      {"zero last column", 130, [](std::vector<double>& a, int n) { for (int r = 0; r < n; ++r) a[r * n + n - 1] = 0.0; }},
      {"two equal rows", 150,
       [](std::vector<double>& a, int n) { std::copy(a.begin() + 3 * n, a.begin() + 4 * n, a.begin() + 140 * n); }},
      {"NaN in the last block", 200, [](std::vector<double>& a, int n) { a[199 * n + 198] = std::numeric_limits<double>::quiet_NaN(); }},
      {"infinity", 70, [](std::vector<double>& a, int) { a[5] = -std::numeric_limits<double>::infinity(); }},
  };
  std::mt19937 rng(21);
  for (const Case& c : cases) {
    std::vector<double> a = random_matrix(c.n, -1, false, rng);
    c.spoil(a, c.n);
    std::vector<double> old = a;
    std::vector<int> pivots(c.n), old_pivots(c.n);
    const bool old_factored = lu_factor(old.data(), c.n, old_pivots.data());
    const LuOutcome outcome = lu_factor_blocked(a.data(), c.n, pivots.data(), nullptr);
    EXPECT_EQ(outcome, old_factored ? LuOutcome::kFactored : LuOutcome::kSingular) << c.what;
    // Subtracting two equal rows may leave a rounding remainder instead of zero, so here only
    // agreement with lu_factor is asked for, not a particular verdict.
    if (std::string(c.what) != "two equal rows") {
      EXPECT_EQ(outcome, LuOutcome::kSingular) << c.what;
    }
  }
}

TEST(BlockedLu, AStopIsAnsweredAtTheQuestionThatSeesIt) {
  std::mt19937 rng(2);
  const int n = 1100;  // 18 blocks; the first ones' updates span two strips
  const std::vector<double> A = random_matrix(n, -1, false, rng);
  std::vector<int> pivots(n);
  int asked = 0;
  std::vector<double> a = A;
  // This callback counts and never says stop, because the counter stays positive. The run gives
  // the total that the loop below uses as its last stopping point.
  ASSERT_EQ(lu_factor_blocked(a.data(), n, pivots.data(), [&] { return ++asked < 0; }), LuOutcome::kFactored);
  const int questions = asked;
  // At least one question for each of the 18 blocks bounds the work done between two of them.
  EXPECT_GE(questions, 18);
  for (int stop_at : {1, 2, 7, questions}) {
    asked = 0;
    // The run before has overwritten the matrix, partly or wholly, so each stop starts from a
    // fresh copy.
    a = A;
    EXPECT_EQ(lu_factor_blocked(a.data(), n, pivots.data(), [&] { return ++asked == stop_at; }), LuOutcome::kStopped)
        << stop_at;
    // The count ends at the question answered with yes: a stop is taken at once and not asked
    // about again.
    EXPECT_EQ(asked, stop_at);
  }
}

TEST(BlockedLu, ItsCheckForValuesThatAreNotFiniteAsksToo) {
  // A NaN in the last row: the check reads the whole matrix before the
  // first block, and a stop that lands while it runs is answered before it
  // reaches the NaN.
  std::mt19937 rng(3);
  const int n = 600;
  std::vector<double> a = random_matrix(n, -1, false, rng);
  // The NaN is in the last row, so the outcome shows which came first: kStopped if the question
  // did, kSingular if the NaN was reached.
  a[static_cast<size_t>(n - 1) * n + 7] = std::numeric_limits<double>::quiet_NaN();
  std::vector<int> pivots(n);
  int asked = 0;
  EXPECT_EQ(lu_factor_blocked(a.data(), n, pivots.data(), [&] { return ++asked == 1; }), LuOutcome::kStopped);
  EXPECT_EQ(asked, 1);
  // The same array can be used again, because the stopped run had only read it. Without a callback
  // the NaN is found and counts as singular.
  EXPECT_EQ(lu_factor_blocked(a.data(), n, pivots.data(), nullptr), LuOutcome::kSingular);
}

// The substitution with a stop check answers lu_substitute's solution bit
// for bit: sizes below, at and across the 256 rows between questions.
TEST(LuSubstituteOrStop, AnswersEqualTheSubstitutionsBitForBit) {
  std::mt19937 rng(12);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int n : {1, 2, 255, 256, 257, 600}) {
    std::vector<double> lu = random_matrix(n, -1, false, rng);
    std::vector<int> pivots(n);
    ASSERT_TRUE(lu_factor(lu.data(), n, pivots.data())) << n;
    std::vector<double> expected(n);
    for (double& v : expected) v = u(rng);
    // expected still holds the right-hand side here; the copy must be made before lu_substitute
    // turns it into the solution.
    std::vector<double> b = expected;
    lu_substitute(lu.data(), n, pivots.data(), expected.data());
    int asked = 0;
    ASSERT_TRUE(lu_substitute_or_stop(lu.data(), n, pivots.data(), b.data(), [&] { return ++asked < 0; })) << n;
    EXPECT_EQ(std::memcmp(b.data(), expected.data(), n * sizeof(double)), 0) << n;
  }
}

TEST(LuSubstituteOrStop, AStopIsAnsweredAtTheQuestionThatSeesIt) {
  std::mt19937 rng(13);
  const int n = 600;
  // The dominant diagonal keeps the factorization from failing, which would end the test before
  // its subject.
  std::vector<double> lu = random_matrix(n, -1, true, rng);
  std::vector<int> pivots(n);
  ASSERT_TRUE(lu_factor(lu.data(), n, pivots.data()));
  std::vector<double> b(n, 1.0);
  int asked = 0;
  ASSERT_TRUE(lu_substitute_or_stop(lu.data(), n, pivots.data(), b.data(), [&] { return ++asked < 0; }));
  // Rows 256 and 512 of the forward sweep, 512, 256 and 0 of the backward
  // one: no sweep of the matrix passes without one.
  EXPECT_EQ(asked, 5);
  // Question 1 falls in the forward sweep at row 256, question 3 at row 512 as the backward sweep
  // begins, and question 5 at row 0, just before the end.
  for (int stop_at : {1, 3, 5}) {
    asked = 0;
    EXPECT_FALSE(lu_substitute_or_stop(lu.data(), n, pivots.data(), b.data(), [&] { return ++asked == stop_at; }))
        << stop_at;
    EXPECT_EQ(asked, stop_at);
  }
}

// The lower triangle takes the upper one's values and the upper triangle
// and the diagonal stay as they were: sizes below, at and across one tile
// of 64 rows.
TEST(MirrorUpperOrStop, TheLowerTriangleTakesTheUpperOne) {
  std::mt19937 rng(14);
  for (int n : {1, 2, 63, 64, 65, 200}) {
    std::vector<double> a = random_matrix(n, -1, false, rng), expected = a;
    // Works in place, because it writes only below the diagonal and reads only above it. For n = 1
    // it does nothing and the matrix must stay unchanged.
    for (int r = 1; r < n; ++r) {
      for (int c = 0; c < r; ++c) expected[static_cast<size_t>(r) * n + c] = expected[static_cast<size_t>(c) * n + r];
    }
    ASSERT_TRUE(mirror_upper_or_stop(a.data(), n, nullptr)) << n;
    EXPECT_EQ(std::memcmp(a.data(), expected.data(), a.size() * sizeof(double)), 0) << n;
  }
}

TEST(MirrorUpperOrStop, AStopIsAnsweredAtTheQuestionThatSeesIt) {
  std::mt19937 rng(15);
  const int n = 200;  // four bands of 64 rows
  std::vector<double> a = random_matrix(n, -1, false, rng);
  // 1 stops before the second band, 2 in the middle and 4 at the last band, which holds only the 8
  // rows from 192 on. The array is reused, as the mirror leaves the upper triangle it reads from
  // unchanged.
  for (int stop_at : {1, 2, 4}) {
    int asked = 0;
    EXPECT_FALSE(mirror_upper_or_stop(a.data(), n, [&] { return ++asked == stop_at; })) << stop_at;
    EXPECT_EQ(asked, stop_at);
  }
  int asked = 0;
  EXPECT_TRUE(mirror_upper_or_stop(a.data(), n, [&] { return ++asked < 0; }));
  // One question per band: 200 rows make three full bands of 64 and a rest.
  EXPECT_EQ(asked, 4);
}

// A system shaped like a camera group's: 6 x 6 pose blocks on the diagonal
// (symmetric, positive definite), the poses coupled only through the last
// `shared` rows and columns, and a unit block for a camera without
// observations.
DynamicMatrix<double> group_system(int cameras, int shared, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // Camera i owns the six rows from 6 * i; the shared rows come after all cameras. With 200
  // cameras and one shared row n is 1201.
  const int n = 6 * cameras + shared;
  DynamicMatrix<double> A(n, n);
  for (int i = 0; i < cameras; ++i) {
    const int j = 6 * i;
    for (int r = 0; r < 6; ++r) {
      // Writes both halves at once to keep the block symmetric. The diagonal is at least 7 and the
      // five other entries of a row add up to at most 5, which makes the block positive definite.
      for (int c = r; c < 6; ++c) A[j + r][j + c] = A[j + c][j + r] = r == c ? 8.0 + u(rng) : u(rng);
      // The couplings reach 50 while the pose diagonal stays below 9, so the largest entry of a
      // column is often in a shared row; this is what makes pivoting move those rows.
      for (int s = 0; s < shared; ++s) A[j + r][6 * cameras + s] = A[6 * cameras + s][j + r] = 50.0 * u(rng);
    }
    // Has to follow the filling above, since it clears the block and its couplings in rows and
    // columns before setting the unit diagonal.
    if (i == cameras / 2) {
      for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < n; ++c) A[j + r][c] = A[c][j + r] = 0.0;
        A[j + r][j + r] = 1.0;
      }
    }
  }
  // Grows with the number of cameras to outweigh their couplings. With one shared row a camera
  // takes off at most 6 * 2500 / 2 = 7500 during elimination, less than the 10000 it adds here.
  for (int s = 0; s < shared; ++s) A[6 * cameras + s][6 * cameras + s] = 1e4 * cameras;
  return A;
}

// The blocked solve answers what solve does to within a few units in the
// last place: random systems, group-shaped ones (whose pivoting moves the
// shared rows up) and the refusals of the column-by-column solve.
TEST(DynamicSolveBlockedOrStop, AnswersAgreeWithSolve) {
  std::mt19937 rng(16);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<DynamicMatrix<double>> systems;
  for (int n : {1, 2, 7, 40, 97, 300}) {
    const std::vector<double> values = random_matrix(n, -1, false, rng);
    DynamicMatrix<double> A(n, n);
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) A[r][c] = values[static_cast<size_t>(r) * n + c];
    }
    systems.push_back(A);
  }
  // The 19 unknowns of the first group fit in one block; the other two, with 1201 and 1083, span
  // many and let the shared rows travel across block boundaries.
  systems.push_back(group_system(3, 1, rng));
  systems.push_back(group_system(200, 1, rng));
  systems.push_back(group_system(180, 3, rng));
  for (DynamicMatrix<double>& A : systems) {
    const int n = A.rows();
    DynamicMatrix<double> b(n, 1);
    for (int r = 0; r < n; ++r) b[r][0] = u(rng);
    DynamicMatrix<double> expected, x;
    ASSERT_TRUE(solve(A, b, expected)) << n;
    ASSERT_EQ(solve_blocked_or_stop(A, b, x, nullptr), DenseSolve::kSolved) << n;
    ASSERT_EQ(x.rows(), n);
    double largest = 0.0, difference = 0.0;
    for (int r = 0; r < n; ++r) {
      largest = std::fmax(largest, std::fabs(expected[r][0]));
      difference = std::fmax(difference, std::fabs(x[r][0] - expected[r][0]));
    }
    // The limit is relative to the largest component, so small components are not held to their
    // own last digits. Bitwise equality is not asked for, as a different order of operations
    // rounds differently.
    EXPECT_LE(difference, 1e-11 * largest) << n;
  }
  for (Refusal& c : dynamic_refusals()) {
    DynamicMatrix<double> x = dynamic(1, 1, {42});
    EXPECT_EQ(solve_blocked_or_stop(c.A, c.b, x, nullptr), DenseSolve::kFailed) << c.what;
    EXPECT_EQ(x.rows(), 0) << c.what;
  }
}

TEST(DynamicSolveBlockedOrStop, AStopIsAnsweredAtTheQuestionThatSeesIt) {
  std::mt19937 rng(17);
  const DynamicMatrix<double> A = group_system(100, 1, rng);  // 601 unknowns
  DynamicMatrix<double> b(A.rows(), 1);
  for (int r = 0; r < A.rows(); ++r) b[r][0] = 1.0;
  int asked = 0;
  DynamicMatrix<double> x;
  ASSERT_EQ(solve_blocked_or_stop(A, b, x, [&] { return ++asked < 0; }), DenseSolve::kSolved);
  const int questions = asked;
  // The copy, the factorization and both substitutions ask.
  EXPECT_GE(questions, 3 + 10 + 5);
  // The points run from the first question to the last; questions - 4 is the first of the final
  // five.
  for (int stop_at : {1, 2, 4, 9, questions - 4, questions}) {
    asked = 0;
    x = dynamic(1, 1, {42});
    EXPECT_EQ(solve_blocked_or_stop(A, b, x, [&] { return ++asked == stop_at; }), DenseSolve::kStopped) << stop_at;
    EXPECT_EQ(asked, stop_at);
    // A stop empties x as a refusal does, so a caller cannot take the old 42 for an answer.
    EXPECT_EQ(x.rows(), 0);
  }
}

// The dense solve with a stop check gives solve's answers bit for bit:
// random systems of many sizes (banded ones too, with exact zeros), one
// with a zero leading entry, and the refusals.
TEST(DynamicSolveOrStop, AnswersEqualSolvesBitForBit) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<int> sizes;
  for (int n = 1; n <= 40; ++n) sizes.push_back(n);
  for (int n : {97, 160, 301}) sizes.push_back(n);
  for (int n : sizes) {
    for (int band : {-1, 2}) {
      const std::vector<double> values = random_matrix(n, band, false, rng);
      DynamicMatrix<double> A(n, n), b(n, 1);
      for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) A[r][c] = values[static_cast<size_t>(r) * n + c];
        b[r][0] = u(rng);
      }
      // Forces a row swap at the first column for each size above one. A 1 x 1 matrix is left
      // alone, since a zero would make it singular.
      if (n > 1) A[0][0] = 0.0;
      DynamicMatrix<double> expected, x;
      const bool solved = solve(A, b, expected);
      // solve may refuse some of these systems. Then the other solve must refuse too, and there is
      // no answer to compare.
      ASSERT_EQ(solve_or_stop(A, b, x, nullptr), solved ? DenseSolve::kSolved : DenseSolve::kFailed) << n;
      if (!solved) continue;
      ASSERT_EQ(x.rows(), n);
      ASSERT_EQ(x.cols(), 1);
      for (int r = 0; r < n; ++r) {
        ASSERT_EQ(std::memcmp(&x[r][0], &expected[r][0], sizeof(double)), 0) << n << " row " << r;
      }
    }
  }
  for (Refusal& c : dynamic_refusals()) {
    DynamicMatrix<double> x = dynamic(1, 1, {42}), expected;
    EXPECT_FALSE(solve(c.A, c.b, expected)) << c.what;
    EXPECT_EQ(solve_or_stop(c.A, c.b, x, nullptr), DenseSolve::kFailed) << c.what;
    EXPECT_EQ(x.rows(), 0) << c.what;
  }
}

TEST(DynamicSolveOrStop, AStopIsAnsweredAtTheColumnThatSeesIt) {
  std::mt19937 rng(6);
  const int n = 50;
  const std::vector<double> values = random_matrix(n, -1, true, rng);
  DynamicMatrix<double> A(n, n), b(n, 1);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) A[r][c] = values[static_cast<size_t>(r) * n + c];
    b[r][0] = 1.0;
  }
  int asked = 0;
  DynamicMatrix<double> x;
  ASSERT_EQ(solve_or_stop(A, b, x, [&] { return ++asked < 0; }), DenseSolve::kSolved);
  EXPECT_EQ(asked, n + 1);  // once before the copy of the 50 rows and before every column
  // 1 stops before the copy, 2 before the first column, 3 after one column is done and 51 before
  // the last one.
  for (int stop_at : {1, 2, 3, n + 1}) {
    asked = 0;
    x = dynamic(1, 1, {42});
    EXPECT_EQ(solve_or_stop(A, b, x, [&] { return ++asked == stop_at; }), DenseSolve::kStopped) << stop_at;
    EXPECT_EQ(asked, stop_at);
    EXPECT_EQ(x.rows(), 0);
  }
}

}  // namespace
