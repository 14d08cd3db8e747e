// The terrain field: its grid, vertical look-ups, tolerance, and what it
// does with a mirror that changed or a plan of extreme proportions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>

#include "moulder/terrain_field.h"
#include "moulder_test_support.h"

using namespace moulder_test;

namespace {

// The height is linear in x and y, so interpolation inside a triangle reproduces it exactly. The
// unequal slopes reveal swapped axes.
double tilted(double x, double y) { return 0.1 * x + 0.2 * y + 1; }

template <typename Body>
std::string stderr_of(Body&& body) {
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(TerrainField, TwoTrianglesOverTenByTenMakeAThreeByThreeGrid) {
  auto mesh = square_terrain(0, 0, 10, tilted);
  TerrainField field;
  bool built = false;
  const std::string out = mirror_test::stdout_of([&] { built = field.create(*mesh); });
  EXPECT_TRUE(built);
  EXPECT_EQ(3, field.field().columns());
  EXPECT_EQ(3, field.field().rows());
  // The divisor n is twice the square root of the triangle count, 2.828 for two triangles. The
  // cell side is the square root of the plan area over n, 10 / 2.828 = 3.54, so a side of 10 needs
  // three cells.
  EXPECT_DOUBLE_EQ(10 / (2 * std::sqrt(2.0)), field.field().cell_width());
  EXPECT_NE(std::string::npos, out.find(" triangles.size()= 2 bound.width() * bound.height()= 100\n n= 2.82843"))
      << out;
  EXPECT_NE(std::string::npos, out.find(" field.width()= 3 field.height()= 3\n")) << out;
  // Every point of the square, edges and corners included, lies on the
  // tilted plane.
  for (int i = 0; i <= 40; ++i) {
    for (int j = 0; j <= 40; ++j) {
      // The query starts at z = -50, well below the surface: only its x and y decide the hit.
      const P p(i * 0.25, j * 0.25, -50);
      P q;
      ASSERT_TRUE(field.intersect(p, q)) << p.x << " " << p.y;
      EXPECT_NEAR(p.x, q.x, 1e-12);
      EXPECT_NEAR(p.y, q.y, 1e-12);
      EXPECT_NEAR(tilted(p.x, p.y), q.z, 1e-12);
    }
  }
}

TEST(TerrainField, TrianglesAcceptOnlyWithinTheirTolerance) {
  // One right triangle with legs of 10 along x and y.
  auto mesh = terrain({P(0, 0, 0), P(10, 0, 0), P(0, 10, 4)}, {{0, 1, 2}});
  TerrainField field;
  mirror_test::stdout_of([&] { field.create(*mesh); });
  // Points slightly outside an edge are accepted and farther ones refused. (5.02, 5.02) lies about
  // 0.03 beyond the sloping edge and (5.2, 5.2) about 0.28. The height comes from the triangle's
  // plane, z = 0.4 * y, which is extended past the edge.
  struct Case {
    P point;
    bool found;
  } cases[] = {{P(-0.05, 5, 0), true},  {P(5, -0.05, 0), true},  {P(5.02, 5.02, 0), true},
               {P(-0.2, 5, 0), false},  {P(5, -0.2, 0), false},  {P(5.2, 5.2, 0), false},
               {P(-30, 5, 0), false},   {P(5, 30, 0), false}};
  for (const Case& c : cases) {
    P q;
    EXPECT_EQ(c.found, field.intersect(c.point, q)) << c.point.x << " " << c.point.y;
    if (c.found) {
      EXPECT_NEAR(0.4 * c.point.y, q.z, 1e-12);
    }
  }
}

TEST(TerrainField, LaterEntriesOfACellComeFirst) {
  PointField<double, uint32_t, 100> grid;
  // Ten by ten unit cells from the origin, so a coordinate truncates directly to its cell index.
  ASSERT_TRUE(grid.reset(0, 0, 1, 1, 10, 10));
  using V2 = vesk::Coordinate2D<double>;
  ASSERT_TRUE(grid.insert_triangle(V2(2, 2), V2(3, 2), V2(2, 3), 7));
  // The extent 2.5 to 3.5 also falls in cells 2 and 3, so both triangles are listed in the same
  // cells once grown.
  ASSERT_TRUE(grid.insert_triangle(V2(2.5, 2.5), V2(3.5, 2.5), V2(2.5, 3.5), 8));
  std::vector<uint32_t> seen;
  // The visitor returns false to go on to the next entry; the comma expression records the value
  // first.
  grid.find_in_cell(2, 2, [&](uint32_t v) { return seen.push_back(v), false; });
  EXPECT_EQ((std::vector<uint32_t>{8, 7}), seen);
  // Grown by one cell: columns and rows 1 to 4 for the first triangle.
  seen.clear();
  grid.find_in_cell(1, 1, [&](uint32_t v) { return seen.push_back(v), false; });
  EXPECT_EQ((std::vector<uint32_t>{8, 7}), seen);
  seen.clear();
  grid.find_in_cell(0, 0, [&](uint32_t v) { return seen.push_back(v), false; });
  EXPECT_TRUE(seen.empty());
  int column = 0, row = 0;
  EXPECT_TRUE(grid.cell_of(V2(-0.5, 9.9), column, row)) << "truncation toward zero";
  EXPECT_EQ(0, column);
  // Truncation takes -0.5 to cell 0, but -1 stays outside. At the upper end 10 is already past the
  // last cell, 9.
  EXPECT_FALSE(grid.cell_of(V2(-1, 5), column, row));
  EXPECT_FALSE(grid.cell_of(V2(5, 10), column, row));
  // NaN has to be refused before it is converted to an integer, which would be undefined.
  EXPECT_FALSE(grid.cell_of(V2(std::nan(""), 5), column, row));
}

TEST(TerrainField, CellSizeForFlatAndCrowdedPlans) {
  // All vertices in one vertical plane: no plan area, unit cells.
  auto wall = terrain({P(0, 0, 0), P(0, 10, 0), P(0, 10, 5)}, {{0, 1, 2}});
  TerrainField field;
  bool built = false;
  const std::string out = mirror_test::stdout_of([&] { built = field.create(*wall); });
  EXPECT_TRUE(built) << out;
  EXPECT_EQ(1.0, field.field().cell_width());
  // Ten units of height in unit cells reach index 10, hence eleven rows.
  EXPECT_EQ(11, field.field().rows());

  // More than 250,000 small triangles: n stops at 1000.
  KorvuSkMesh crowded;
  crowded.vertices[0].position = P(0, 0, 0);
  crowded.vertices[1].position = P(0.01, 0, 0);
  crowded.vertices[2].position = P(0, 0.01, 0);
  // No triangle uses this vertex, but it stretches the bounds to 100 by 100.
  crowded.vertices[3].position = P(100, 100, 0);
  // This mesh is filled by hand without end_create, so the count has to be set to make the four
  // vertices visible.
  crowded.vertex_count = 4;
  KorvuSkMesh::Triangle t;
  t.vertices[0] = 0;
  t.vertices[1] = 1;
  t.vertices[2] = 2;
  crowded.triangles.resize(250001, t);
  const std::string crowded_out = mirror_test::stdout_of([&] { built = field.create(crowded); });
  EXPECT_TRUE(built) << crowded_out;
  // Twice the square root of 250001 is just above 1000, so the limit applies and the cell side is
  // 100 / 1000 = 0.1.
  EXPECT_NE(std::string::npos, crowded_out.find(" n= 1000 ")) << crowded_out;
  EXPECT_DOUBLE_EQ(0.1, field.field().cell_width());
  P q;
  EXPECT_TRUE(field.intersect(P(0.001, 0.001, 0), q));

  // Triangles that each cover the whole plan would list every one of them
  // in every cell: past the entry bound the field refuses instead.
  crowded.triangles.resize(60);
  crowded.vertices[1].position = P(100, 0, 0);
  crowded.vertices[2].position = P(0, 100, 0);
  for (auto& t : crowded.triangles) t = crowded.triangles[0];
  // With 5000 triangles the cell side would be about 0.71, giving some 142 by 142 cells. Listing
  // every triangle in each would take about 100 million entries.
  crowded.triangles.resize(5000, crowded.triangles[0]);
  mirror_test::stdout_of([&] { built = field.create(crowded); });
  EXPECT_FALSE(built);
  // A refused build leaves no partly filled lists behind.
  EXPECT_EQ(0u, field.field().entry_count());
}

TEST(TerrainField, AnElongatedPlanKeepsTheGridBounded) {
  auto strip = square_terrain(0, 0, 1, [](double, double) { return 0.0; });
  // The plan becomes 1e12 by 1e-6 with an area of 1e6. The usual rule would give cells of about
  // 354 and therefore billions of columns, so the cell side has to grow.
  for (auto& v : strip->vertices) {
    v.position.x *= 1e12;
    v.position.y *= 1e-6;
  }
  TerrainField field;
  bool built = false;
  mirror_test::stdout_of([&] { built = field.create(*strip); });
  EXPECT_TRUE(built);
  // The product is taken in double so that the check itself cannot overflow an int.
  EXPECT_LE(double(field.field().columns()) * field.field().rows(), 4e6);
  P q;
  EXPECT_TRUE(field.intersect(P(5e11, 0.5e-6, 0), q));
  EXPECT_FALSE(field.intersect(P(2e12, 0.5e-6, 0), q));
}

TEST(TerrainField, NonFiniteBoundsAnswerFailure) {
  auto mesh = square_terrain(0, 0, 10, tilted);
  mesh->vertices[1].position.x = INFINITY;
  TerrainField field;
  // Starting from true makes sure the failure comes from create and not from the initial value.
  bool built = true;
  mirror_test::stdout_of([&] { built = field.create(*mesh); });
  EXPECT_FALSE(built);
  P q;
  EXPECT_FALSE(field.intersect(P(1, 1, 0), q));
}

TEST(TerrainField, WithoutTrianglesTheGridStandsButCreateFails) {
  KorvuSkMesh empty;
  TerrainField field;
  bool built = true;
  mirror_test::stdout_of([&] { built = field.create(empty); });
  EXPECT_FALSE(built);
  // An empty mesh still gets the unit cell used when there is no plan area, and a look-up finds
  // nothing.
  EXPECT_EQ(1.0, field.field().cell_width());
  P q;
  EXPECT_FALSE(field.intersect(P(0, 0, 0), q));
}

TEST(TerrainField, AClearedFieldReportsAndFindsNothing) {
  auto mesh = square_terrain(0, 0, 10, tilted);
  TerrainField field;
  mirror_test::stdout_of([&] { field.create(*mesh); });
  field.clear();
  EXPECT_EQ(nullptr, field.mesh());
  P q;
  bool found = true;
  // Without a mesh the look-up reports a failed assertion on stderr and answers false.
  const std::string err = stderr_of([&] { found = field.intersect(P(5, 5, 0), q); });
  EXPECT_FALSE(found);
  EXPECT_NE(std::string::npos, err.find("ruby_plugin/TerrainMap:96  ASSERT failed mesh()")) << err;
}

TEST(TerrainField, EntriesOfAChangedMirrorAreSkipped) {
  auto mesh = square_terrain(0, 0, 10, tilted);
  TerrainField field;
  mirror_test::stdout_of([&] { field.create(*mesh); });
  P q;
  // Triangles gone since create: their entries name nothing, and saying so
  // is no fault of the caller's.
  mesh->triangles.clear();
  std::string err = stderr_of([&] { EXPECT_FALSE(field.intersect(P(5, 5, 0), q)); });
  EXPECT_EQ("", err);
  // Vertex slots gone: the triangles name vertices past the count.
  auto other = square_terrain(0, 0, 10, tilted);
  mirror_test::stdout_of([&] { field.create(*other); });
  // The triangles are still there, but corners 1 to 3 are now past the count and must not be read.
  other->vertex_count = 1;
  EXPECT_FALSE(field.intersect(P(5, 5, 0), q));
}

// The mirror is edited after create, and a listed triangle answers only if its corners still lie
// where create read them. Order and numbering of the corners do not matter, but a shift of 1e-9
// does. Vertex 2 belongs to both triangles, so raising it loses both answers, while vertex 1
// belongs to triangle 0 alone.
TEST(TerrainField, OnlyTrianglesAsCreateReadThemAnswer) {
  // Triangle 0 lies below the square's diagonal from (0, 0) to (10, 10),
  // triangle 1 above it; vertex 1 is (10, 0), vertex 2 is (10, 10).
  struct Case {
    const char* edit;
    std::function<void(KorvuSkMesh&)> change;
    bool below, above;  // whether (7, 2) and (2, 7) still find their triangle
  } cases[] = {
      {"nothing", [](KorvuSkMesh&) {}, true, true},
      {"winding reversed", [](KorvuSkMesh& m) { std::swap(m.triangles[0].vertices[1], m.triangles[0].vertices[2]); },
       true, true},
      {"a corner renumbered to a slot at the same place",
       [](KorvuSkMesh& m) {
         // The copy goes into the first slot past the count, and the next line both refers to that
         // slot and raises the count to include it.
         m.vertices[m.vertex_count] = m.vertices[1];
         m.triangles[0].vertices[1] = m.vertex_count++;
       },
       true, true},
      {"deleted", [](KorvuSkMesh& m) { m.triangles[1].valid = false; }, true, false},
      {"a shared corner raised", [](KorvuSkMesh& m) { m.vertices[2].position.z += 1; }, false, false},
      {"a corner nudged in plan", [](KorvuSkMesh& m) { m.vertices[1].position.x += 1e-9; }, false, true},
      // Each index now names the other triangle: neither is the one listed.
      {"triangles swapped", [](KorvuSkMesh& m) { std::swap(m.triangles[0], m.triangles[1]); }, false, false},
  };
  for (const Case& c : cases) {
    auto mesh = square_terrain(0, 0, 10, tilted);
    TerrainField field;
    mirror_test::stdout_of([&] { field.create(*mesh); });
    c.change(*mesh);
    const P below(7, 2, 0), above(2, 7, 0);
    P q_below, q_above;
    bool found_below = false, found_above = false;
    const std::string err = stderr_of([&] {
      found_below = field.intersect(below, q_below);
      found_above = field.intersect(above, q_above);
    });
    // A stale entry is skipped silently; none of these edits is reported as an error.
    EXPECT_EQ("", err) << c.edit;
    EXPECT_EQ(c.below, found_below) << c.edit;
    EXPECT_EQ(c.above, found_above) << c.edit;
    // The edits that keep a triangle findable do not move its plane, so the original height still
    // holds.
    if (found_below) {
      EXPECT_NEAR(tilted(7, 2), q_below.z, 1e-12) << c.edit;
    }
    if (found_above) {
      EXPECT_NEAR(tilted(2, 7), q_above.z, 1e-12) << c.edit;
    }
  }
}
