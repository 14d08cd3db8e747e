// Node solvers: the elimination, numbering, pass bookkeeping, failure
// messages, allocation failure and the time estimate.
#include <cmath>

#include "optimiser_test_support.h"

namespace {

using namespace optimiser_test;
using Matrix = ProjectedCurveOptimization::Matrix;
using Vector = ProjectedCurveOptimization::Vector;

TEST(NodeSolvers, EliminationSolvesASymmetricSystemFromItsUpperTriangle) {
  // H = [[4, 2, 0], [2, 5, 1], [0, 1, 3]], x = (1, -1, 2).
  Matrix H(3, 3, 0.0);
  const double upper[3][3] = {{4, 2, 0}, {0, 5, 1}, {0, 0, 3}};
  for (int i = 0; i < 3; ++i)
    for (int j = i; j < 3; ++j) H[i][j] = upper[i][j];
  H[2][0] = 1e6;  // the lower triangle is never read
  Vector g(3);
  g[0] = 4 * 1 + 2 * -1;
  g[1] = 2 * 1 + 5 * -1 + 1 * 2;
  g[2] = 1 * -1 + 3 * 2;
  ASSERT_TRUE(ProjectedCurveOptimization::solve_symmetric(H, g, 3));
  EXPECT_NEAR(g[0], 1.0, 1e-15);
  EXPECT_NEAR(g[1], -1.0, 1e-15);
  EXPECT_NEAR(g[2], 2.0, 1e-15);

  Matrix singular(2, 2, 0.0);
  singular[1][1] = 1;
  Vector b(2, 1.0);
  EXPECT_FALSE(ProjectedCurveOptimization::solve_symmetric(singular, b, 2));
}

// A bumpy grid whose interior nodes move.
void bumpy(ProjectedCurveOptimization& o) {
  add_grid(o, 4, [](int c, int r) { return 0.3 * std::sin(1.3 * c) * std::cos(0.9 * r) + (c == 2 && r == 2 ? 0.4 : 0); });
}

TEST(NodeSolvers, OptimisationThreeLowersTheCostAndRestoresMissingNormals) {
  ProjectedCurveOptimization o;
  bumpy(o);
  o.build_edges();
  double before;
  o.nodes[0].unknown_index = 0;  // counted as variable for the measure only
  o.variable_count = o.nodes.size();
  for (uint32_t k = 0; k < o.nodes.size(); ++k) o.nodes[k].unknown_index = k;
  o.calculate_max_edge_wrapping_cost(before);
  const std::string log = streams_of([&] { o.optimize_nodes_no_image_with_minimization(true); });
  EXPECT_EQ(log, "Starting optimization 3...\nOptimization 3 ended.\n");
  double after;
  o.calculate_max_edge_wrapping_cost(after);
  EXPECT_LT(after, 0.3 * before);
  for (const LinePoint3D& node : o.nodes) {
    EXPECT_FALSE(is_valid_normal(node.normal));
    EXPECT_FALSE(node.temporary_normal);
  }
  // The boundary is fixed and has not moved.
  EXPECT_TRUE(o.find_node(1)->fixed);
  EXPECT_EQ(o.find_node(1)->position, (Point3{0, 0, 0}));
  EXPECT_EQ(o.last_pass_kind, 4u);
  EXPECT_EQ(o.pass_run_count, 1u);
}

TEST(NodeSolvers, PassKindsAndRunCounts) {
  ProjectedCurveOptimization o;
  bumpy(o);
  const std::string log = streams_of([&] {
    o.optimize_nodes_no_image_with_minimization(false);
    o.optimize_nodes_no_image_with_minimization(false);
    EXPECT_EQ(o.pass_run_count, 2u);
    o.optimize_nodes_no_image_with_direction_free_minimization(false, false);
    EXPECT_EQ(o.last_pass_kind, 5u);
    EXPECT_EQ(o.pass_run_count, 1u);
    o.optimize_nodes_no_image_with_direction_free_minimization(true, true);
    EXPECT_EQ(o.pass_run_count, 2u);
  });
  EXPECT_NE(log.find("Starting optimization 5...\nOptimization 5 ended.\n"), std::string::npos);
  EXPECT_NE(log.find("Starting optimization 4...\nOptimization 4 ended.\n"), std::string::npos);

  // The same maximum movement keeps the count; another one (NaN included)
  // restarts it, and so does dropping the faces.
  o.set_optimize_nodes_max_movement(0.5);
  EXPECT_EQ(o.pass_run_count, 2u);
  o.set_optimize_nodes_max_movement(NAN);
  EXPECT_EQ(o.pass_run_count, 0u);
  o.pass_run_count = 2;
  o.set_optimize_nodes_max_movement(NAN);
  EXPECT_EQ(o.pass_run_count, 0u);
  o.pass_run_count = 2;
  o.set_optimize_nodes_fix_boundary_vertices(true);  // unchanged: nothing happens
  EXPECT_EQ(o.pass_run_count, 2u);
  EXPECT_FALSE(o.faces.empty());
  o.set_optimize_nodes_fix_boundary_vertices(false);
  EXPECT_EQ(o.pass_run_count, 0u);
  EXPECT_TRUE(o.faces.empty());
  EXPECT_TRUE(o.vertices_cleared());
}

TEST(NodeSolvers, ANodeThatBecameFixedLosesItsOldUnknownIndex) {
  ProjectedCurveOptimization o;
  bumpy(o);
  streams_of([&] { o.optimize_nodes_no_image_with_minimization(false); });
  LinePoint3D& centre = *o.find_node(13);
  ASSERT_NE(centre.unknown_index, ProjectedCurveOptimization::kNoUnknown);
  const Point3 held = centre.position;
  centre.fixed = true;
  streams_of([&] { o.optimize_nodes_no_image_with_direction_free_minimization(true, true); });
  EXPECT_EQ(centre.unknown_index, ProjectedCurveOptimization::kNoUnknown);
  EXPECT_EQ(centre.position, held);
  // No other node's rows were disturbed: every free node has a distinct index.
  std::set<uint32_t> seen;
  for (const LinePoint3D& node : o.nodes) {
    if (!node.fixed) {
      EXPECT_TRUE(seen.insert(node.unknown_index).second);
    }
  }
  EXPECT_EQ(seen.size(), o.variable_count);
}

TEST(NodeSolvers, WithoutQualifyingEdgesEveryFreeNodeStaysAndItsLinesAreRedone) {
  ProjectedCurveOptimization o;
  bumpy(o);
  ASSERT_TRUE(o.add_line(1, 7, 8));
  LineBase3D& line = *o.find_line(1);
  line.changed = false;
  line.control1 = {9, 9, 9};
  o.build_edges();
  for (PointerEdge3D& e : o.edges) {
    e.smooth = false;
    e.angle = 0.0;
  }
  const Point3 before = o.find_node(7)->position;
  streams_of([&] { o.optimize_nodes_no_image_with_minimization(false); });
  EXPECT_EQ(o.find_node(7)->position, before);
  EXPECT_TRUE(line.changed);
  EXPECT_NE(line.control1, (Point3{9, 9, 9}));
}

// The free solve without distribution damps with 1% of the mean diagonal,
// and with 0.1% once an angle edge that can move took part. An angle edge
// whose ends and wings are all fixed adds nothing, so the nodes end where
// they end without it, after one solve and after the automatic rounds.
TEST(NodeSolvers, AnAngleEdgeAmongFixedNodesLeavesTheFreeSolveAsWithoutIt) {
  for (const bool automatic : {false, true}) {
    auto solve = [automatic](double angle) {
      ProjectedCurveOptimization o;
      bumpy(o);
      o.build_edges();
      // The diagonal 1-7 of the corner cell has the wings 2 and 6; with 7
      // fixed beside the fixed boundary, none of its four nodes moves.
      o.find_node(7)->fixed = true;
      PointerEdge3D* diagonal = edge_between(o, 1, 7);
      EXPECT_TRUE(diagonal && diagonal->interior());
      if (!diagonal) return std::vector<Point3>();
      diagonal->smooth = false;
      diagonal->angle = angle;  // 0 folds freely: no angle edge at all
      const Point3 centre = o.find_node(13)->position;
      streams_of([&] { o.optimize_nodes_no_image_with_direction_free_minimization(false, automatic); });
      EXPECT_NE(o.find_node(13)->position, centre) << "the free nodes move";
      std::vector<Point3> positions;
      for (const LinePoint3D& node : o.nodes) positions.push_back(node.position);
      return positions;
    };
    const std::vector<Point3> without = solve(0.0), with = solve(0.4);
    ASSERT_EQ(with.size(), without.size());
    for (std::size_t k = 0; k < with.size(); ++k)
      EXPECT_EQ(with[k], without[k]) << "node " << k << (automatic ? " (automatic)" : " (one solve)");
  }
}

TEST(NodeSolvers, ANonFiniteSolutionMovesNothingAndIsReported) {
  ProjectedCurveOptimization o;
  bumpy(o);
  o.find_node(8)->position = o.find_node(7)->position;  // a face of zero area
  std::vector<Point3> before;
  for (const LinePoint3D& node : o.nodes) before.push_back(node.position);
  const std::string log = streams_of([&] { o.optimize_nodes_no_image_with_minimization(false); });
  EXPECT_NE(log.find("Error: Solution has NaN and/or Inf values\n"), std::string::npos) << log;
  for (uint32_t k = 0; k < o.nodes.size(); ++k) EXPECT_EQ(o.nodes[k].position, before[k]);
}

bool refuse_all(std::size_t) { return true; }

TEST(NodeSolvers, AnAllocationFailureSetsErrorCodeOneAndMovesNothing) {
  ProjectedCurveOptimization o;
  bumpy(o);
  const Point3 before = o.find_node(13)->position;
  ProjectedCurveOptimization::refuse_allocation = refuse_all;
  const std::string log = streams_of([&] {
    o.optimize_nodes_with_redistribution(true, true);
    EXPECT_EQ(o.error_code, 1u);
    o.error_code = 0;
    o.optimize_nodes_smoothing(false);
    EXPECT_EQ(o.error_code, 1u);
    o.error_code = 0;
    o.current_camera = std::make_unique<OptImageCamera>();
    EXPECT_EQ(o.estimate_optimization_minimization_time(true, false), 0.0);
    EXPECT_EQ(o.error_code, 1u);
  });
  ProjectedCurveOptimization::refuse_allocation = nullptr;
  EXPECT_EQ(o.find_node(13)->position, before);
  // The passes still log their ends and timings.
  EXPECT_NE(log.find("Optimization 4 ended.\nOptimization took "), std::string::npos) << log;
}

TEST(NodeSolvers, TheTimeEstimateFollowsTheCubeLaw) {
  ProjectedCurveOptimization o;
  // 200 unknowns: 200 free nodes do not fit, so 50 without normals and 50
  // with (3 * 50 + 50) over a grid of 10 x 10 interior nodes.
  add_grid(o, 11, [](int, int) { return 0.0; });
  o.reference_time = 0.2;
  EXPECT_EQ(o.estimate_optimization_minimization_time(false, true), 0.0);  // no current camera
  o.current_camera = std::make_unique<OptImageCamera>();
  for (LinePoint3D& node : o.nodes) {
    const bool boundary = node.position.x == 0 || node.position.y == 0 || node.position.x == 11 || node.position.y == 11;
    if (boundary) node.fixed = true;
  }
  uint32_t k = 0;
  for (LinePoint3D& node : o.nodes)
    if (!node.fixed && k++ % 2 == 0) node.normal = {0, 0, 1};
  EXPECT_DOUBLE_EQ(o.estimate_optimization_minimization_time(false, true), 1.875);
  EXPECT_DOUBLE_EQ(o.estimate_optimization_minimization_time(true, false), 0.25 * 0.25 * 0.25 * 0.2 * 1.5);
  o.current_image_index = 0;
  EXPECT_EQ(o.estimate_optimization_minimization_time(false, true), 0.0);
}

TEST(NodeSolvers, TheReferenceTimingLeavesTheGeneratorAlone) {
  ProjectedCurveOptimization o;
  o.set_rng_seed(5);
  o.reference_size = 60;
  const double seconds = o.reference_optimization_minimization_time();
  EXPECT_GE(seconds, 0.0);
  vesk::Rnd expected(5);
  EXPECT_EQ(o.rng.Kiss(), expected.Kiss());
}

TEST(NodeSolvers, TheNodeByNodeSolverMovesEachFreeNode) {
  ProjectedCurveOptimization o;
  bumpy(o);
  streams_of([&] { o.optimize_nodes_no_image_with_direction_free_minimization(false, false); });
  o.prepare_point_ptrs(true);
  const Point3 before = o.find_node(13)->position;
  o.solve_direction_free_positions_per_node();
  EXPECT_NE(o.find_node(13)->position, before);
  EXPECT_EQ(o.find_node(1)->position, (Point3{0, 0, 0}));
}

}  // namespace
