// Curve objects (create, invert, collapsed sides) and bicubic patches.
#include <gtest/gtest.h>

#include <cfloat>
#include <utility>

#include "bezier/bezier_curve.h"
#include "bezier_test_support.h"

namespace {

using P = BezierPoint;

// Six samples that are not on a line. The even count means that inversion moves each of them.
const BezierSamples kWave = samples_of({{0, 0, 0}, {1, 1, 0}, {2, 1.5, 0.5}, {3, 1, 1}, {4, 0, 1}, {5, -1, 0.5}});

TEST(BezierCurve, NewCurveIsEmpty) {
  BezierCurve3D c;
  EXPECT_EQ(c.samples.size(), 0u);
  EXPECT_TRUE(c.params.empty());
  // DBL_MAX stands until create() is called; a refused long list sets the error to 0 instead.
  EXPECT_EQ(c.error, DBL_MAX);
  EXPECT_FALSE(c.fitted);
  EXPECT_FALSE(c.epsilon);
  EXPECT_EQ(c.cpts()[2], P());
}

TEST(BezierCurve, CreateFitsAndClearsTheFlag) {
  BezierCurve3D c;
  // Set beforehand, so that the clearing done by create() can be seen.
  Bezier3D::sample_limit_exceeded = true;
  ASSERT_TRUE(c.create(kWave));
  EXPECT_TRUE(c.fitted);
  EXPECT_FALSE(Bezier3D::sample_limit_exceeded);
  EXPECT_EQ(c.samples.size(), 6u);
  EXPECT_EQ(c.params.size(), 6u);
  EXPECT_LT(c.error, 0.1);
  // The end control points are the end samples themselves, without rounding; the error comes from
  // the samples between.
  EXPECT_EQ(c.cpts()[0], kWave[0]);
  EXPECT_EQ(c.cpts()[3], kWave[5]);
}

TEST(BezierCurve, RefusedListLeavesTheFlagForTheQuery) {
  BezierSamples long_list;
  for (int i = 0; i < 18; ++i) long_list.push_back(P(i, i % 3, 0));
  BezierCurve3D c;
  EXPECT_FALSE(c.create(long_list));
  EXPECT_FALSE(c.fitted);
  EXPECT_TRUE(Bezier3D::sample_limit_exceeded);
  // An error of 0 does not mean a good fit here, so fitted has to be read as well.
  EXPECT_EQ(c.error, 0.0);

  // A single sample is also refused, but not for its length, so the flag left by the previous call
  // is cleared. It tells only about the latest create().
  EXPECT_FALSE(c.create(samples_of({{1, 2, 3}})));
  EXPECT_FALSE(Bezier3D::sample_limit_exceeded);
}

TEST(BezierCurve, InvertTracesTheCurveBackwardsAndTwiceRestoresIt) {
  BezierCurve3D c;
  ASSERT_TRUE(c.create(kWave));
  // The copy must own its samples and parameters, since c is compared with it after the inversion.
  BezierCurve3D r = c;
  r.invert();
  for (unsigned i = 0; i < 6; ++i) {
    EXPECT_EQ(r.samples[i], c.samples[5 - i]);
    // Reversing the direction mirrors the parameters: a value of 0.2 at index 1 would become 0.8
    // at index 4.
    EXPECT_DOUBLE_EQ(r.params[i], 1.0 - c.params[5 - i]);
  }
  for (double t : {0.0, 0.3, 0.5, 1.0}) expect_near(Bezier3D::value(r.cpts(), t), Bezier3D::value(c.cpts(), 1 - t), 1e-12);
  EXPECT_EQ(r.error, c.error);

  r.invert();
  for (unsigned i = 0; i < 6; ++i) {
    EXPECT_EQ(r.samples[i], c.samples[i]);
    // Computing 1 - (1 - t) can round, so the parameters get a tolerance, while samples and
    // control points only change places and must match exactly.
    EXPECT_NEAR(r.params[i], c.params[i], 1e-15);
  }
  for (int k = 0; k < 4; ++k) EXPECT_EQ(r.cpts()[k], c.cpts()[k]);
}

TEST(BezierCurve, OddSampleCountKeepsItsMiddle) {
  BezierCurve3D c;
  ASSERT_TRUE(c.create(samples_of({{0, 0, 0}, {1, 2, 0}, {2, 3, 0}, {3, 2, 0}, {4, 0, 0}})));
  const P middle = c.samples[2];
  c.invert();
  // With five samples the pairs 0 and 4, 1 and 3 are exchanged, and index 2 has no partner.
  EXPECT_EQ(c.samples[2], middle);
  EXPECT_EQ(c.samples[0], P(4, 0, 0));
}

TEST(BezierEpsilonCurve, OnlyATwoSamplePointIsReplaced) {
  BezierCurve3D reference;
  ASSERT_TRUE(reference.create(kWave));

  BezierCurve3D segment;
  // Two samples as well, but apart from each other, so this is a real segment and must stay as it
  // is.
  ASSERT_TRUE(segment.create(samples_of({{0, 0, 0}, {1, 0, 0}})));
  const BezierCurve3D before = segment;
  Bezier3DBase::replace_epsilon_curve(segment, reference);
  EXPECT_FALSE(segment.epsilon);
  EXPECT_EQ(segment.samples.size(), 2u);
  EXPECT_EQ(segment.params, before.params);

  BezierCurve3D point;
  const P at{3, 3, 3};
  // Two equal samples are accepted by create(), and this is the form in which a collapsed side
  // arrives.
  ASSERT_TRUE(point.create(samples_of({at, at})));
  Bezier3DBase::replace_epsilon_curve(point, reference);
  EXPECT_TRUE(point.epsilon);
  EXPECT_TRUE(point.fitted);
  EXPECT_EQ(point.error, 0.0);
  ASSERT_EQ(point.samples.size(), reference.samples.size());
  for (const P& s : point.samples) EXPECT_EQ(s, at);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(point.cpts()[k], at);
  ASSERT_EQ(point.params.size(), reference.params.size());
  const size_t n = reference.params.size();
  // The point takes over the reference's parameters mirrored, because opposite sides of a patch
  // loop run in opposite directions.
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(point.params[n - 1 - i], 1.0 - reference.params[i]);
}

// --- patches --------------------------------------------------------------

BezierCurve3D fitted(std::initializer_list<P> points) {
  // EXPECT is used because ASSERT needs a function that returns void; after a failure the unfitted
  // curve is still returned.
  BezierCurve3D c;
  EXPECT_TRUE(c.create(samples_of(points)));
  return c;
}

TEST(BezierQuad, StraightBordersOfAParallelogramGiveTheBilinearMap) {
  const P A{1, 2, 3}, u_dir{4, 1, 0}, v_dir{-1, 3, 2};
  const P B = A + v_dir, C = A + u_dir + v_dir, D = A + u_dir;
  BezierQuad3D q;
  // The four curves form a closed loop, each starting where the one before ended. All must be set
  // before compute_control_points(), which value() relies on.
  q.curves[0] = fitted({A, B});
  q.curves[1] = fitted({B, C});
  q.curves[2] = fitted({C, D});
  q.curves[3] = fitted({D, A});
  q.compute_control_points();
  for (double u : {0.0, 0.25, 0.5, 0.9, 1.0})
    for (double v : {0.0, 0.4, 0.5, 1.0}) expect_near(q.value(u, v), A + u * u_dir + v * v_dir, 1e-12);
  expect_near(q.value(0.5, 0.5), (A + C) / 2.0, 1e-12);
}

TEST(BezierQuad, BordersAreTheCurvesAroundTheLoop) {
  const P A{0, 0, 0}, B{0, 10, 0}, C{10, 10, 1}, D{10, 0, 0};
  BezierQuad3D q;
  q.curves[0] = fitted({A, {-1, 3, 1}, {-1, 7, 2}, B});
  q.curves[1] = fitted({B, {3, 11, 0}, {7, 12, 1}, C});
  q.curves[2] = fitted({C, {11, 7, 2}, {10.5, 3, 0}, D});
  q.curves[3] = fitted({D, {6, -1, -1}, {3, -2, 0}, A});
  q.compute_control_points();
  for (double s : {0.0, 0.2, 0.5, 0.8, 1.0}) {
    expect_near(q.value(0, s), Bezier3D::value(q.curves[0].cpts(), s), 1e-12);
    expect_near(q.value(s, 1), Bezier3D::value(q.curves[1].cpts(), s), 1e-12);
    // Sides 2 and 3 run against v and u, so the patch at s meets the curve at 1 - s: s = 0.2 on
    // the patch is 0.8 on the curve.
    expect_near(q.value(1, s), Bezier3D::value(q.curves[2].cpts(), 1 - s), 1e-12);
    expect_near(q.value(s, 0), Bezier3D::value(q.curves[3].cpts(), 1 - s), 1e-12);
  }
  EXPECT_EQ(q.value(0, 0), A);
  expect_near(q.value(0, 1), B, 1e-12);
  expect_near(q.value(1, 1), C, 1e-12);
  expect_near(q.value(1, 0), D, 1e-12);
}

TEST(BezierQuad, CollapsedSideEvaluatesToItsPoint) {
  const P A{0, 0, 0}, B{0, 10, 0}, C{10, 5, 0};
  BezierQuad3D q;
  q.curves[0] = fitted({A, {1, 5, 1}, B});
  q.curves[1] = fitted({B, {5, 8, 0}, C});
  q.curves[2] = fitted({C, {5, 2, 0}, A});
  q.curves[3] = fitted({A, A});  // the side from D = A back to A
  // Each side is paired with the opposite one. Sides 0 to 2 have three samples and stay unchanged,
  // while side 3 takes its sample count from side 1. This comes before compute_control_points(),
  // so that the patch is built from the replaced curve.
  for (const auto& pair : {std::pair<int, int>{0, 2}, {1, 3}, {2, 0}, {3, 1}})
    Bezier3DBase::replace_epsilon_curve(q.curves[pair.first], q.curves[pair.second]);
  ASSERT_TRUE(q.curves[3].epsilon);
  EXPECT_EQ(q.curves[3].samples.size(), q.curves[1].samples.size());
  q.compute_control_points();
  // Side 3 is the border v = 0, so every u along it must give the same point A.
  for (double u : {0.0, 0.3, 0.7, 1.0}) expect_near(q.value(u, 0), A, 1e-12);
  expect_near(q.value(0.5, 1), Bezier3D::value(q.curves[1].cpts(), 0.5), 1e-12);
}

}  // namespace
