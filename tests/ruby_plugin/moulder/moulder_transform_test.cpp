// The moulder: deformation through the cage, the modes of apply and the
// fits of the reference corners, with Eigen's Umeyama fit as the peer of the
// rigid and similarity fits.
#include <gtest/gtest.h>

#include <eigen3/Eigen/Dense>
#include <eigen3/Eigen/Geometry>

#include <cmath>

#include "moulder_test_support.h"

using namespace moulder_test;

namespace {

// The sides are 3, 4 and 2 and the box lies away from the origin, so swapped axes or a dropped
// offset change the results.
const P kLower(1, 2, 3), kUpper(4, 6, 5);

// A rotation about an oblique axis, by Rodrigues' formula.
P rotate(const P& p) {
  // The axis has unit length, since 1 + 4 + 4 = 9, as the formula requires. Between two points, *
  // is the dot product.
  const P axis = P(1, 2, 2) / 3.0;
  const double a = 0.7, c = std::cos(a), s = std::sin(a);
  const P k_cross_p(axis.y * p.z - axis.z * p.y, axis.z * p.x - axis.x * p.z, axis.x * p.y - axis.y * p.x);
  return c * p + s * k_cross_p + ((1 - c) * (axis * p)) * axis;
}

P rigid_map(const P& p) { return rotate(p) + P(0.5, -2, 3); }

// A cage bowed so that no transformation carries the box onto it exactly.
P bowed_map(const P& p) {
  // Over kLower..kUpper each bow term is zero at both ends of its range, so the box corners land
  // where rigid_map puts them and only the edges between them bend. At y = 4 the x shift is 0.05 *
  // 2 * -2 = -0.2. A cage sampled only at its edge ends would miss this, so callers ask for more
  // samples.
  return rigid_map(p + P(0.05 * (p.y - 2) * (p.y - 6), 0.03 * (p.z - 3) * (p.z - 5), 0.04 * (p.x - 1) * (p.x - 4)));
}

// One point per column, the layout Eigen's fit takes. Exactly eight points are read.
Eigen::Matrix<double, 3, 8> columns_of(const ReferencePoints& points) {
  Eigen::Matrix<double, 3, 8> m;
  for (int k = 0; k < 8; ++k) m.col(k) << points[k].x, points[k].y, points[k].z;
  return m;
}

void expect_matches_umeyama(const FittedTransform& ours, const ReferencePoints& from, const ReferencePoints& to,
                            bool with_scale) {
  // The peer is a 4x4 homogeneous matrix: its upper left 3x3 block is compared with M and its last
  // column with T.
  const Eigen::Matrix4d peer = Eigen::umeyama(columns_of(from), columns_of(to), with_scale);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(peer(i, j), ours.M[i][j], 1e-9) << i << j;
    EXPECT_NEAR(peer(i, 3), ours.T[i], 1e-9) << i;
  }
}

// Order is kept, so entry k stays paired with reference corner k in the fits.
ReferencePoints deformed(const MoulderTransform& t, const ReferencePoints& points) {
  ReferencePoints out;
  for (const P& p : points) out.push_back(t.deform(p));
  return out;
}

// The id is 100 plus the index, so a copied point reveals where it came from. Up to 25 points stay
// inside kLower..kUpper: the last is at (3.9, 3.7, 3.5).
PointContainer numbered_points(uint32_t n) {
  PointContainer in;
  for (uint32_t i = 0; i < n; ++i) in.add(100 + i, 1.5 + 0.1 * i, 2.5 + 0.05 * i, 3.5);
  return in;
}

}  // namespace

TEST(MoulderTransform, StraightCageDeformsAsTheMapOfItsCorners) {
  // Two samples per edge are enough here, because a rigid map keeps the edges straight. Inner
  // points must then follow the map as exactly as the corners do.
  auto t = moulder(rigid_map, kLower, kUpper);
  for (const P& p : {P(1, 2, 3), P(2.5, 4, 4), P(3.9, 2.1, 4.7), P(4, 6, 5)}) {
    const P q = t->deform(p), e = rigid_map(p);
    EXPECT_NEAR(e.x, q.x, 1e-12);
    EXPECT_NEAR(e.y, q.y, 1e-12);
    EXPECT_NEAR(e.z, q.z, 1e-12);
  }
}

TEST(MoulderTransform, TheFrameCarriesModelPointsIntoTheBox) {
  auto t = std::make_unique<MoulderTransform>();
  double m[16];
  identity_matrix(m);
  m[12] = -10;  // model x = 12 lands on box x = 2
  m[0] = 2;     // ...after doubling: box x = 2 * model x - 10
  ASSERT_TRUE(t->create(cage([](const P& p) { return p; }, kLower, kUpper), kLower, kUpper, m));
  // Model x = 6 becomes 2 * 6 - 10 = 2 in the box, while y and z pass through unchanged.
  const P q = t->deform(P(6, 4, 4));
  EXPECT_NEAR(2.0, q.x, 1e-12);
  EXPECT_NEAR(4.0, q.y, 1e-12);
  // The size is that of the box, not affected by the doubling in the frame.
  EXPECT_EQ(kUpper - kLower, t->size);
}

TEST(MoulderTransform, RigidAndSimilarityFitsMatchUmeyama) {
  auto t = moulder(bowed_map, kLower, kUpper, 5);
  const ReferencePoints corners = box_corners(P(1.5, 2.5, 3.2), P(3.5, 5, 4.6));
  const ReferencePoints moved = deformed(*t, corners);
  PointContainer in, out;
  FittedTransform rigid = sentinel();
  // A leftover point shows that a fitting mode empties the output even when there is no input to
  // copy.
  out.add(1, 0, 0, 0);
  ASSERT_TRUE(t->apply(in, 0, 0, corners, 2, out, rigid));
  EXPECT_EQ(0u, out.count);
  expect_matches_umeyama(rigid, corners, moved, false);
  EXPECT_NEAR(1.0, determinant(rigid), 1e-12);

  // The similarity keeps the rotation and scales it by the geometric mean
  // of the distance ratios about the centroids.
  FittedTransform similarity = sentinel();
  ASSERT_TRUE(t->apply(in, 0, 0, corners, 3, out, similarity));
  P c, d;
  // The weight 0.125 is one eighth, so c and d become the centroids of the corners before and
  // after deformation.
  for (int k = 0; k < 8; ++k) {
    c += 0.125 * corners[k];
    d += 0.125 * moved[k];
  }
  double log_sum = 0;
  for (int k = 0; k < 8; ++k) {
    const P a = corners[k] - c, b = moved[k] - d;
    // Averaging logarithms and taking the exponential gives the geometric mean. This differs from
    // the least-squares scale of Umeyama, so the similarity is checked against this value instead
    // of the peer.
    log_sum += std::log(std::sqrt(b * b) / std::sqrt(a * a));
  }
  const double scale = std::exp(log_sum / 8);
  EXPECT_GT(std::fabs(scale - 1), 1e-3) << "the bowed cage changes size";
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(scale * rigid.M[i][j], similarity.M[i][j], 1e-9);
  // Centroid must map to centroid, which fixes the translation once rotation and scale are known.
  const P mapped = similarity * c;
  EXPECT_NEAR(d.x, mapped.x, 1e-9);
  EXPECT_NEAR(d.y, mapped.y, 1e-9);
  EXPECT_NEAR(d.z, mapped.z, 1e-9);
}

TEST(MoulderTransform, ModesGiveTheirTransformation) {
  // An affine cage: every fit that can reproduce it does so exactly.
  const auto affine = [](const P& p) { return P(2 * p.x + 0.5 * p.y, p.y - 0.25 * p.z, 3 * p.z) + P(1, -1, 2); };
  // The doubling applies to the translation as well, so the whole map is still a similarity with
  // scale 2.
  const auto scaled_rigid = [](const P& p) { return 2.0 * rigid_map(p); };
  const auto shift = [](const P& p) { return p + P(0.5, 0.25, -1); };
  const ReferencePoints corners = box_corners(P(1.5, 2.5, 3.2), P(3.5, 5, 4.6));
  struct Case {
    const char* name;
    std::function<P(const P&)> map;
    uint32_t mode;
  } cases[] = {
      {"translation", shift, 1}, {"rigid", rigid_map, 2}, {"similarity", scaled_rigid, 3}, {"affine", affine, 4}};
  // Each map is paired with the mode whose family of transformations contains it, so the fit has
  // no residual and can be compared at every corner.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = moulder(c.map, kLower, kUpper);
    PointContainer in, out;
    FittedTransform result = sentinel();
    ASSERT_TRUE(t->apply(in, 0, 0, corners, c.mode, out, result));
    for (const P& p : corners) {
      const P q = result * p, e = c.map(p);
      EXPECT_NEAR(e.x, q.x, 1e-9);
      EXPECT_NEAR(e.y, q.y, 1e-9);
      EXPECT_NEAR(e.z, q.z, 1e-9);
    }
  }
}

TEST(MoulderTransform, FlatCornersAndUnknownModesFallBack) {
  auto t = moulder(bowed_map, P(0, 0, 0), P(2, 2, 2), 4);
  const ReferencePoints flat = flat_corners();
  const ReferencePoints spatial = box_corners(P(0.5, 0.5, 0.5), P(1.5, 1.2, 1.8));
  PointContainer in = numbered_points(3), out;
  // Although the range 0..3 names real points, these modes return a transformation and leave the
  // output empty.
  auto run = [&](const ReferencePoints& corners, uint32_t mode) {
    FittedTransform result = sentinel();
    out.add(9, 0, 0, 0);
    EXPECT_TRUE(t->apply(in, 0, 3, corners, mode, out, result));
    EXPECT_EQ(0u, out.count) << mode;
    return result;
  };
  FittedTransform similarity, rigid;
  ASSERT_TRUE(t->find_similarity(flat, similarity));
  ASSERT_TRUE(t->find_rigid(flat, rigid));
  // Corners in one plane do not determine an affine map, so mode 4 gives the similarity instead.
  // The tolerance of 0 demands the very same numbers.
  expect_transform_near(similarity, run(flat, 4), 0);
  expect_transform_near(similarity, run(flat, 7), 0);
  expect_transform_near(rigid, run(flat, 2), 0);
  // With corners that span space an unknown mode gives the identity, whereas mode 7 with flat
  // corners gave the similarity. Mode 0 gives the identity for both.
  for (uint32_t mode : {0u, 6u, 7u, 0xFFFFFFFFu}) expect_transform_near(FittedTransform::identity(), run(spatial, mode), 0);
  expect_transform_near(FittedTransform::identity(), run(flat, 0), 0);
}

TEST(MoulderTransform, RigidFitOfAMirrorImageIsARotation) {
  // The cage flips x, so the best orthogonal fit would be a reflection with determinant -1. The
  // rigid fit must still return a proper rotation.
  auto t = moulder([](const P& p) { return P(-p.x, p.y, p.z); }, kLower, kUpper);
  FittedTransform result;
  ASSERT_TRUE(t->find_rigid(box_corners(P(1.5, 2.5, 3.2), P(3.5, 5, 4.6)), result));
  EXPECT_NEAR(1.0, determinant(result), 1e-12);
}

TEST(MoulderTransform, CoincidentCornersKeepScaleOne) {
  auto t = moulder(rigid_map, kLower, kUpper);
  ReferencePoints same;
  // All distances from the centroid are zero, so the scale ratios would be 0 / 0. The scale has to
  // stay 1 and the common point must still reach its deformed place.
  for (int k = 0; k < 8; ++k) same.push_back(P(2, 3, 4));
  PointContainer in, out;
  FittedTransform result = sentinel();
  ASSERT_TRUE(t->apply(in, 0, 0, same, 3, out, result));
  EXPECT_NEAR(1.0, std::fabs(determinant(result)), 1e-12);
  const P q = result * P(2, 3, 4), e = rigid_map(P(2, 3, 4));
  EXPECT_NEAR(e.x, q.x, 1e-9);
  EXPECT_NEAR(e.z, q.z, 1e-9);
}

TEST(MoulderTransform, PointsModeCopiesTheRangeWithItsIds) {
  auto t = moulder(rigid_map, kLower, kUpper);
  const PointContainer in = numbered_points(25);
  const ReferencePoints corners = flat_corners();
  // The range is half open and cut to the points available: 20..1000 of 25 copies indices 20 to
  // 24, with ids 120 to 124. A range that is empty, reversed or past the end copies nothing and
  // still succeeds.
  struct Case {
    uint32_t first, last, count, first_id;
  } cases[] = {{10, 20, 10, 110}, {0, 25, 25, 100}, {20, 1000, 5, 120}, {30, 40, 0, 0}, {7, 7, 0, 0}, {9, 3, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
    PointContainer out;
    out.add(1, 0, 0, 0);
    FittedTransform result = sentinel();
    ASSERT_TRUE(t->apply(in, c.first, c.last, corners, 5, out, result));
    ASSERT_EQ(c.count, out.count);
    // Points mode leaves the fitted result as the caller passed it.
    expect_transform_near(sentinel(), result, 0);
    for (uint32_t i = 0; i < out.count; ++i) {
      const PointContainer::Point& src = in.points[c.first + i];
      EXPECT_EQ(c.first_id + i, out.points[i].id);
      const P e = rigid_map(P(src.x, src.y, src.z));
      EXPECT_NEAR(e.x, out.points[i].x, 1e-12);
      EXPECT_NEAR(e.z, out.points[i].z, 1e-12);
    }
  }
}

TEST(MoulderTransform, AnUnbuiltTransformAnswersFailure) {
  const MoulderTransform t;
  // Before create the size is zero, and apply fails in the five tested modes without writing to
  // the result.
  EXPECT_EQ(P(), t.size);
  const PointContainer in = numbered_points(4);
  for (uint32_t mode : {1u, 2u, 3u, 4u, 5u}) {
    PointContainer out;
    FittedTransform result = sentinel();
    EXPECT_FALSE(t.apply(in, 0, 4, box_corners(P(0, 0, 0), P(1, 1, 1)), mode, out, result)) << mode;
    EXPECT_EQ(0u, out.count);
    expect_transform_near(sentinel(), result, 0);
  }
}

TEST(MoulderTransform, RefusedCurvesKeepTheBoxAndFrame) {
  auto t = moulder(rigid_map, kLower, kUpper);
  // Eighteen samples on a curve are refused and seventeen accepted. A refused create must leave
  // the earlier box in place.
  std::vector<BezierSamples> curves = cage(rigid_map, P(0, 0, 0), P(1, 1, 1), 18);
  double m[16];
  identity_matrix(m);
  EXPECT_FALSE(t->create(curves, P(0, 0, 0), P(1, 1, 1), m));
  EXPECT_EQ(kLower, t->lower);
  EXPECT_EQ(kUpper, t->upper);
  curves = cage(rigid_map, P(0, 0, 0), P(1, 1, 1), 17);
  EXPECT_TRUE(t->create(curves, P(0, 0, 0), P(1, 1, 1), m));
  // Eleven curves are refused as well; a cage needs all twelve edges.
  curves.pop_back();
  EXPECT_FALSE(t->create(curves, P(0, 0, 0), P(1, 1, 1), m));
}

TEST(MoulderTransform, ClearEmptiesTheCurvesButKeepsTheVolume) {
  auto t = moulder(rigid_map, kLower, kUpper, 3);
  const P before = t->deform(P(2, 3, 4));
  t->clear();
  for (const BezierCurve3D& c : t->volume.curves) {
    EXPECT_EQ(0u, c.samples.size());
    EXPECT_TRUE(c.params.empty());
    EXPECT_EQ(1.7976931348623157e308, c.error);
    EXPECT_FALSE(c.fitted);
  }
  // Deforming does not need the samples once the volume is built, so the answer is identical after
  // clear.
  EXPECT_EQ(before, t->deform(P(2, 3, 4)));
}

TEST(MoulderTransform, PointsModeMayWriteOverItsInput) {
  auto t = moulder(rigid_map, kLower, kUpper);
  PointContainer points = numbered_points(25);
  // The call below has the same container as input and output, so the expected values must come
  // from a copy made beforehand. Emptying the output before reading the input would lose the
  // points.
  const PointContainer original = points;
  FittedTransform result;
  ASSERT_TRUE(t->apply(points, 10, 20, flat_corners(), 5, points, result));
  ASSERT_EQ(10u, points.count);
  for (uint32_t i = 0; i < 10; ++i) {
    const PointContainer::Point& src = original.points[10 + i];
    EXPECT_EQ(src.id, points.points[i].id);
    const P e = rigid_map(P(src.x, src.y, src.z));
    EXPECT_NEAR(e.y, points.points[i].y, 1e-12);
  }
}
