// The edge graph: edges, wings, orientation marks of every node's fan,
// boundary nodes and creases.
#include <cmath>

#include "optimiser_test_support.h"

namespace {

using namespace optimiser_test;

// Small hand-made networks are turned into an edge graph, which is then read back through
// edge_between, the faces' edge slots and the marks kept at the nodes. Nodes go in first, then the
// faces naming them, and build_edges derives the edges from the faces; modify_edge does that step
// itself when no edges exist yet. An edge is looked up by a key made of its two node ids, so the
// lookups here depend on that key ignoring the order of the ids.
TEST(EdgeGraph, TwoFacesGiveFiveEdgesTheSharedOneWithTwoWingsAndFixBoundaryNodes) {
  ProjectedCurveOptimization o;
  add_network(o, {{1, {0, 0, 0}}, {2, {1, 0, 0}}, {3, {1, 1, 0}}, {4, {0, 1, 0}}}, {{1, 1, 2, 3}, {2, 1, 3, 4}});
  o.build_edges();
  ASSERT_EQ(o.edges.size(), 5u);
  // Faces 1-2-3 and 1-3-4 have only the diagonal 1-3 in common. Its wings are the remaining
  // corners, in face order: 2 from the first face, then 4 from the second.
  const PointerEdge3D* shared = edge_between(o, 1, 3);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->ends[0], o.find_node(1));
  EXPECT_EQ(shared->ends[1], o.find_node(3));
  EXPECT_EQ(shared->wings[0], o.find_node(2));
  EXPECT_EQ(shared->wings[1], o.find_node(4));
  EXPECT_TRUE(shared->smooth);
  EXPECT_EQ(shared->angle, 0.0);
  // Edges are numbered in creation order: (1,2), (1,3), (2,3), (1,4), (3,4).
  EXPECT_EQ(shared->index, 1u);
  EXPECT_EQ(edge_between(o, 4, 3)->index, 4u);
  // The index 1 is the position of the second face, not its id. Its first slot holds the edge
  // between its first two corners, 1 and 3, so the edge made for the first face is reused.
  EXPECT_EQ(o.faces[1].edges[0], shared);
  for (uint32_t id = 1; id <= 4; ++id) {
    // Even the ends of the diagonal lie on outer edges, so all four nodes count as boundary.
    // Building the graph only requests the fixing; fixed itself is still false at this point.
    EXPECT_TRUE(o.find_node(id)->pending_fixed) << id;
    EXPECT_FALSE(o.find_node(id)->fixed) << id;
  }
  for (const PointerEdge3D& edge : o.edges) {
    if (&edge != shared) {
      EXPECT_FALSE(edge.interior());
    }
  }
}

TEST(EdgeGraph, TheEdgeKeyIsTheSameInEitherOrder) {
  // The smaller id fills the upper 32 bits and the larger the lower: 3 * 2^32 + 7. The last check
  // has 0 as the smaller id, so the largest 32-bit id must come through alone, without sign
  // extension or spilling into the upper half.
  EXPECT_EQ(ProjectedCurveOptimization::edge_key(7, 3), 3ull * 4294967296ull + 7);
  EXPECT_EQ(ProjectedCurveOptimization::edge_key(3, 7), ProjectedCurveOptimization::edge_key(7, 3));
  EXPECT_EQ(ProjectedCurveOptimization::edge_key(0xFFFFFFFFu, 0), 0xFFFFFFFFull);
}

// A hexagonal fan around node 1 at the origin; `flip` lists faces given in
// the opposite corner order, which must not change the orientation found.
void build_fan(ProjectedCurveOptimization& o, const std::vector<bool>& flip) {
  std::vector<NodeSpec> nodes = {{1, {0, 0, 0.2}}};
  for (int k = 0; k < 6; ++k) {
    const double a = k * M_PI / 3;
    nodes.push_back({uint32_t(k + 2), {std::cos(a), std::sin(a), 0.1 * k}});
  }
  std::vector<FaceSpec> faces;
  for (int k = 0; k < 6; ++k) {
    // The rim nodes have the ids 2 to 7, and the modulo closes the ring: at k = 5, p is 7 and q is
    // 2. All six edges at node 1 therefore lie between two faces.
    const uint32_t p = k + 2, q = (k + 1) % 6 + 2;
    faces.push_back(flip[k] ? FaceSpec{uint32_t(k + 1), 1, q, p} : FaceSpec{uint32_t(k + 1), 1, p, q});
  }
  add_network(o, nodes, faces);
}

TEST(EdgeGraph, AConsistentFanMarksEveryEdgeSoTheSignedNormalsAgree) {
  for (const std::vector<bool>& flip :
       {std::vector<bool>{false, false, false, false, false, false}, std::vector<bool>{false, true, false, true, true, false},
        std::vector<bool>{true, true, true, true, true, true}}) {
    ProjectedCurveOptimization o;
    build_fan(o, flip);
    o.build_edges();
    const LinePoint3D& centre = *o.find_node(1);
    ASSERT_EQ(centre.edges.size(), 6u);
    // The first edge met (face 1, its first edge at the node) gets 1.
    EXPECT_EQ(centre.edges.at(o.faces[0].edges[0]), 1);
    for (const auto& [edge, mark] : centre.edges) {
      ASSERT_TRUE(mark == 1 || mark == 2);
      Point3 n;
      ASSERT_TRUE(edge->normal1(n));
      // Mark 2 means that the edge's own normal points against the orientation chosen for the fan,
      // so it is negated before comparing. The reference needs no such step, because its edge
      // carries mark 1.
      if (mark == 2) n = -1.0 * n;
      // The fan is nearly flat: every signed normal points to one side of it.
      const Point3 first_side = [&] {
        Point3 m;
        o.faces[0].edges[0]->normal1(m);
        return m;
      }();
      EXPECT_GT(n * first_side, 0.5);
    }
  }
}

TEST(EdgeGraph, TwoFansMeetingAtANodeLeaveTheSecondUnmarked) {
  // Node 1 is the apex of two triangles that share nothing else.
  ProjectedCurveOptimization o;
  add_network(o,
              {{1, {0, 0, 0}}, {2, {1, 0, 0}}, {3, {1, 1, 0}}, {4, {-1, 0, 0}}, {5, {-1, -1, 0}}},
              {{1, 1, 2, 3}, {2, 1, 4, 5}});
  o.build_edges();
  const LinePoint3D& apex = *o.find_node(1);
  // Marking starts at edge 1-2 and reaches 1-3 through the face they share. No face leads on to
  // 1-4 or 1-5, so these keep 0, which stands for no orientation found.
  EXPECT_EQ(apex.edges.at(edge_between(o, 1, 2)), 1);
  EXPECT_NE(apex.edges.at(edge_between(o, 1, 3)), 0);
  EXPECT_EQ(apex.edges.at(edge_between(o, 1, 4)), 0);
  EXPECT_EQ(apex.edges.at(edge_between(o, 1, 5)), 0);
}

TEST(EdgeGraph, ModifyEdgeSetsCreasesAndBuildsTheGraphWhenNeeded) {
  ProjectedCurveOptimization o;
  add_network(o, {{1, {0, 0, 0}}, {2, {1, 0, 0}}, {3, {1, 1, 0}}, {4, {0, 1, 0}}}, {{1, 1, 2, 3}, {2, 1, 3, 4}});
  ASSERT_TRUE(o.edges.empty());
  EXPECT_TRUE(o.modify_edge(3, 1, false, 30));
  // The reference can only be taken after the first call, which creates the edges. The checks that
  // follow read through it, so they also rely on later calls changing the edge in place.
  const PointerEdge3D& edge = *edge_between(o, 1, 3);
  EXPECT_FALSE(edge.smooth);
  EXPECT_DOUBLE_EQ(edge.angle, M_PI / 6);
  // The angle is given in degrees and stored in radians. Making the edge smooth ignores the 45,
  // and a crease given as 0 also keeps the stored angle, so pi / 6 survives both calls.
  EXPECT_TRUE(o.modify_edge(1, 3, true, 45));
  EXPECT_TRUE(edge.smooth);
  EXPECT_DOUBLE_EQ(edge.angle, M_PI / 6);
  EXPECT_TRUE(o.modify_edge(1, 3, false, 0));
  EXPECT_FALSE(edge.smooth);
  EXPECT_DOUBLE_EQ(edge.angle, M_PI / 6);
  // NaN is not treated like 0: it replaces the stored angle, and the crease still qualifies.
  EXPECT_TRUE(o.modify_edge(1, 3, false, NAN));
  EXPECT_TRUE(std::isnan(edge.angle));
  EXPECT_TRUE(edge.qualifying());

  // Nodes 2 and 4 both exist but are opposite corners with no edge between them. Starting from
  // true makes the later check show that the call really returned false.
  bool found = true;
  const std::string log = streams_of([&] { found = o.modify_edge(2, 4, false, 10); });
  EXPECT_FALSE(found);
  EXPECT_EQ(log, "Error: Edge not found\n");
}

TEST(EdgeGraph, BoundaryNodesStayFreeWhenFixingIsOff) {
  ProjectedCurveOptimization o;
  // The flag is assigned directly, before the graph is built, because build_edges is where
  // boundary nodes get their mark. The setter would also drop the faces when the value changes.
  o.optimize_nodes_fix_boundary_vertices = false;
  add_network(o, {{1, {0, 0, 0}}, {2, {1, 0, 0}}, {3, {1, 1, 0}}}, {{1, 1, 2, 3}});
  o.build_edges();
  for (const LinePoint3D& node : o.nodes) EXPECT_FALSE(node.pending_fixed);
}

TEST(EdgeGraph, AThirdFaceOnAnEdgeIsNotAWingAndARepeatedCornerIsAccepted) {
  ProjectedCurveOptimization o;
  // Faces 1, 2 and 3 all contain edge 1-2, with the opposite corners 3, 4 and 5. The two wing
  // places go to 3 and 4, and 5 finds none. Face 4 names node 3 twice, which gives an edge from
  // node 3 to itself.
  add_network(o, {{1, {0, 0, 0}}, {2, {1, 0, 0}}, {3, {0, 1, 0}}, {4, {0, -1, 0}}, {5, {0, 0, 1}}},
              {{1, 1, 2, 3}, {2, 2, 1, 4}, {3, 1, 2, 5}, {4, 3, 3, 4}});
  o.build_edges();
  const PointerEdge3D& e = *edge_between(o, 1, 2);
  EXPECT_EQ(e.wings[0], o.find_node(3));
  EXPECT_EQ(e.wings[1], o.find_node(4));
  EXPECT_NE(edge_between(o, 3, 3), nullptr);
}

}  // namespace
