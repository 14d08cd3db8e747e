/*
 * Maps points through two camera sets and checks the positions, the returned count and the shape
 * of the output. The scene helpers supply views whose answer is known: the input itself for
 * identical sets, or its image under the similarity that moved the second set. The point variant
 * appends one entry per input, failed or not, and returns the number of successes, so a caller has
 * to look for NaN entries to learn which points failed.
 */
#include "transport/point_reconstruction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "transport_scene.h"

namespace {

using namespace transport_scene;

TEST(PointReconstruction, IdenticalSetsReconstructEveryVisiblePointAtItsPlace) {
  const std::vector<CameraView> views = views_of(circle_set(3));
  const std::vector<ImageSize> sizes(3, ImageSize(1500.0f, 1000.0f));
  std::mt19937 rng(4);
  std::vector<Coordinate3D<double>> points = box_points(rng, 30);
  points.emplace_back(0.0, -100.0, 0.0);  // behind every camera
  // The entry already present must survive, so points[i] lands at output[i + 1] and the 31 inputs
  // bring the size to 32.
  std::vector<Coordinate3D<double>> output = {{7, 7, 7}};
  EXPECT_EQ(construct_3d_points_from_points(views, views, sizes, 2.0, points, output), 30u);
  ASSERT_EQ(output.size(), 32u);
  EXPECT_EQ(output[0], Coordinate3D<double>(7, 7, 7));
  for (size_t i = 0; i < 30; ++i) EXPECT_LT(vesk::norm(output[i + 1] - points[i]), 1e-7) << i;
  // The failed point keeps its slot, with NaN in each coordinate. NaN compares unequal even to
  // itself, hence isnan.
  EXPECT_TRUE(std::isnan(output[31].x) && std::isnan(output[31].y) && std::isnan(output[31].z));
}

TEST(PointReconstruction, OneCameraReconstructsNothing) {
  const std::vector<CameraView> views = views_of(circle_set(1));
  const std::vector<ImageSize> sizes(1, ImageSize(1500.0f, 1000.0f));
  std::vector<Coordinate3D<double>> output, a, b;
  EXPECT_EQ(construct_3d_points_from_points(views, views, sizes, 2.0, {{0, 0, 0}}, output), 0u);
  ASSERT_EQ(output.size(), 1u);
  EXPECT_TRUE(std::isnan(output[0].x));
  // For a single camera this variant appends nothing, where the call above left a NaN entry.
  construct_3d_points_from_cameras(views, views, sizes, 1.0, a, b);
  EXPECT_TRUE(a.empty());
  EXPECT_TRUE(b.empty());
}

TEST(PointReconstruction, AMovedSetCarriesItsPointsAlong) {
  const CameraSet set = circle_set(3);
  const Similarity S(2.0, 0.5, {1.0, -3.0, 2.0});
  const std::vector<CameraView> A = views_of(set), B = views_of(moved(set, S));
  const std::vector<ImageSize> sizes(3, ImageSize(1500.0f, 1000.0f));
  std::mt19937 rng(5);
  const std::vector<Coordinate3D<double>> points = box_points(rng, 10);
  std::vector<Coordinate3D<double>> output;
  EXPECT_EQ(construct_3d_points_from_points(A, B, sizes, 2.0, points, output), 10u);
  for (size_t i = 0; i < points.size(); ++i) EXPECT_LT(vesk::norm(output[i] - S(points[i])), 1e-6) << i;
}

TEST(PointReconstruction, CentralPointsOfIdenticalSetsCoincide) {
  const std::vector<CameraView> views = views_of(circle_set(3));
  const std::vector<ImageSize> sizes(3, ImageSize(1500.0f, 1000.0f));
  std::vector<Coordinate3D<double>> a, b;
  construct_3d_points_from_cameras(views, views, sizes, 1.0, a, b);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_LT(vesk::norm(a[0] - b[0]), 1e-6);
}

TEST(PointReconstruction, ListsOfOtherLengthsAreReadOnlyAsFarAsTheShortest) {
  const std::vector<CameraView> views = views_of(circle_set(3));
  // The lists hold 3, 2 and 2 entries, so two cameras count, which still suffices for a point.
  const std::vector<ImageSize> sizes(2, ImageSize(1500.0f, 1000.0f));
  std::vector<CameraView> fewer = views;
  fewer.pop_back();
  std::vector<Coordinate3D<double>> output;
  EXPECT_EQ(construct_3d_points_from_points(views, fewer, sizes, 2.0, {{0.1, 0.2, 0.3}}, output), 1u);
}

}  // namespace
