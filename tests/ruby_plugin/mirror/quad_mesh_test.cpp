/*
 * Builds meshes from four sampled sides and checks the vertices, the triangles and the helper
 * steps in between. The sides go round the square, each starting where the previous one ends, and
 * a fit through the samples places the inner vertices. Segments drawn between opposite sides cross
 * at those inner points, which is why the segment and line functions are tested on their own as
 * well. When a side cannot be fitted, the build answers false and the earlier mesh has to remain
 * as it was.
 */
#include <memory>

#include "bezier/bezier3d.h"
#include "mirror/quad_mesh.h"
#include "mirror_test_support.h"

using namespace mirror_test;

namespace {

using Side = std::vector<V3>;

// The unit square's sides with n samples each, counterclockwise from (0, 0).
std::vector<Side> square_sides(int n, double bulge = 0) {
  const V3 corners[4] = {V3(0, 0, 0), V3(1, 0, 0), V3(1, 1, 0), V3(0, 1, 0)};
  std::vector<Side> sides(4);
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < n; ++i) {
      // Runs from 0 to 1 inclusive, so neighbouring sides both contain their common corner. n must
      // be at least 2, or the division gives no number.
      const double t = double(i) / (n - 1);
      V3 p = corners[k] + t * (corners[(k + 1) % 4] - corners[k]);
      // Zero at both ends, so the raised sides still meet at the corners; the peak is a quarter of
      // bulge, for example 0.1 for 0.4.
      p.z = bulge * t * (1 - t);
      sides[k].push_back(p);
    }
  }
  return sides;
}

}  // namespace

TEST(QuadMesh, ThreeSamplesASideGiveNineVerticesAndEightTriangles) {
  auto mesh = std::make_unique<Mesh>();
  const auto sides = square_sides(3);
  ASSERT_TRUE(mesh->create_quad_mesh_tesel(sides[0], sides[1], sides[2], sides[3]));
  EXPECT_TRUE(mesh->is_created());
  // Four sides of 3 samples share 4 corners, which leaves 8 boundary vertices, plus one crossing
  // in the middle. The boundary comes first, so the crossing is slot 8.
  EXPECT_EQ(9u, mesh->vertex_count);
  EXPECT_EQ(8u, valid_triangles(*mesh));
  const V3 centre = mesh->vertices[8].position;
  EXPECT_NEAR(0.5, centre.x, 1e-9);
  EXPECT_NEAR(0.5, centre.y, 1e-9);
  EXPECT_NEAR(0.0, centre.z, 1e-9);
  double area = 0;
  // The area is signed, so a triangle wound the wrong way would pull the sum below 1.
  for (const auto& t : mesh->triangles) area += signed_area_z(*mesh, t);
  EXPECT_NEAR(1.0, area, 1e-9);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(mesh->verify_mesh(0));
  testing::internal::GetCapturedStdout();
}

TEST(QuadMesh, InnerVerticesLieOnThePatch) {
  auto mesh = std::make_unique<Mesh>();
  const auto sides = square_sides(6, 0.4);
  ASSERT_TRUE(mesh->create_quad_mesh_tesel(sides[0], sides[1], sides[2], sides[3]));
  // 20 boundary samples and 4 x 4 crossings.
  EXPECT_EQ(36u, mesh->vertex_count);
  for (uint32_t slot = 20; slot < mesh->vertex_count; ++slot) {
    const V3& p = mesh->vertices[slot].position;
    EXPECT_GT(p.z, 0.0) << "inside the raised border";
    EXPECT_GT(p.x, 0.0);
    EXPECT_LT(p.x, 1.0);
  }
}

TEST(QuadMesh, LongSidesMeetTheFitsSampleLimit) {
  auto mesh = std::make_unique<Mesh>();
  auto sides = square_sides(3);
  ASSERT_TRUE(mesh->create_quad_mesh_tesel(square_sides(17)[0], sides[1], sides[2], sides[3]));
  uint32_t on_first_side = 0;
  // The first side lies on y = 0 and its neighbours touch that line just at the shared corners, so
  // the count equals its 17 samples.
  for (uint32_t slot = 0; slot < mesh->vertex_count; ++slot) on_first_side += mesh->vertices[slot].position.y == 0;
  EXPECT_EQ(17u, on_first_side);
  const uint32_t built = mesh->vertex_count;
  // Twenty points are cut to eighteen, one more than a fit takes.
  EXPECT_FALSE(mesh->create_quad_mesh_tesel(square_sides(20)[0], sides[1], sides[2], sides[3]));
  // The reason for the failure is left in a flag on Bezier3D, not on the mesh.
  EXPECT_TRUE(Bezier3D::sample_limit_exceeded);
  EXPECT_EQ(built, mesh->vertex_count) << "the mesh is left as it was";
  EXPECT_TRUE(mesh->is_created());
}

TEST(QuadMesh, ASideThatCannotBeFittedLeavesTheMeshAlone) {
  auto mesh = std::make_unique<Mesh>();
  append_triangle_grid(*mesh, 1);
  ASSERT_TRUE(mesh->end_create(false));
  auto sides = square_sides(3);
  // A side of one point gives the fit nothing to run through. The grid built above must survive,
  // so the failure has to come before any old record is dropped.
  EXPECT_FALSE(mesh->create_quad_mesh_tesel(sides[0], Side{V3(1, 0, 0)}, sides[2], sides[3]));
  EXPECT_EQ(2u, mesh->triangles.size());
  EXPECT_EQ(4u, mesh->vertex_count);
}

TEST(QuadMesh, SegmentsMatchTheShorterSideFromBothEnds) {
  std::vector<double> five = {0, 0.25, 0.5, 0.75, 1};
  std::vector<double> nine;
  for (int i = 0; i < 9; ++i) nine.push_back(i / 8.0);
  std::vector<bool> used_a, used_b;
  std::vector<LineSegmentInternal> segments;
  // The ends of the lists are corners and get no segment. Of the short side's inner positions, 1
  // is counted from the start and pairs with 1; 2 and 3 are counted from the end, so 2, two places
  // before the last, pairs with 8 - 2 = 6. With true, the samples go into x and the two constants
  // into y.
  build_quad_segments(true, five, used_a, nine, used_b, segments, 0.0, 1.0);
  ASSERT_EQ(3u, segments.size());
  // Positions 1-1, 2-6, 3-7 of the short and the (mirrored) long list.
  const double expected[3][2] = {{0.25, 1.0 / 8}, {0.5, 6.0 / 8}, {0.75, 7.0 / 8}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(expected[i][0], segments[i].p0.x);
    EXPECT_EQ(0.0, segments[i].p0.y);
    EXPECT_DOUBLE_EQ(expected[i][1], segments[i].p1.x);
    EXPECT_EQ(1.0, segments[i].p1.y);
  }
  // Positions 2 to 5 of the long side found no partner and stay unused.
  EXPECT_EQ((std::vector<bool>{true, true, false, false, false, false, true, true, true}), used_b);
  EXPECT_EQ((std::vector<bool>{true, true, true, true, true}), used_a);
}

// A side with two samples has no inner position, so the average of 0 and 1 stands in for one. It
// gets three segments, as many as the other side has inner positions. With false, the samples go
// into y and the constants into x.
TEST(QuadMesh, ATwoSampleSideIsJoinedFromItsMiddle) {
  std::vector<double> two = {0, 1};
  std::vector<double> five = {0, 0.25, 0.5, 0.75, 1};
  std::vector<bool> used_a, used_b;
  std::vector<LineSegmentInternal> segments;
  const std::string out = stdout_of([&] { build_quad_segments(false, two, used_a, five, used_b, segments, 1.0, 0.0); });
  EXPECT_EQ(1u, count_of(out, " pavg= 0.5\n"));
  EXPECT_EQ(3u, count_of(out, " ls.p0= "));
  ASSERT_EQ(3u, segments.size());
  for (const auto& s : segments) {
    EXPECT_EQ(1.0, s.p0.x);
    EXPECT_EQ(0.5, s.p0.y);
    EXPECT_EQ(0.0, s.p1.x);
  }
}

TEST(QuadMesh, ParallelSegmentsDoNotCross) {
  const auto l1 = get_normalized_line_equation({0, 0}, {1, 0});
  const auto l2 = get_normalized_line_equation({0, 1}, {1, 1});
  const auto x = get_intersection(l1, l2);
  // Parallel lines are not reported by a return code: at least one coordinate is not finite, so a
  // caller has to test both.
  EXPECT_FALSE(std::isfinite(x.x) && std::isfinite(x.y));
  const auto l3 = get_normalized_line_equation({0.5, 0}, {0.5, 1});
  const auto y = get_intersection(l1, l3);
  EXPECT_NEAR(0.5, y.x, 1e-12);
  EXPECT_NEAR(0.0, y.y, 1e-12);
}

TEST(QuadMesh, TheGridVariantPlacesTheSameVerticesInRowsAndColumns) {
  auto mesh = std::make_unique<Mesh>();
  const auto sides = square_sides(3);
  ASSERT_TRUE(mesh->create_quad_mesh_grid(sides[0], sides[1], sides[2], sides[3]));
  EXPECT_EQ(9u, mesh->vertex_count);
  EXPECT_EQ(8u, valid_triangles(*mesh));
  // Eight equal triangles share the unit square, so each has an area of 1/8.
  for (const auto& t : mesh->triangles) EXPECT_NEAR(0.125, signed_area_z(*mesh, t), 1e-9);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(mesh->verify_mesh(0));
  testing::internal::GetCapturedStdout();

  // Five samples a side: a 5 x 5 grid of 32 triangles.
  const auto five = square_sides(5, 0.3);
  ASSERT_TRUE(mesh->create_quad_mesh_grid(five[0], five[1], five[2], five[3]));
  // The second build replaces the first; if it added to it, there would be 34 vertices.
  EXPECT_EQ(25u, mesh->vertex_count);
  EXPECT_EQ(32u, valid_triangles(*mesh));
}
