// Evaluation, sampling, closest points and curve ids of the cubic toolbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bezier/bezier3d.h"
#include "bezier/curve_id_generator.h"
#include "bezier_test_support.h"
#include "vesk/rnd.h"

namespace {

using P = BezierPoint;

const BezierPolygon kArc = polygon({0, 0, 0}, {1, 2, 0}, {3, 2, 1}, {4, 0, 2});

// de Casteljau: an evaluation independent of the Bernstein sum.
P de_casteljau(const BezierPolygon& p, double t) {
  P a = p[0] + t * (p[1] - p[0]), b = p[1] + t * (p[2] - p[1]), c = p[2] + t * (p[3] - p[2]);
  P d = a + t * (b - a), e = b + t * (c - b);
  return d + t * (e - d);
}

TEST(BezierEvaluation, EndsAreExactAndInteriorMatchesDeCasteljau) {
  EXPECT_EQ(Bezier3D::value(kArc, 0.0), kArc[0]);
  EXPECT_EQ(Bezier3D::value(kArc, 1.0), kArc[3]);
  for (double t : {-0.5, 0.1, 0.37, 0.5, 0.9, 1.7}) expect_near(Bezier3D::value(kArc, t), de_casteljau(kArc, t), 1e-12);
}

TEST(BezierEvaluation, DerivativesMatchCentralDifferences) {
  const double h = 1e-5;
  for (double t : {-0.3, 0.0, 0.25, 0.8, 1.0, 1.4}) {
    const P d1 = (Bezier3D::value(kArc, t + h) - Bezier3D::value(kArc, t - h)) / (2 * h);
    const P d2 = (Bezier3D::first_derivative(kArc, t + h) - Bezier3D::first_derivative(kArc, t - h)) / (2 * h);
    expect_near(Bezier3D::first_derivative(kArc, t), d1, 1e-6);
    expect_near(Bezier3D::second_derivative(kArc, t), d2, 1e-6);
  }
}

TEST(BezierEvaluation, PolynomialFormIsTheSameCurveAndConvertsBack) {
  BezierPolygon c;
  Bezier3D::control_to_polynomial(kArc, c);
  for (double t : {-1.0, 0.0, 0.3, 1.0, 2.0}) expect_near(Bezier3D::value_polynomial(c, t), Bezier3D::value(kArc, t), 1e-12);
  BezierPolygon back;
  Bezier3D::polynomial_to_control(back, c);
  for (int k = 0; k < 4; ++k) expect_near(back[k], kArc[k], 1e-12);
}

TEST(BezierSampling, SampleListHoldsUniformParametersUpToEighteen) {
  struct Case {
    unsigned n;
    unsigned expected_count;
    bool ends_at_p3;
  };
  for (const Case& c : {Case{2, 2, true}, Case{5, 5, true}, Case{17, 17, true}, Case{18, 18, true},
                        Case{20, 18, false}, Case{1000, 18, false}}) {
    SCOPED_TRACE(c.n);
    BezierSamples out;
    ASSERT_TRUE(Bezier3D::sample(kArc, c.n, out));
    ASSERT_EQ(out.size(), c.expected_count);
    for (unsigned i = 0; i + 1 < out.size(); ++i)
      expect_near(out[i], Bezier3D::value(kArc, double(i) / double(c.n - 1)), 1e-13);
    EXPECT_EQ(out[0], kArc[0]);
    EXPECT_EQ(out[out.size() - 1] == kArc[3], c.ends_at_p3);
  }
}

TEST(BezierSampling, VectorKeepsEveryPointAndEndsExactly) {
  std::vector<P> out;
  ASSERT_TRUE(Bezier3D::sample(kArc, 1000, out));
  ASSERT_EQ(out.size(), 1000u);
  EXPECT_EQ(out.front(), kArc[0]);
  EXPECT_EQ(out.back(), kArc[3]);
  expect_near(out[333], Bezier3D::value(kArc, 333.0 / 999.0), 1e-13);
}

TEST(BezierSampling, FewerThanTwoIsRefusedWithAnEmptyOutput) {
  for (unsigned n : {0u, 1u}) {
    BezierSamples list;
    list.push_back({9, 9, 9});
    std::vector<P> vec(3);
    EXPECT_FALSE(Bezier3D::sample(kArc, n, list));
    EXPECT_FALSE(Bezier3D::sample(kArc, n, vec));
    EXPECT_EQ(list.size(), 0u);
    EXPECT_TRUE(vec.empty());
  }
}

TEST(BezierClosestPoint, SegmentFootAndClampedEnds) {
  const P a{0, 0, 0}, b{2, 0, 0};
  struct Case {
    P p;
    bool clamp;
    bool result;
    P out;
  };
  const P untouched{7, 7, 7};
  for (const Case& c : {
           Case{{0.5, 1, 0}, false, true, {0.5, 0, 0}},  // foot inside
           Case{{3, 1, 0}, false, false, untouched},     // beyond b, no clamp
           Case{{3, 1, 0}, true, true, b},               // beyond b: b
           Case{{-1, 0, 0}, true, true, a},              // before a: a
           Case{{2, 0, 0}, false, true, b},              // on the end
       }) {
    P out = untouched;
    EXPECT_EQ(Bezier3D::closest_point_on_line_segment(a, b, c.p, c.clamp, out), c.result);
    EXPECT_EQ(out, c.out);
  }
}

TEST(BezierClosestPoint, ZeroLengthSegmentCountsAsOutside) {
  const P a{1, 1, 1};
  P out{7, 7, 7};
  EXPECT_FALSE(Bezier3D::closest_point_on_line_segment(a, a, {0, 0, 0}, false, out));
  EXPECT_EQ(out, P(7, 7, 7));
  EXPECT_TRUE(Bezier3D::closest_point_on_line_segment(a, a, {0, 0, 0}, true, out));
  EXPECT_EQ(out, a);
}

TEST(BezierRoughSearch, TiesGoToTheLowerSegmentAndZeroSegmentsGiveFractionZero) {
  // A polyline that runs out and back along the same line: segments 0 and 1
  // are at the same distance from every point beside them.
  std::vector<P> polyline = {{0, 0, 0}, {4, 0, 0}, {0, 0, 0}};
  const double t = Bezier3D::find_closest_point_roughly(kArc, {1, 1, 0}, 4, polyline);
  EXPECT_DOUBLE_EQ(t, 0.0 / 4 + 0.25 / 4);
  EXPECT_EQ(polyline.size(), 3u);  // a filled polyline is used unchanged

  // A zero-length first segment ties with its neighbour and, being lower,
  // wins: its fraction is 0, not 0/0.
  std::vector<P> stalled = {{0, 0, 0}, {0, 0, 0}, {3, 0, 0}};
  EXPECT_EQ(Bezier3D::find_closest_point_roughly(kArc, {-1, 1, 0}, 10, stalled), 0.0);
}

TEST(BezierRoughSearch, EmptyPolylineIsSampledOnce) {
  std::vector<P> polyline;
  Bezier3D::find_closest_point_roughly(kArc, {1, 1, 1}, 1000, polyline);
  EXPECT_EQ(polyline.size(), 1000u);
}

TEST(BezierRefine, PointOnTheCurveGivesItsParameterAndNoDistance) {
  for (double t0 : {0.2, 0.5, 0.77}) {
    P out;
    double t = 0;
    const double d2 = Bezier3D::refine_closest_point(kArc, Bezier3D::value(kArc, t0), t0 + 0.01, out, t);
    EXPECT_NEAR(t, t0, 1e-4);
    EXPECT_LT(d2, 1e-6);
    EXPECT_EQ(out, Bezier3D::value(kArc, t));
  }
}

TEST(BezierFindT, StraightCurveBeyondTheEndGivesItsLinearParameter) {
  const BezierPolygon line = polygon({0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0});
  EXPECT_NEAR(Bezier3D::find_t(line, {4.5, 0, 0}), 1.5, 1e-6);
  EXPECT_NEAR(Bezier3D::find_t(line, {1.2, 5, 0}), 0.4, 1e-6);
}

// The global nearest parameter by brute force: 10^6 samples, then bisection on
// the sign of (p - B(t)).B'(t) between the neighbours of the best sample.
double brute_force_t(const BezierPolygon& poly, const P& p) {
  BezierPolygon c;
  Bezier3D::control_to_polynomial(poly, c);
  const int n = 1000000;
  double best = 1e300;
  int best_k = 0;
  for (int k = 0; k <= n; ++k) {
    const double t = double(k) / n;
    const double x = c[0].x + t * (c[1].x + t * (c[2].x + t * c[3].x)) - p.x;
    const double y = c[0].y + t * (c[1].y + t * (c[2].y + t * c[3].y)) - p.y;
    const double z = c[0].z + t * (c[1].z + t * (c[2].z + t * c[3].z)) - p.z;
    const double d = x * x + y * y + z * z;
    if (d < best) {
      best = d;
      best_k = k;
    }
  }
  if (best_k == 0 || best_k == n) return -1.0;  // an end point, not a stationary one
  auto g = [&](double t) { return (p - Bezier3D::value(poly, t)) * Bezier3D::first_derivative(poly, t); };
  double lo = double(best_k - 1) / n, hi = double(best_k + 1) / n;
  if (!(g(lo) > 0 && g(hi) < 0)) return -1.0;
  for (int i = 0; i < 80; ++i) {
    const double mid = 0.5 * (lo + hi);
    (g(mid) > 0 ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// find_t stops its Newton steps once |(p - B).B'| <= 0.001, an absolute
// bound on a squared length: the parameter is then off by about 0.001 / |h|,
// h the derivative of that product. On model-sized curves (hundreds of units)
// that is below 1e-9 almost everywhere; on unit-sized ones it is ~1e-4.
void check_find_t_against_brute_force(double scale, int cases, int min_within_1e9) {
  vesk::Rnd rnd(20240611u);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * rnd.Uni(); };
  int checked = 0, within_1e9 = 0, attempts = 0;
  while (checked < cases && attempts < 5 * cases) {
    ++attempts;
    BezierPolygon poly;
    for (int k = 0; k < 4; ++k)
      poly[k] = P(uniform(-scale, scale), uniform(-scale, scale), uniform(-scale, scale));
    const double t_star = uniform(0.02, 0.98);
    const P d1 = Bezier3D::first_derivative(poly, t_star);
    const P d2 = Bezier3D::second_derivative(poly, t_star);
    const double speed = norm(d1);
    if (speed < 1e-3 * scale) continue;
    // Off the curve by less than its radius of curvature, so that t_star is
    // a true local nearest point.
    const double radius = speed * speed * speed / std::max(norm(cross(d1, d2)), 1e-300);
    P normal = cross(d1, P(uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)));
    if (norm(normal) < 1e-6 * speed) continue;
    normal = normal / norm(normal);
    const double offset = uniform(0.0, 1.0) * std::min(0.3 * radius, 0.01 * scale);
    const P p = Bezier3D::value(poly, t_star) + offset * normal;

    const double expected = brute_force_t(poly, p);
    if (expected < 0) continue;  // nearest at an end of the curve
    const double t = Bezier3D::find_t(poly, p);
    const P r = p - Bezier3D::value(poly, expected);
    const P e1 = Bezier3D::first_derivative(poly, expected);
    const double h = std::fabs(r * Bezier3D::second_derivative(poly, expected) - e1 * e1);
    const double stop_bound = 2.0 * 0.001 / h;
    ASSERT_LE(std::fabs(t - expected), std::max(1e-9, stop_bound))
        << "case " << checked << " t " << t << " expected " << expected;
    if (std::fabs(t - expected) <= 1e-9) ++within_1e9;
    ++checked;
  }
  EXPECT_EQ(checked, cases);
  EXPECT_GE(within_1e9, min_within_1e9);
  ::testing::Test::RecordProperty("within_1e-9", within_1e9);
}

TEST(BezierFindT, AgreesWithDenseBruteForceOnModelSizedCurves) {
  check_find_t_against_brute_force(1000.0, 1000, 995);
}

TEST(BezierFindT, UnitSizedCurvesStopWithinTheAbsoluteTolerance) {
  check_find_t_against_brute_force(1.0, 200, 0);
}

// --- curve ids -------------------------------------------------------------

uint32_t fixed_clock() { return 1700000000u; }

class CurveIds : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = CurveIdGenerator::clock; }
  void TearDown() override { CurveIdGenerator::clock = saved_; }
  CurveIdGenerator::Clock saved_ = nullptr;
};

// The id rule from its definition: draws as signed words, absolute value,
// skipping 0 and -2^31.
int reference_id(vesk::Rnd& rnd) {
  for (;;) {
    const int64_t v = int64_t(int32_t(rnd.Kiss()));
    const int64_t a = v < 0 ? -v : v;
    if (a > 0 && a <= INT32_MAX) return int(a);
  }
}

TEST_F(CurveIds, ReseedingWithTheSameClockRepeatsTheSequence) {
  CurveIdGenerator::clock = &fixed_clock;
  Bezier3D::initialize_curve_id_generator();
  std::vector<int> first;
  for (int i = 0; i < 50; ++i) first.push_back(Bezier3D::new_curve_id());
  Bezier3D::initialize_curve_id_generator();
  vesk::Rnd reference(fixed_clock());
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(Bezier3D::new_curve_id(), first[i]);
    EXPECT_EQ(first[i], reference_id(reference));
  }
}

TEST_F(CurveIds, IdsAreAlwaysPositive) {
  CurveIdGenerator::clock = &fixed_clock;
  Bezier3D::initialize_curve_id_generator();
  for (int i = 0; i < 200000; ++i) ASSERT_GT(Bezier3D::new_curve_id(), 0);
}

// With z, w and jsr zero the generator's output is its congruential word, so
// a chosen draw can be placed next.
vesk::Rnd generator_whose_next_draw_is(uint32_t target) {
  uint32_t inverse = 69069u;
  for (int i = 0; i < 5; ++i) inverse *= 2u - 69069u * inverse;
  uint32_t j = target;
  for (int i = 0; i < 257; ++i) j = (j - 1234567u) * inverse;  // 256 seeding draws + 1
  return vesk::Rnd(0, 0, 0, j, 0, 0);
}

TEST_F(CurveIds, ZeroAndMostNegativeDrawsAreSkippedAndNegativesFolded) {
  struct Case {
    uint32_t draw;
    int expected;
  };
  const uint32_t after_zero = 1234567u;                      // the draw after 0
  const uint32_t after_min = 69069u * 0x80000000u + 1234567u;  // the draw after -2^31
  for (const Case& c : {Case{0u, int(after_zero)},
                        Case{0x80000000u, int(-int64_t(int32_t(after_min)))},
                        Case{0xFFFFFFFFu, 1},
                        Case{0x7FFFFFFFu, 2147483647}}) {
    CurveIdGenerator::rng = generator_whose_next_draw_is(c.draw);
    EXPECT_EQ(Bezier3D::new_curve_id(), c.expected) << c.draw;
  }
}

}  // namespace
