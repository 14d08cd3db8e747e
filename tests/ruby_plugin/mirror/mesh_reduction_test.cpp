/*
 * Reduces small triangle grids and checks which vertices survive, and checks that the reduction
 * settings can be stored, loaded and converted to inches. The settings tests save one record and
 * load another, so the values have to travel through the preferences. The mesh tests build a grid,
 * close it with end_create, call reduce and then read is_valid on the records, whose slots are
 * still there after a removal. The fixture resets the shared settings before each test, so that no
 * test sees the changes of another.
 */
#include <cstdlib>
#include <memory>

#include "mirror_test_support.h"
#include "scratch_folder.h"

using namespace mirror_test;

namespace {

// Each test process keeps its preferences in a folder of its own.
class MeshReduction : public testing::Test {
 protected:
  void SetUp() override {
    // The final 1 replaces a value already in the environment; without it a folder set by the
    // user's session would stay in use.
    setenv("XDG_CONFIG_HOME", folder_.path().c_str(), 1);
    ReductionParameters::current() = ReductionParameters();
  }
  ScratchFolder folder_;
};

// An n x n grid folded along x = n / 2 (a right-angled ridge), all edges
// smooth, so that only geometry keeps the ridge.
std::unique_ptr<Mesh> ridge(uint32_t n) {
  auto mesh = std::make_unique<Mesh>();
  append_triangle_grid(*mesh, n, Mesh::Edge::SMOOTH);
  for (uint32_t slot = 0; slot < mesh->vertex_count; ++slot) {
    V3& p = mesh->vertices[slot].position;
    // For n = 8 the height is 0 at x = 0, 4 at x = 4 and 0 again at x = 8, so each side climbs at
    // 45 degrees.
    p.z = double(n) / 2 - std::fabs(p.x - double(n) / 2);
  }
  EXPECT_TRUE(mesh->end_create(false));
  return mesh;
}

}  // namespace

TEST_F(MeshReduction, SettingsSurviveTheirPreferences) {
  ReductionParameters saved;
  saved.type = 1;
  saved.set_normal_difference(5.5);
  saved.position_difference_percentage = 7;
  saved.position_difference_unit = 2;
  saved.position_difference_measure = 1.25;
  saved.save();
  ReductionParameters loaded;
  loaded.load();
  EXPECT_EQ(1u, loaded.type);
  EXPECT_EQ(5.5, loaded.normal_difference);
  // Not assigned above: set_normal_difference keeps this angle at twice its argument, so 5.5 gives
  // 11.
  EXPECT_EQ(11.0, loaded.face_rotation_angle);
  EXPECT_EQ(7.0, loaded.position_difference_percentage);
  EXPECT_EQ(2u, loaded.position_difference_unit);
  EXPECT_EQ(1.25, loaded.position_difference_measure);
}

TEST_F(MeshReduction, AbsentPreferencesGiveTheDefaults) {
  ReductionParameters loaded;
  // Differs from the default, so the test fails if load leaves a field untouched when its
  // preference is absent.
  loaded.type = 9;
  loaded.load();
  EXPECT_EQ(0u, loaded.type);
  EXPECT_EQ(3.08, loaded.normal_difference);
  EXPECT_EQ(6.16, loaded.face_rotation_angle);
  EXPECT_EQ(3.0, loaded.position_difference_percentage);
  EXPECT_EQ(0u, loaded.position_difference_unit);
  EXPECT_EQ(0.25, loaded.position_difference_measure);
}

TEST_F(MeshReduction, AbsoluteLimitsAreConvertedToInches) {
  struct Case {
    uint32_t unit;
    double measure, inches;
  };
  // One foot is 12 inches, 25.4 millimetres or 0.0254 metres make one inch, and unit 4 is inches
  // already. Unit 7 lies past the six entries the dialog offers and is measured as millimetres.
  for (const Case& c : {Case{5, 1, 12}, Case{7, 25.4, 1}, Case{4, 2, 2}, Case{2, 0.0254, 1}}) {
    ReductionParameters p;
    p.position_difference_unit = c.unit;
    p.position_difference_measure = c.measure;
    EXPECT_DOUBLE_EQ(c.inches, p.measure_in_inches());
  }
}

TEST_F(MeshReduction, APlaneThinsOutWhileItsBorderAndRidgeStay) {
  auto mesh = ridge(8);
  const uint32_t before = mesh->vertex_count;
  const std::string out = stdout_of([&] { mesh->reduce(); });
  EXPECT_EQ(0u, out.find("iteration = 1 count = ")) << out;
  uint32_t kept = 0;
  for (uint32_t slot = 0; slot < mesh->vertex_count; ++slot) {
    const Mesh::Vertex& v = mesh->vertices[slot];
    const V3& p = v.position;
    const bool border = p.x == 0 || p.y == 0 || p.x == 8 || p.y == 8;
    const bool on_ridge = p.x == 4;
    if (border || on_ridge) {
      EXPECT_TRUE(v.is_valid()) << "slot " << slot;
    }
    kept += v.is_valid();
  }
  // Of the 9 x 9 vertices 32 lie on the border and 7 more on the ridge, which leaves 42 free to
  // go; more than 20 of them must.
  EXPECT_LT(kept, before - 20) << "interior vertices of the two flat sides go";
  EXPECT_TRUE(stdout_of([&] { EXPECT_TRUE(mesh->verify_mesh(0)); }).find("PASS") != std::string::npos);
  // No triangle folds over: every one still faces up its own side.
  mesh->build_triangle_normals();
  for (const auto& t : mesh->triangles) {
    if (t.is_valid()) {
      // Both sides slope at 45 degrees, so a proper normal has a z of about 0.71, while a folded
      // triangle would have a negative one.
      EXPECT_GT(t.normal.z, 0.5);
    }
  }
}

// Vertex 12 is row 2, column 2 of the 5 x 5 vertices, on flat ground away from the border, so
// neither an outline nor a fold holds it in place.
TEST_F(MeshReduction, FixedVerticesAndHardOrCurveEdgesStay) {
  struct Case {
    const char* name;
    void (*mark)(Mesh&);
  };
  const Case cases[] = {
      {"fixed", [](Mesh& m) { m.vertices[12].flags |= Mesh::Vertex::FIXED; }},
      {"hard edges", [](Mesh& m) { for (auto& e : m.edges) if (e.start() == 12 || e.end() == 12) e.flags = 0; }},
      {"curve edge", [](Mesh& m) { m.edges[*m.vertices[12].edge_refs.begin()].curve_id = 3; }},
      {"material boundary", [](Mesh& m) { m.triangles[*m.vertices[12].triangle_refs.begin()].material_name[0] = "Red"; }},
  };
  for (const Case& c : cases) {
    auto mesh = std::make_unique<Mesh>();
    append_triangle_grid(*mesh, 4, Mesh::Edge::SMOOTH);
    ASSERT_TRUE(mesh->end_create(false));
    ASSERT_EQ(V3(2, 2, 0), mesh->vertices[12].position);
    // The marks go on after end_create because some of them follow edge_refs and triangle_refs,
    // which must not be empty by then.
    c.mark(*mesh);
    EXPECT_FALSE(mesh->can_reduce_vertex_over_surface(12)) << c.name;
    stdout_of([&] { mesh->reduce(); });
    EXPECT_TRUE(mesh->vertices[12].is_valid()) << c.name;
  }
}

TEST_F(MeshReduction, AnEmptyMirrorWritesOneRound) {
  Mesh mesh;
  ASSERT_TRUE(mesh.end_create(false));
  EXPECT_EQ("iteration = 1 count = 0\n", stdout_of([&] { mesh.reduce(); }));
}

TEST_F(MeshReduction, TheShuffleDrawsEachPlaceFromTheSharedSequence) {
  std::vector<Mesh::Vertex> records(5);
  std::vector<ReductionVertexReference> list;
  for (auto& r : records) list.push_back({&r});
  std::vector<ReductionVertexReference> single = {list[0]};
  // A list of one has nothing to swap with and must come back as it was.
  shuffle_vertex_references(single);
  EXPECT_EQ(&records[0], single[0].vertex);
  shuffle_vertex_references(list);
  std::set<const Mesh::Vertex*> seen;
  for (const auto& r : list) seen.insert(r.vertex);
  EXPECT_EQ(5u, seen.size()) << "a permutation";
}
