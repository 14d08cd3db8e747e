/*
 * Checks that the verify functions accept sound meshes and name the rule that a damaged one
 * breaks. The checks go through run, which returns the answer together with the text written to
 * both output streams: progress and labels on standard output, the failed expression on standard
 * error. Damage is done after end_create, straight on the records, so the remaining records still
 * describe the intact mesh and disagree with it.
 */
#include <memory>

#include "assertion_reports.h"

#include "mirror_test_support.h"

using namespace mirror_test;

namespace {

struct Outcome {
  bool passed;
  std::string out;
  std::string err;
};

// Google Test allows one capture per stream at a time, so a check passed in here must not capture
// output itself.
template <typename Check>
Outcome run(Check&& check) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const bool passed = check();
  Outcome o{passed, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
  return o;
}

// One four-sided face, which end_create splits into triangles 0 and 1.
std::unique_ptr<Mesh> built_square() {
  auto mesh = std::make_unique<Mesh>();
  append_polygons(*mesh, {V3(0, 0, 0), V3(1, 0, 0), V3(1, 1, 0), V3(0, 1, 0)}, {{0, 1, 2, 3}});
  EXPECT_TRUE(mesh->end_create(false));
  return mesh;
}

}  // namespace

TEST(MeshVerification, AnEmptyCreatedMirrorPasses) {
  Mesh mesh;
  ASSERT_TRUE(mesh.end_create(false));
  const Outcome o = run([&] { return mesh.verify_mesh(12); });
  EXPECT_TRUE(o.passed);
  EXPECT_EQ("VERFYING MESH BEGIN 12\nVERFYING MESH PASS 12\n", o.out);
  EXPECT_EQ("", o.err);
}

// The expected expression is the source text of the failed condition, so rewording a check in the
// mesh code means changing it here too.
TEST(MeshVerification, BrokenRulesAreReportedWithTheirExpression) {
  struct Case {
    const char* name;
    void (*damage)(Mesh&);
    bool (*check)(const Mesh&);
    const char* expression;
    const char* label;
  };
  // Swapping the first two edges puts the side between corners 1 and 2 first, which does not touch
  // corner 0. Index 4 needs no damage, as the square's vertices are 0 to 3. In the last case
  // vertex 0 still refers to edge 0 after that edge was moved to 3-2.
  const Case cases[] = {
      {"an invalid triangle checked strictly", [](Mesh& m) { m.triangles[0].valid = false; },
       [](const Mesh& m) { return m.verify_triangle(0, false, 5, 6); }, "t.is_valid()",
       " id1= 5 id2= 6 "},
      {"edges out of order", [](Mesh& m) { std::swap(m.triangles[0].edges[0], m.triangles[0].edges[1]); },
       [](const Mesh& m) { return m.verify_triangle(0, true, 1, 2); },
       "t.vertices[0] == edges[t.edges[0]].start() || t.vertices[0] == edges[t.edges[0]].end()",
       " id1= 1 id2= 2 "},
      {"a missing back reference", [](Mesh& m) { m.edges[0].triangle_refs.clear(); },
       [](const Mesh& m) { return m.verify_mesh(9); }, "in_ref", " id= 9"},
      {"a vertex past the count", [](Mesh&) {}, [](const Mesh& m) { return m.verify_vertex(4, true, 3, 4); },
       "vi < vertices.size()", " id1= 3 id2= 4 "},
      {"an edge naming itself wrongly", [](Mesh& m) { m.edges[1].entity_id_ = 7; },
       [](const Mesh& m) { return m.verify_edge(1, true, 0, 0); }, "ei == e.entity_id()",
       " id1= 0 id2= 0 "},
      {"an edge not ending at its vertex",
       [](Mesh& m) { m.edges[0].start_index = 3; m.edges[0].end_index = 2; },
       [](const Mesh& m) { return m.verify_vertex(0, false, 1, 1); }, "ed.start() == vi || ed.end() == vi",
       " id1= 1 id2= 1 vi= 0 ed.start()= 3 ed.end()= 2 "},
  };
  for (const Case& c : cases) {
    auto mesh = built_square();
    c.damage(*mesh);
    const Outcome o = run([&] { return c.check(*mesh); });
    EXPECT_FALSE(o.passed) << c.name;
    // Under the mirror's source name, at the check's line.
    EXPECT_TRUE(assertion_reports::reports_exactly(o.err, "ruby_plugin/SkMesh", {{0, c.expression}}))
        << c.name << ": " << o.err;
    EXPECT_NE(std::string::npos, o.out.find(c.label)) << c.name << ": " << o.out;
    EXPECT_EQ(std::string::npos, o.out.find("PASS")) << c.name;
  }
}

// Deleted triangles stay in the array as invalid records, so verify_mesh has to accept them,
// unlike verify_triangle with false as its second argument.
TEST(MeshVerification, AnInvalidTrianglePassesTheWholeMeshCheck) {
  auto mesh = built_square();
  mesh->triangles[1].valid = false;
  const Outcome o = run([&] { return mesh->verify_mesh(1); });
  EXPECT_TRUE(o.passed) << o.err;
  // The deep look checks the triangle's records as well and still passes.
  EXPECT_TRUE(run([&] { return mesh->verify_triangle(0, false, 0, -1); }).passed);
}
