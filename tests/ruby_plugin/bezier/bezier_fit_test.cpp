// Fitting a cubic to 2..17 samples: the special small cases, the sample limit,
// refused input, and the quality of the fit against an independent
// least-squares reference.
#include <gtest/gtest.h>

#include <eigen3/Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "bezier/bezier3d.h"
#include "bezier_test_support.h"
#include "vesk/rnd.h"

namespace {

using P = BezierPoint;

// Four distinct points, so a polygon that was written only in part, or with its points reordered,
// no longer matches. Refusal tests start from a copy of it.
const BezierPolygon kUntouched = polygon({7, 7, 7}, {8, 8, 8}, {9, 9, 9}, {10, 10, 10});

void expect_untouched(const BezierPolygon& p) {
  for (int k = 0; k < 4; ++k) EXPECT_EQ(p[k], kUntouched[k]);
}

// The inner control points lie a third and two thirds along the segment: (1,2,3) + (3,6,9)/3 =
// (2,4,6), then (3,6,9). Since error starts at -1, reading 0 proves that the call wrote it.
TEST(BezierFit, TwoSamplesGiveTheStraightSegmentAtItsThirds) {
  BezierPolygon p;
  double error = -1;
  std::vector<double> params;
  ASSERT_TRUE(Bezier3D::fit_to_points(p, samples_of({{1, 2, 3}, {4, 8, 12}}), error, &params));
  EXPECT_EQ(p[0], P(1, 2, 3));
  expect_near(p[1], P(2, 4, 6), 1e-15);
  expect_near(p[2], P(3, 6, 9), 1e-15);
  EXPECT_EQ(p[3], P(4, 8, 12));
  EXPECT_EQ(error, 0.0);
  EXPECT_EQ(params, (std::vector<double>{0.0, 1.0}));
}

TEST(BezierFit, ThreeSamplesGiveThreeOrderedParameters) {
  BezierPolygon p;
  double error = -1;
  std::vector<double> params;
  ASSERT_TRUE(Bezier3D::fit_to_points(p, samples_of({{0, 0, 0}, {1, 1, 0}, {3, 0, 0}}), error, &params));
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[0], 0.0);
  EXPECT_EQ(params[2], 1.0);
  EXPECT_GT(params[1], 0.0);
  EXPECT_LT(params[1], 1.0);
  // The middle sample lies close to its curve point.
  EXPECT_LT(norm(Bezier3D::value(p, params[1]) - P(1, 1, 0)), 0.1);
  // The start value of -1 would fail here, so this also shows that the error was set.
  EXPECT_GE(error, 0.0);
}

// With the ends fixed, two inner control points are just enough to pass through two interior
// samples, hence an error of exactly 0. The curve itself is checked only to 1e-9, because
// evaluating it rounds.
TEST(BezierFit, FourSamplesAreInterpolated) {
  const std::vector<std::vector<P>> cases = {
      {{0, 0, 0}, {1, 2, 0}, {3, 2, 1}, {4, 0, 0}},
      {{-5, 1, 2}, {-1, 1, 2}, {0, 3, -4}, {6, 6, 6}},
      {{100, 0, 0}, {130, 40, 10}, {170, 35, 12}, {200, 0, 30}},
  };
  for (const auto& pts : cases) {
    BezierPolygon p;
    double error = -1;
    std::vector<double> params;
    ASSERT_TRUE(Bezier3D::fit_to_points(p, samples_of(pts), error, &params));
    EXPECT_EQ(error, 0.0);
    ASSERT_EQ(params.size(), 4u);
    // Parameters come back in sample order: params[i] belongs to pts[i].
    for (int i = 0; i < 4; ++i) expect_near(Bezier3D::value(p, params[i]), pts[i], 1e-9);
  }
}

TEST(BezierFit, SeventeenSamplesFitAndEighteenAreRefusedWithTheFlag) {
  std::vector<P> pts;
  for (int i = 0; i < 18; ++i) pts.push_back(P(i, std::sin(i * 0.3), 0.1 * i * i));

  BezierPolygon p = kUntouched;
  double error = -1;
  // A marker value: a refused fit must neither clear the caller's list nor append to it.
  std::vector<double> params = {42.0};
  EXPECT_FALSE(Bezier3D::fit_to_points(p, samples_of(pts), error, &params));
  EXPECT_TRUE(Bezier3D::sample_limit_exceeded);
  EXPECT_EQ(error, 0.0);
  expect_untouched(p);
  EXPECT_EQ(params, std::vector<double>{42.0});

  // Seventeen samples remain. The same variables are used again, so the successful call has to
  // clear the flag raised by the refusal and replace the 42 instead of adding to it.
  pts.pop_back();
  ASSERT_TRUE(Bezier3D::fit_to_points(p, samples_of(pts), error, &params));
  EXPECT_FALSE(Bezier3D::sample_limit_exceeded);
  EXPECT_EQ(params.size(), 17u);
  EXPECT_EQ(p[0], pts.front());
  EXPECT_EQ(p[3], pts.back());
}

TEST(BezierFit, FewerThanTwoSamplesFailWithTheFlagClear) {
  for (unsigned n : {0u, 1u}) {
    // The flag is static and outlives a call. Raising it first means that the check below passes
    // only if this call clears it, not because it happened to be clear already.
    Bezier3D::sample_limit_exceeded = true;
    BezierPolygon p = kUntouched;
    double error = -1;
    BezierSamples s(n);
    EXPECT_FALSE(Bezier3D::fit_to_points(p, s, error, nullptr));
    EXPECT_FALSE(Bezier3D::sample_limit_exceeded);
    EXPECT_EQ(error, 0.0);
    expect_untouched(p);
  }
}

// Coincident points are tried at several sample counts, as are NaN and infinity. The last case has
// finite input that overflows: 1e308 - (-1e308) exceeds the largest double, about 1.8e308, and
// becomes infinite.
TEST(BezierFit, CoincidentOrNonFiniteSamplesFailCleanly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::vector<P>> cases = {
      {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
      {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
      std::vector<P>(9, P(-3, 2, 5)),
      {{0, 0, 0}, {nan, 0, 0}, {2, 0, 0}, {3, 0, 0}},
      {{0, 0, 0}, {nan, nan, nan}},
      {{0, 0, 0}, {1, inf, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}},
      {{0, 0, 0}, {1e308, 1e308, 1e308}, {-1e308, 0, 0}},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    BezierPolygon p = kUntouched;
    double error = -1;
    std::vector<double> params;
    EXPECT_FALSE(Bezier3D::fit_to_points(p, samples_of(cases[c]), error, &params));
    EXPECT_EQ(error, 0.0);
    EXPECT_TRUE(params.empty());
    expect_untouched(p);
  }
}

// The second and third samples coincide, so the distance between them is 0 and dividing by it
// would give a non-finite result. Unlike a fully coincident set, this input must still be
// accepted.
TEST(BezierFit, RepeatedNeighbourSamplesStillGiveAFiniteCurve) {
  BezierPolygon p;
  double error = -1;
  const std::vector<P> pts = {{0, 0, 0}, {1, 1, 0}, {1, 1, 0}, {2, 1, 0}, {3, 0, 0}};
  ASSERT_TRUE(Bezier3D::fit_to_points(p, samples_of(pts), error, nullptr));
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(vesk::is_finite(p[k]));
  EXPECT_TRUE(std::isfinite(error));
}

TEST(BezierFit, EvenCollinearSamplesGiveAStraightCurve) {
  for (unsigned n : {5u, 9u, 17u}) {
    std::vector<P> pts;
    // The cast to double keeps i / (n - 1) from being an integer division, which would put all
    // samples but the last on the first point. For n = 5, i = 2 gives (4, 0.5, 7.5), halfway.
    for (unsigned i = 0; i < n; ++i) pts.push_back(P(1, 2, 3) + (double(i) / (n - 1)) * P(6, -3, 9));
    BezierPolygon p;
    double error = -1;
    ASSERT_TRUE(Bezier3D::fit_to_points(p, samples_of(pts), error, nullptr));
    EXPECT_LT(error, 1e-9);
    for (int k = 1; k < 3; ++k) {
      const P d = p[k] - pts.front();
      // The cross product's length is the distance from the line times |(6,-3,9)|, about 11.2, so
      // the bound allows roughly 9e-11 of real offset. It says nothing about where along the line
      // the point lies.
      EXPECT_LT(norm(cross(d, P(6, -3, 9))), 1e-9) << "control point off the line";
    }
  }
}

// --- quality against a reference ----------------------------------------

double gaussian(vesk::Rnd& rnd) {
  // Box-Muller: two uniform draws make one normal value with mean 0 and deviation 1. Subtracting
  // from 1 turns a draw of 0 into 1, as log(0) would make the result infinite.
  const double u1 = 1.0 - rnd.Uni(), u2 = rnd.Uni();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
}

// Distance from p to the nearest point of the curve over t in [0, 1]: dense
// samples, then bisection on the sign of (p - B).B'.
double distance_to_curve(const BezierPolygon& poly, const P& p) {
  const int n = 20000;
  int best_k = 0;
  double best = 1e300;
  for (int k = 0; k <= n; ++k) {
    const double d = norm(p - Bezier3D::value(poly, double(k) / n));
    if (d < best) best = d, best_k = k;
  }
  // Positive while moving to a larger t brings the curve closer to p, negative once it moves away;
  // a change from plus to minus therefore marks a local minimum of the distance.
  auto g = [&](double t) { return (p - Bezier3D::value(poly, t)) * Bezier3D::first_derivative(poly, t); };
  // One grid step to each side of the best sample, clamped to [0, 1]. If the nearest point is an
  // end of the curve, there may be no sign change, and the grid value stands.
  double lo = std::max(0, best_k - 1) / double(n), hi = std::min(n, best_k + 1) / double(n);
  if (g(lo) > 0 && g(hi) < 0) {
    for (int i = 0; i < 80; ++i) {
      const double mid = 0.5 * (lo + hi);
      (g(mid) > 0 ? lo : hi) = mid;
    }
    best = std::min(best, norm(p - Bezier3D::value(poly, 0.5 * (lo + hi))));
  }
  return best;
}

// The end samples are skipped because the curves compared here pass through them and they would
// only dilute the mean. The list needs at least three points, or the divisor is not positive.
double rms_distance(const BezierPolygon& poly, const std::vector<P>& pts) {
  double sum = 0;
  for (size_t i = 1; i + 1 < pts.size(); ++i) {
    const double d = distance_to_curve(poly, pts[i]);
    sum += d * d;
  }
  return std::sqrt(sum / double(pts.size() - 2));
}

// The least-squares cubic through the end samples: Levenberg-Marquardt over
// the inner control points and one parameter per interior sample, started
// from the noise-free curve.
BezierPolygon reference_fit(const std::vector<P>& pts, const BezierPolygon& start,
                            const std::vector<double>& start_t) {
  // There are 6 + m unknowns against 3m residuals: six samples give m = 4, so 10 unknowns and 12
  // equations.
  const int m = int(pts.size()) - 2;
  Eigen::VectorXd x(6 + m);
  // Layout of x: entries 0 to 2 are the first inner control point, 3 to 5 the second, and 6 + i
  // the parameter of pts[i + 1]. start_t needs one entry per sample; its first and last are not
  // read.
  x << start[1].x, start[1].y, start[1].z, start[2].x, start[2].y, start[2].z,
      Eigen::Map<const Eigen::VectorXd>(start_t.data() + 1, m);
  auto curve_of = [&](const Eigen::VectorXd& v) {
    return polygon(pts.front(), P(v[0], v[1], v[2]), P(v[3], v[4], v[5]), pts.back());
  };
  auto residuals = [&](const Eigen::VectorXd& v) {
    const BezierPolygon c = curve_of(v);
    Eigen::VectorXd r(3 * m);
    for (int i = 0; i < m; ++i) {
      const P d = pts[i + 1] - Bezier3D::value(c, v[6 + i]);
      r.segment<3>(3 * i) << d.x, d.y, d.z;
    }
    return r;
  };
  double lambda = 1e-3;
  Eigen::VectorXd r = residuals(x);
  for (int iteration = 0; iteration < 2000; ++iteration) {
    const BezierPolygon c = curve_of(x);
    Eigen::MatrixXd J = Eigen::MatrixXd::Zero(3 * m, 6 + m);
    for (int i = 0; i < m; ++i) {
      const double t = x[6 + i], s = 1 - t;
      // Bernstein weights of the two inner control points, both 3/8 at t = 0.5. The derivatives
      // below are negative because a residual is the sample minus the curve.
      const double b1 = 3 * t * s * s, b2 = 3 * t * t * s;
      const P d = Bezier3D::first_derivative(c, t);
      for (int a = 0; a < 3; ++a) {
        J(3 * i + a, a) = -b1;
        J(3 * i + a, 3 + a) = -b2;
      }
      J.block<3, 1>(3 * i, 6 + i) << -d.x, -d.y, -d.z;
    }
    const Eigen::MatrixXd JtJ = J.transpose() * J;
    const Eigen::VectorXd g = J.transpose() * r;
    Eigen::MatrixXd A = JtJ;
    // Damping scales with each unknown's own diagonal entry, so coordinates and parameters, which
    // differ in scale, are restrained in proportion.
    A.diagonal() += lambda * JtJ.diagonal();
    const Eigen::VectorXd step = A.ldlt().solve(-g);
    const Eigen::VectorXd trial = x + step;
    const Eigen::VectorXd trial_r = residuals(trial);
    // Only a step that lowers the squared error is taken, so the result is never worse than the
    // start. A NaN trial compares false and is rejected too.
    if (trial_r.squaredNorm() < r.squaredNorm()) {
      x = trial;
      r = trial_r;
      lambda = std::max(lambda / 3, 1e-12);
    } else {
      lambda *= 3;
      // Starting from 1e-3, it takes 32 rejections in a row to get here; by then the steps are too
      // small to help.
      if (lambda > 1e12) break;
    }
    if (g.norm() < 1e-14) break;
  }
  return curve_of(x);
}

TEST(BezierFit, NoisySamplesFitAsWellAsTheLeastSquaresReference) {
  const BezierPolygon shapes[] = {
      polygon({0, 0, 0}, {3, 6, 0}, {7, 6, 2}, {10, 0, 1}),
      polygon({-4, 2, 1}, {0, -5, 3}, {5, 8, -2}, {9, 1, 0}),
      polygon({0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {10, 10, 10}),
  };
  // The fixed seed repeats the same noise on each run. One generator serves all cases in turn, so
  // adding or reordering cases changes the samples of those that follow.
  vesk::Rnd rnd(77u);
  for (const BezierPolygon& truth : shapes) {
    for (unsigned n : {6u, 10u, 17u}) {
      for (double sigma : {0.02, 0.05, 0.1}) {
        // Four interior samples with noise at 1% of the curve's size already
        // admit looped curves that pass closer: no sensible reference there.
        if (n < 10 && sigma > 0.06) continue;
        SCOPED_TRACE(testing::Message() << "n " << n << " sigma " << sigma);
        std::vector<P> pts;
        std::vector<double> ts;
        for (unsigned i = 0; i < n; ++i) {
          // Interior parameters move by at most 0.15 of a spacing, which keeps them in order: for
          // n = 6, i = 2 falls between 0.37 and 0.43. The ends stay exactly at 0 and 1.
          const double t = i == 0 || i + 1 == n ? double(i) / (n - 1) : (i + 0.3 * (rnd.Uni() - 0.5)) / (n - 1);
          ts.push_back(t);
          P noise = i == 0 || i + 1 == n ? P() : P(gaussian(rnd), gaussian(rnd), gaussian(rnd));
          pts.push_back(Bezier3D::value(truth, t) + sigma * noise);
        }
        BezierPolygon ours;
        double error = -1;
        std::vector<double> params;
        ASSERT_TRUE(Bezier3D::fit_to_points(ours, samples_of(pts), error, &params));
        EXPECT_EQ(ours[0], pts.front());
        EXPECT_EQ(ours[3], pts.back());
        ASSERT_EQ(params.size(), n);

        const BezierPolygon reference = reference_fit(pts, truth, ts);
        // Both curves are measured by true nearest distance, not by their own parameters, so
        // neither gains from how it assigns them.
        const double ours_rms = rms_distance(ours, pts);
        const double reference_rms = rms_distance(reference, pts);
        EXPECT_LE(ours_rms, 1.01 * reference_rms) << "ours " << ours_rms << " reference " << reference_rms;
        // A fit clearly better than the reference means that the reference stopped in a poor
        // minimum, which would make the upper bound meaningless.
        EXPECT_GE(ours_rms, 0.99 * reference_rms) << "the reference missed the least-squares minimum";
        // The reported error is the RMS at the fit's own parameters.
        EXPECT_NEAR(error, ours_rms, 0.01 * ours_rms);
      }
    }
  }
}

}  // namespace
