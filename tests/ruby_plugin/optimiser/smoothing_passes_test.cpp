// Smoothing and redistribution passes, node order, face-normal measures and
// the node search.
#include <cmath>

#include "optimiser/smoothing_passes.h"
#include "optimiser_test_support.h"

namespace {

using namespace optimiser_test;

// Small meshes built in memory drive the optimiser, and the tests compare the text it writes, the
// node order and the node positions with expected values. The bumpy grid puts its node at (1, 1)
// at height 0.5 where the rule for the others would give 0.1, so smoothing has one clear outlier
// to pull down. Each test builds its own optimiser, so no state passes between tests. Within a
// test, visited_edges and node_order persist between calls and are cleared by hand where a fresh
// result is needed.
void bumpy(ProjectedCurveOptimization& o) {
  add_grid(o, 3, [](int c, int r) { return (c == 1 && r == 1) ? 0.5 : 0.1 * c * r; });
}

TEST(SmoothingPasses, APendingClearIsOnlyCompleted) {
  ProjectedCurveOptimization o;
  bumpy(o);
  // The clear is still pending when the pass starts. The pass finishes it and returns before its
  // start line, which is why the log is empty.
  o.clear_vertices();
  const std::string log = streams_of([&] { o.optimize_nodes_smoothing(false); });
  EXPECT_EQ(log, "");
  EXPECT_EQ(o.nodes.size(), 0u);
  EXPECT_FALSE(o.vertices_cleared());
}

TEST(SmoothingPasses, NothingToOptimiseWritesNothing) {
  ProjectedCurveOptimization o;
  // A single vertex without faces leaves the pass no work, so it must return silently and leave
  // the position exactly as it was.
  ASSERT_TRUE(o.add_vertex(1, {0, 0, 1}, false));
  EXPECT_EQ(streams_of([&] { o.optimize_nodes_with_redistribution(true, true); }), "");
  EXPECT_EQ(o.find_node(1)->position, (Point3{0, 0, 1}));
}

TEST(SmoothingPasses, EachPassWritesOneTimingLineAfterItsOwnLines) {
  struct Case {
    bool smoothing, distribution;
    const char* start;
  };
  for (const Case& c : {Case{true, false, "Starting optimization 3...\nOptimization 3 ended.\n"},
                        Case{false, true, "Starting optimization 4...\nOptimization 4 ended.\n"},
                        Case{false, false, "Starting optimization 5...\nOptimization 5 ended.\n"}}) {
    ProjectedCurveOptimization o;
    bumpy(o);
    const std::string log = streams_of([&] {
      if (c.smoothing)
        o.optimize_nodes_smoothing(false);
      else
        o.optimize_nodes_with_redistribution(c.distribution, false);
    });
    // rfind with position 0 can match only at the start, so this is a prefix test. It is an ASSERT
    // because the substr below relies on that prefix being there.
    ASSERT_EQ(log.rfind(c.start, 0), 0u) << log;
    const std::string rest = log.substr(std::string(c.start).size());
    EXPECT_EQ(rest.rfind("Optimization took ", 0), 0u) << rest;
    // The suffix " seconds\n" is 9 characters long. Together with the single newline counted
    // below, it proves that nothing follows the timing line.
    EXPECT_EQ(rest.substr(rest.size() - 9), " seconds\n");
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1);
  }
}

TEST(SmoothingPasses, NodeOrderIsShuffledByTheSeedAndSortedByFaceCount) {
  ProjectedCurveOptimization o;
  // Node 1 has 6 faces, node 2 has 3 and node 3 has 4.
  add_network(o, {{1, {0, 0, 0}}, {2, {1, 0, 0}}, {3, {0, 1, 0}}, {4, {1, 1, 0}}, {5, {2, 2, 0}}, {6, {3, 3, 0}}},
              {{1, 1, 2, 3}, {2, 1, 2, 4}, {3, 1, 2, 5}, {4, 1, 3, 4}, {5, 1, 3, 5}, {6, 1, 3, 6}});
  o.prepare_point_ptrs(true);
  std::vector<uint32_t> ids;
  for (const LinePoint3D* node : o.node_order) ids.push_back(node->id);
  // The order runs from most faces to fewest: 6, 4, 3. Nodes 4 and 5 tie at 2 faces, so the
  // positions after the third are left unchecked.
  ASSERT_EQ(ids.size(), 6u);
  EXPECT_EQ(ids[0], 1u);
  EXPECT_EQ(ids[1], 3u);
  EXPECT_EQ(ids[2], 2u);

  auto shuffled = [&](uint32_t seed) {
    o.set_rng_seed(seed);
    // Emptying the order and reseeding before each call makes the runs comparable, so equal seeds
    // must give equal orders.
    o.node_order.clear();
    o.prepare_point_ptrs(false);
    std::vector<uint32_t> order;
    for (const LinePoint3D* node : o.node_order) order.push_back(node->id);
    return order;
  };
  EXPECT_EQ(shuffled(3), shuffled(3));
  // Sorting the shuffled ids shows that the shuffle is a permutation, with no node lost or
  // repeated.
  std::vector<uint32_t> sorted = shuffled(3);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
}

TEST(SmoothingPasses, FaceNormalMeasures) {
  ProjectedCurveOptimization o;
  // Two coplanar faces of opposite orientation at node 1.
  add_network(o, {{1, {0, 0, 0}}, {2, {1, 0, 0}}, {3, {0, 1, 0}}, {4, {-1, 0, 0}}}, {{1, 1, 2, 3}, {2, 1, 4, 3}});
  // The windings give normals +z and -z, which cancel exactly, hence the zero tolerance.
  expect_point_near(Local::get_vertex_normal_mean(*o.find_node(1)), {0, 0, 0}, 0);
  // The cost is lowest at agreement: a face normal equal to the given direction yields -1.
  EXPECT_DOUBLE_EQ(Local::get_face_normal_cost(o.faces[0], {0, 0, 1}), -1.0);
  LinePoint3D lonely;
  // With no faces there is nothing to average and the result is NaN, not a zero vector.
  EXPECT_TRUE(std::isnan(Local::get_vertex_normal_mean(lonely).x));

  // Two bent faces share an edge, counted once while visited_edges is kept.
  ProjectedCurveOptimization p;
  add_network(p, {{1, {0, 0, 0}}, {2, {1, 1, 0}}, {3, {1, 0, 0}}, {4, {0, 1, 0.5}}}, {{1, 1, 3, 2}, {2, 1, 2, 4}});
  // The two triangles have five edges, but only edge 1-2 has a face on both sides. A count of 1
  // after both calls therefore also shows that border edges add nothing.
  p.build_edges();
  double sum = 0, count = 0;
  p.calculate_normal_cost(p.faces[0], sum, count);
  p.calculate_normal_cost(p.faces[1], sum, count);
  EXPECT_EQ(count, 1.0);
  EXPECT_GT(sum, 0.0);
  // Without this clear, edge 1-2 would still be marked as visited and the next call would count
  // nothing.
  p.visited_edges.clear();
  PointerEdge3D& e = *edge_between(p, 1, 2);
  // An edge that is not smooth and has its own angle is still counted.
  e.smooth = false;
  e.angle = 0.3;
  double angle_sum = 0, angle_count = 0;
  p.calculate_normal_cost(p.faces[1], angle_sum, angle_count);
  Point3 n1;
  e.normal1(n1);
  EXPECT_EQ(angle_count, 1.0);
}

TEST(SmoothingPasses, NodeSearchImprovesAgreementAndLevelZeroOnlyRedoesLines) {
  ProjectedCurveOptimization o;
  bumpy(o);
  o.build_edges();
  ASSERT_TRUE(o.add_line(1, 6, 7));
  OptImageCamera camera;
  const double frame[12] = {1, 0, 0, 0, 1, 0, 0, 0, -1, 1.5, 1.5, 10};
  ProjectedCurveOptimization::set_camera_frame(camera, frame, 1.0);
  ProjectedCurveOptimization::prepare_camera(camera, 640, 480);
  LinePoint3D& node = *o.find_node(6);  // the bumped node at (1, 1)
  node.normal = {0, 0, 1};
  auto cost = [&] {
    // Edges visited by an earlier call would be skipped, leaving 0 / 0 and a NaN that fails the
    // comparison with the earlier cost.
    o.visited_edges.clear();
    double sum = 0, count = 0;
    for (const FaceBase3D* face : node.faces) o.calculate_normal_cost(*face, sum, count);
    return std::sqrt(sum / count);
  };
  const double before = cost();
  LineBase3D& line = *o.find_line(1);
  // Reset so that the flag seen after the next call can only come from that call.
  line.changed = false;
  // The last argument is the search level. At 0 the node stays at 0.5, yet the line that ends at
  // it is still marked as changed.
  o.move_selected_node_with_face_no_image(camera, node, 4.0, 0, 0);
  EXPECT_EQ(node.position.z, 0.5);
  EXPECT_TRUE(line.changed);
  // With levels to search, the node moves down towards its neighbours and the cost around it
  // falls.
  o.move_selected_node_with_face_no_image(camera, node, 4.0, 0, 5);
  EXPECT_LT(cost(), before);
  EXPECT_LT(node.position.z, 0.5);

  LinePoint3D lonely;
  lonely.id = 77;
  EXPECT_EQ(streams_of([&] { o.move_selected_node_with_face_no_image(camera, lonely, 1.0, 0, 3); }),
            "Could not find any appropriate faces for node 77\n");
}

TEST(SmoothingPasses, NodesAreProjectedIntoTheCamera) {
  ProjectedCurveOptimization o;
  ASSERT_TRUE(o.add_vertex(1, {1, 2, -5}, false));
  BACameraModel camera;
  camera.f = 100;
  camera.px = 50;
  camera.py = 40;
  camera.rotation[0][0] = camera.rotation[1][1] = camera.rotation[2][2] = 1;
  camera.tz = 10;
  o.assign_temporary_node_variables(camera);
  // Adding tz to the node's z gives a depth of -5 + 10 = 5, so x = 1 * 100 / 5 + 50 = 70 and y = 2
  // * 100 / 5 + 40 = 80.
  EXPECT_DOUBLE_EQ(o.nodes[0].image_position.x, 1 * 100 / 5.0 + 50);
  EXPECT_DOUBLE_EQ(o.nodes[0].image_position.y, 2 * 100 / 5.0 + 40);
}

}  // namespace
