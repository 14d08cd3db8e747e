// Draping onto a terrain: points, the lowest-corner translation and the
// fits of the draped corners.
#include <gtest/gtest.h>

#include "moulder/terrain_map_transform.h"
#include "moulder_test_support.h"

using namespace moulder_test;

namespace {

// Fixture whose build() has to run before map_ is used, because map_.terrain is set there. The map
// refers to field_ by address, and members are destroyed in reverse order, so map_ goes before the
// field it points to.
class TerrainMap : public testing::Test {
 protected:
  // A terrain over [-10, 10]^2 on the plane z = height.
  void build(const std::function<double(double, double)>& height) {
    mesh_ = square_terrain(-10, -10, 20, height);
    mirror_test::stdout_of([&] { field_.create(*mesh_); });
    map_.terrain = &field_;
  }
  std::unique_ptr<KorvuSkMesh> mesh_;
  TerrainField field_;
  TerrainMapTransform map_;
};

}  // namespace

TEST_F(TerrainMap, TranslationRaisesTheLowestCornerOntoTheTerrain) {
  build([](double, double) { return 5.0; });
  PointContainer in, out;
  FittedTransform result = sentinel();
  ASSERT_TRUE(map_.apply(in, 0, 0, box_corners(P(-1, -1, 0), P(1, 2, 2)), 0, out, result));
  // The translation is zeroed first so that the linear part is compared alone. With tolerance 0,
  // mode 0 must leave it exactly the identity.
  expect_transform_near(FittedTransform::identity(), [&] {
    FittedTransform linear = result;
    linear.T[0] = linear.T[1] = linear.T[2] = 0;
    return linear;
  }(), 0);
  EXPECT_DOUBLE_EQ(0, result.T[0]);
  EXPECT_DOUBLE_EQ(0, result.T[1]);
  EXPECT_DOUBLE_EQ(5, result.T[2]);
}

TEST_F(TerrainMap, AffineFitFollowsATiltedTerrain) {
  build([](double x, double) { return 0.5 * x; });
  PointContainer in, out;
  FittedTransform result = sentinel();
  // Draping adds the terrain height to z, so (x, y, z) goes to (x, y, z + 0.5x). That is itself
  // affine, so the fit can be exact: corner (-2, -1, 0) ends at z = -1 and (1, 3, 2) at z = 2.5.
  ASSERT_TRUE(map_.apply(in, 0, 0, box_corners(P(-2, -1, 0), P(1, 3, 2)), 2, out, result));
  FittedTransform expected = FittedTransform::identity();
  expected.M[2][0] = 0.5;
  expect_transform_near(expected, result, 1e-9);
}

TEST_F(TerrainMap, FlatCornersAndUnknownModesFallBack) {
  build([](double x, double y) { return 0.1 * x * x + 0.05 * y; });
  const ReferencePoints flat = flat_corners();
  const ReferencePoints spatial = box_corners(P(-2, -1, 0), P(1, 3, 2));
  FittedTransform rigid;
  ASSERT_TRUE(map_.find_rigid(flat, rigid));
  EXPECT_NEAR(1.0, determinant(rigid), 1e-12);
  auto run = [&](const ReferencePoints& corners, uint32_t mode) {
    PointContainer in, out;
    // A stale record goes in first, so the count of 0 below shows that apply empties the output
    // even when the input range is empty.
    out.add(1, 0, 0, 0);
    FittedTransform result = sentinel();
    EXPECT_TRUE(map_.apply(in, 0, 0, corners, mode, out, result));
    EXPECT_EQ(0u, out.count);
    return result;
  };
  expect_transform_near(rigid, run(flat, 2), 0);
  expect_transform_near(rigid, run(flat, 9), 0);
  expect_transform_near(FittedTransform::identity(), run(spatial, 9), 0);
  expect_transform_near(FittedTransform::identity(), run(spatial, 4), 0);
}

TEST_F(TerrainMap, PointsOffTheTerrainStayWhereTheyAre) {
  build([](double, double) { return 5.0; });
  PointContainer in;
  // The first three points get x = 20, 21 and 22, beyond the terrain's edge at 10; the others run
  // from x = -2 to 4.
  for (uint32_t i = 0; i < 10; ++i) in.add(50 + i, i < 3 ? 20.0 + i : i - 5.0, 1, 0.5 * i);
  PointContainer out;
  FittedTransform result = sentinel();
  ASSERT_TRUE(map_.apply(in, 0, 10, flat_corners(), 3, out, result));
  ASSERT_EQ(10u, out.count);
  // Mode 3 drapes points without writing a fit, so the sentinel must survive.
  expect_transform_near(sentinel(), result, 0);
  for (uint32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(50 + i, out.points[i].id);
    EXPECT_EQ(in.points[i].x, out.points[i].x);
    EXPECT_DOUBLE_EQ(i < 3 ? 0.5 * i : 5 + 0.5 * i, out.points[i].z) << i;
  }
  // The range is clamped to the records there are.
  ASSERT_TRUE(map_.apply(in, 8, 500, flat_corners(), 3, out, result));
  // Records 8 and 9 remain, and they replace the ten of the call before instead of following them.
  EXPECT_EQ(2u, out.count);
  EXPECT_EQ(58u, out.points[0].id);
  // The second number is an end, not a count: 4 to 4 is empty, where a count of 4 would give four
  // records.
  ASSERT_TRUE(map_.apply(in, 4, 4, flat_corners(), 3, out, result));
  EXPECT_EQ(0u, out.count);
}

TEST(TerrainMapWithoutTerrain, PointsStayAndTheMissingTerrainIsReported) {
  TerrainMapTransform map;
  testing::internal::CaptureStderr();
  const P p = map.drape(P(1, 2, 3));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(P(1, 2, 3), p);
  EXPECT_NE(std::string::npos, err.find("ruby_plugin/TerrainMap:147  ASSERT failed terrain()")) << err;
}
