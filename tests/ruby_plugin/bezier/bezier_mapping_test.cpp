// Mapping points onto a curve, and the motion weights of its control points.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bezier/bezier3d.h"
#include "bezier_test_support.h"

namespace {

using P = BezierPoint;

const BezierPolygon kCurve = polygon({0, 0, 0}, {30, 60, 0}, {70, 60, 20}, {100, 0, 10});

TEST(BezierMapping, PointsOnTheCurveStayAndEndsBecomeTheEndPoints) {
  const P mid = Bezier3D::value(kCurve, 0.5);
  BezierSamples out;
  Bezier3D::map_points_to_bezier(kCurve, samples_of({kCurve[0], mid, kCurve[3]}), out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], kCurve[0]);
  // Newton stops once |(p - B).B'| <= 0.001: off by about 0.001 / |B'|.
  EXPECT_LT(norm(out[1] - mid), 2 * 0.001 / norm(Bezier3D::first_derivative(kCurve, 0.5)));
  EXPECT_EQ(out[2], kCurve[3]);
}

TEST(BezierMapping, FarPointsGoToTheirNearestCurvePoints) {
  const BezierSamples in = samples_of({{-50, -50, 0}, {20, 80, 5}, {50, 20, 40}, {90, -10, 0}, {300, 300, 300}});
  BezierSamples out;
  Bezier3D::map_points_to_bezier(kCurve, in, out);
  ASSERT_EQ(out.size(), in.size());
  EXPECT_EQ(out[0], kCurve[0]);
  EXPECT_EQ(out[4], kCurve[3]);
  for (unsigned j = 1; j < 4; ++j) {
    // The mapped point is the curve point nearest the input: the offset is
    // perpendicular to the curve there.
    const double t = Bezier3D::find_t(kCurve, in[j]);
    EXPECT_LT(norm(out[j] - Bezier3D::value(kCurve, t)), 1e-9);
    const P tangent = Bezier3D::first_derivative(kCurve, t);
    EXPECT_LT(std::fabs((in[j] - out[j]) * tangent) / norm(tangent), 1e-4);
  }
}

TEST(BezierMapping, FewerThanTwoPointsAreCopied) {
  for (const BezierSamples& in : {BezierSamples(), samples_of({{5, 5, 5}})}) {
    BezierSamples out = samples_of({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
    Bezier3D::map_points_to_bezier(kCurve, in, out);
    ASSERT_EQ(out.size(), in.size());
    if (in.size() == 1) {
      EXPECT_EQ(out[0], P(5, 5, 5));
    }
  }
}

TEST(BezierMapping, EighteenPointsAllMap) {
  BezierSamples in;
  for (int i = 0; i < 18; ++i) in.push_back(Bezier3D::value(kCurve, i / 17.0) + P(0, 0, 1));
  BezierSamples out;
  Bezier3D::map_points_to_bezier(kCurve, in, out);
  ASSERT_EQ(out.size(), 18u);
  EXPECT_EQ(out[17], kCurve[3]);
}

// --- motion weights -----------------------------------------------------

TEST(BezierMotionWeights, ShareFollowsThePlaceAlongTheChord) {
  // Chord from (0,0,0) to (100,0,10); direction across it.
  const P v{0, 1, 0};
  const P chord = kCurve[3] - kCurve[0];
  struct Case {
    double s;     // place along the chord
    double w1, w2;
  };
  for (const Case& c : {Case{0.0, 1.0, 0.0}, Case{1.0, 0.0, 1.0}, Case{0.5, 0.5, 0.5}, Case{0.25, 0.75, 0.25},
                        Case{3.0, 2.0 / 5.0, 3.0 / 5.0},    // beyond P3: (s-1)/(2s-1), s/(2s-1)
                        Case{-1.0, 2.0 / 3.0, 1.0 / 3.0}}) {  // before P0
    SCOPED_TRACE(c.s);
    for (double along_v : {0.0, 7.0, -40.0}) {  // sliding along V changes nothing
      BezierWeights w;
      Bezier3D::get_bezier_motion_weights(kCurve, kCurve[0] + c.s * chord + along_v * v, v, w);
      EXPECT_EQ(w[0], 0.0);
      EXPECT_EQ(w[3], 0.0);
      EXPECT_NEAR(w[1], c.w1, 1e-12);
      EXPECT_NEAR(w[2], c.w2, 1e-12);
    }
  }
}

TEST(BezierMotionWeights, UndefinedPlacesShareEqually) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const BezierPolygon closed = polygon({1, 1, 1}, {2, 5, 0}, {4, 5, 0}, {1, 1, 1});
  struct Case {
    BezierPolygon p;
    P a, v;
  };
  for (const Case& c : {Case{kCurve, {50, 0, 5}, {10, 0, 1}},   // direction along the chord
                        Case{closed, {2, 2, 2}, {0, 1, 0}},      // chord of length 0
                        Case{kCurve, {50, 0, 5}, {0, 0, 0}},     // no direction
                        Case{kCurve, {nan, 0, 0}, {0, 1, 0}}}) {
    BezierWeights w;
    Bezier3D::get_bezier_motion_weights(c.p, c.a, c.v, w);
    EXPECT_EQ(w[0], 0.0);
    EXPECT_EQ(w[1], 0.5);
    EXPECT_EQ(w[2], 0.5);
    EXPECT_EQ(w[3], 0.0);
  }
}

}  // namespace
