// Direction-free assembly: equal to the one-unknown assembly when every node
// has a normal, exact blocks for free nodes, the distribution coupling, and
// the node-by-node forms.
#include <cmath>

#include "optimiser_test_support.h"

namespace {

using namespace optimiser_test;
using Matrix = ProjectedCurveOptimization::Matrix;
using Vector = ProjectedCurveOptimization::Vector;

// The vector must not be zero, since its length is the divisor.
Point3 unit(const Point3& v) { return v / vesk::norm(v); }

// A bumpy 3 x 3 grid of cells whose nodes are all variable; `with_normal`
// decides per node whether it keeps a normal. Unknowns are numbered in
// table order and columns laid out as the direction-free pass does.
void number_grid(ProjectedCurveOptimization& o, const std::function<bool(uint32_t)>& with_normal) {
  uint32_t column = 0;
  for (uint32_t k = 0; k < o.nodes.size(); ++k) {
    LinePoint3D& node = o.nodes[k];
    // The tilt changes with k, so neighbouring nodes move in different directions and a mixed-up
    // normal would show.
    node.normal = with_normal(k) ? unit({0.1 * (k % 3), -0.05 * (k % 4), 1.0}) : missing_point();
    node.unknown_index = k;
    // The table is indexed by unknown, which equals k here. If node 0 is free and nodes 1 and 2
    // have normals, their columns start at 0, 3 and 4, and node 3 starts at 5.
    o.unknown_columns[k] = column;
    column += is_valid_normal(node.normal) ? 1 : 3;
  }
  o.variable_count = o.nodes.size();
}

void bumpy_grid(ProjectedCurveOptimization& o) {
  o.optimize_nodes_fix_boundary_vertices = false;
  add_grid(o, 3, [](int c, int r) { return 0.3 * std::sin(1.7 * c + 0.9 * r) + 0.1 * c * r; });
  // The edges have to exist before modify_edge can change them. A failing ASSERT below leaves this
  // helper only; the calling test goes on.
  o.build_edges();
  // A crease and a free fold among the smooth edges.
  ASSERT_TRUE(o.modify_edge(6, 11, false, 25));
  ASSERT_TRUE(o.modify_edge(7, 11, false, 0));
}

// Adds the costs of the qualifying edges into H and g, which the caller must size and zero. The
// one-unknown forms need one column per variable node, the direction-free forms up to three.
void assemble_all(ProjectedCurveOptimization& o, bool direction_free, Matrix& H, Vector& g) {
  for (const PointerEdge3D& e : o.edges) {
    if (!e.qualifying()) continue;
    if (direction_free)
      e.smooth ? o.calculate_direction_free_edge_costs(e, H, g) : o.calculate_direction_free_hard_edge_costs(e, H, g);
    else
      e.smooth ? o.calculate_edge_costs(e, H, g) : o.calculate_hard_edge_costs(e, H, g);
  }
}

TEST(DirectionFreeCosts, WithEveryNormalTheAssemblyEqualsTheOneUnknownAssembly) {
  ProjectedCurveOptimization o;
  bumpy_grid(o);
  number_grid(o, [](uint32_t) { return true; });
  const int n = o.variable_count;
  // With a normal at every node the direction-free layout also gives one column per node, so its
  // result must sit in the leading n x n corner of the larger matrix.
  Matrix H1(n, n, 0.0), H3(3 * n, 3 * n, 0.0);
  Vector g1(n, 0.0), g3(3 * n, 0.0);
  assemble_all(o, false, H1, g1);
  assemble_all(o, true, H3, g3);
  double largest = 0;
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(g3[i], g1[i], 1e-14);
    for (int j = 0; j < n; ++j) {
      EXPECT_NEAR(H3[i][j], H1[i][j], 1e-14) << i << "," << j;
      largest = std::max(largest, std::fabs(H1[i][j]));
    }
  }
  // Guards against a comparison that passes because both matrices are zero.
  EXPECT_GT(largest, 0.01);
  // Columns no node owns stay zero.
  for (int i = n; i < 3 * n; ++i) {
    EXPECT_EQ(g3[i], 0.0);
    for (int j = 0; j < 3 * n; ++j) EXPECT_EQ(H3[i][j], 0.0);
  }
}

TEST(DirectionFreeCosts, FreeNodesGetExactSmoothBlocks) {
  // Mixed layout: the smooth part of H is sum J^T J with J the numeric
  // Jacobian of all edge residuals over every column.
  ProjectedCurveOptimization o;
  bumpy_grid(o);
  // The numeric residual below knows only the smooth form, so the crease and the fold are turned
  // back into smooth edges.
  for (PointerEdge3D& e : o.edges) e.smooth = true;
  // Nodes 0, 3, 6 and so on are free, which mixes blocks of width 1 and 3 and makes column numbers
  // differ from unknown numbers.
  number_grid(o, [](uint32_t k) { return k % 3 != 0; });
  const int n = o.variable_count;
  Matrix H(3 * n, 3 * n, 0.0);
  Vector g(3 * n, 0.0);
  assemble_all(o, true, H, g);

  // One past the last column in use: the start of the last node's block plus its width. The 16
  // nodes, six of them free, take 28 of the 48 columns.
  const int columns = o.unknown_columns[n - 1] + (is_valid_normal(o.nodes[n - 1].normal) ? 1 : 3);
  auto residuals = [&] {
    std::vector<double> r;
    for (const PointerEdge3D& e : o.edges) {
      if (!e.interior()) continue;
      const Point3 a = e.ends[0]->position, b = e.ends[1]->position;
      // Both cross products are ordered so that the two face normals point to the same side; a
      // flat pair then gives zero.
      const Point3 d = unit(vesk::cross(e.wings[0]->position - a, b - a)) - unit(vesk::cross(b - a, e.wings[1]->position - a));
      r.insert(r.end(), {d.x, d.y, d.z});
    }
    return r;
  };
  const std::vector<double> r0 = residuals();
  std::vector<std::vector<double>> J(columns);
  for (LinePoint3D& node : o.nodes) {
    const uint32_t col = o.unknown_columns[node.unknown_index];
    const bool normal = is_valid_normal(node.normal);
    // A node with a normal uses the first direction only; a free node uses the three axes.
    const Point3 dirs[3] = {normal ? node.normal : Point3{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int m = 0; m < (normal ? 1 : 3); ++m) {
      const Point3 p = node.position;
      node.position = p + 1e-6 * dirs[m];
      const std::vector<double> plus = residuals();
      node.position = p - 1e-6 * dirs[m];
      const std::vector<double> minus = residuals();
      // The node goes back to its place before the next direction, or later columns would be taken
      // from a shifted shape.
      node.position = p;
      // J is stored by column: J[i][k] is the change of residual k with column i. The edges reach
      // the nodes through pointers, so moving a node is enough for residuals() to see it.
      for (std::size_t i = 0; i < r0.size(); ++i) J[col + m].push_back((plus[i] - minus[i]) / 2e-6);
    }
  }
  for (int i = 0; i < columns; ++i) {
    double gi = 0;
    for (std::size_t k = 0; k < r0.size(); ++k) gi -= J[i][k] * r0[k];
    EXPECT_NEAR(g[i], gi, 1e-6);
    for (int j = 0; j < columns; ++j) {
      double hij = 0;
      for (std::size_t k = 0; k < r0.size(); ++k) hij += J[i][k] * J[j][k];
      // The tolerance is far wider than in the test above because J comes from finite differences.
      EXPECT_NEAR(H[i][j], hij, 1e-6) << i << "," << j;
    }
  }
}

TEST(DirectionFreeCosts, ACreaseBetweenFreeNodesAddsOnlyDiagonalEntriesToTheirBlocks) {
  ProjectedCurveOptimization o;
  add_network(o, {{1, {0, 0, 0}}, {2, {1.2, 0.9, 0.1}}, {3, {1.1, -0.1, 0.4}}, {4, {-0.2, 1.0, -0.3}}},
              {{1, 1, 3, 2}, {2, 1, 2, 4}});
  o.build_edges();
  // With no normals, node k owns columns 3k to 3k + 2, which gives the 12 columns below.
  number_grid(o, [](uint32_t) { return false; });
  PointerEdge3D& e = *edge_between(o, 1, 2);
  e.smooth = false;
  e.angle = 0.3;
  Matrix H(12, 12, 0.0);
  Vector g(12, 0.0);
  o.calculate_direction_free_hard_edge_costs(e, H, g);
  // The gradients, to check the diagonal values.
  Point3 s[4];
  double h;
  const double c = std::cos(0.3);
  // Each call puts the node being differentiated first. For the opposite end or wing, the ends and
  // the wings are swapped together, so the four calls describe the same fold. The order of s
  // follows nodes 1 to 4.
  o.calculate_hard_edge_cost_and_derivative1b(*e.ends[0], *e.ends[1], *e.wings[0], *e.wings[1], c, h, s[0]);
  o.calculate_hard_edge_cost_and_derivative1b(*e.ends[1], *e.ends[0], *e.wings[1], *e.wings[0], c, h, s[1]);
  o.calculate_hard_edge_cost_and_derivative2b(*e.wings[0], *e.ends[0], *e.ends[1], *e.wings[1], c, h, s[2]);
  o.calculate_hard_edge_cost_and_derivative2b(*e.wings[1], *e.ends[1], *e.ends[0], *e.wings[0], c, h, s[3]);
  for (int k = 0; k < 4; ++k)
    for (int l = 0; l < 4; ++l)
      for (int m = 0; m < 3; ++m)
        for (int q = 0; q < 3; ++q) {
          // The block of nodes k and l holds the dot product of their gradients on its diagonal,
          // not the full outer product.
          const double expected = m == q ? s[k] * s[l] : 0.0;
          EXPECT_NEAR(H[3 * k + m][3 * l + q], expected, 1e-15) << k << l << m << q;
        }
  const double sk[3] = {s[0].x, s[0].y, s[0].z};
  // h comes from the last of the four calls. That serves for the first node too, because the four
  // views share one residual up to rounding.
  for (int m = 0; m < 3; ++m) EXPECT_NEAR(g[m], -sk[m] * h, 1e-15);
}

TEST(DirectionFreeCosts, DistributionCouplesANodeWithItsNeighbours) {
  ProjectedCurveOptimization o;
  add_network(o, {{1, {0.2, 0.1, 0.5}}, {2, {1, 0, 0}}, {3, {0, 1, 0}}, {4, {-1, 0, 0}}, {5, {0, -1, 0}}},
              {{1, 1, 2, 3}, {2, 1, 3, 4}, {3, 1, 4, 5}, {4, 1, 5, 2}});
  o.build_edges();
  number_grid(o, [](uint32_t) { return false; });
  Matrix H(15, 15, 0.0);
  Vector g(15, 0.0);
  o.calculate_distribution_costs(o.nodes[0], H, g);
  for (int k = 0; k < 5; ++k)
    for (int l = 0; l < 5; ++l) {
      // The residual P - mean has the factor 1 for the node and -1/4 for each of its four
      // neighbours. Products of these factors give 1, -1/4 and 1/16, repeated for x, y and z.
      const double block = k == 0 && l == 0 ? 1.0 : (k == 0 || l == 0) ? -0.25 : 1.0 / 16;
      for (int m = 0; m < 3; ++m)
        for (int q = 0; q < 3; ++q)
          EXPECT_DOUBLE_EQ(H[3 * k + m][3 * l + q], m == q ? block : 0.0) << k << l << m << q;
    }
  // s = P - mean = P; g = -D^T s.
  EXPECT_DOUBLE_EQ(g[0], -0.2);
  EXPECT_DOUBLE_EQ(g[2], -0.5);
  EXPECT_DOUBLE_EQ(g[3], 0.05);
  // Column 14 is the z of the fifth node: 0.25 * 0.5.
  EXPECT_DOUBLE_EQ(g[14], 0.125);

  // A fixed neighbour still counts in the mean but takes no part.
  o.nodes[1].unknown_index = ProjectedCurveOptimization::kNoUnknown;
  Matrix H2(15, 15, 0.0);
  Vector g2(15, 0.0);
  o.calculate_distribution_costs(o.nodes[0], H2, g2);
  // The entry stays at -1/4 because the divisor is still 4; leaving the fixed neighbour out of the
  // mean would make it -1/3.
  EXPECT_DOUBLE_EQ(H2[0][6], -0.25);
  EXPECT_EQ(H2[0][3], 0.0);
  EXPECT_EQ(g2[3], 0.0);
}

TEST(DirectionFreeCosts, TheNodeByNodeFormsAddEachEdgeOnceAndOnlyForItsNodes) {
  ProjectedCurveOptimization o;
  add_network(o, {{1, {0, 0, 0}}, {2, {1.2, 0.9, 0.1}}, {3, {1.1, -0.1, 0.4}}, {4, {-0.2, 1.0, -0.3}}},
              {{1, 1, 3, 2}, {2, 1, 2, 4}});
  o.build_edges();
  number_grid(o, [](uint32_t) { return true; });
  const PointerEdge3D& e = *edge_between(o, 1, 2);
  Matrix H(3, 3, 0.0);
  Vector g(3, 0.0);
  // The node-by-node form fills a single 3 x 3 block for the given node, so H[1][1] is its y entry
  // whatever the node's number.
  o.calculate_node_face_edge_cost(*e.wings[1], e, H, g);
  const double once = H[1][1];
  EXPECT_GT(once, 0.0);
  o.calculate_node_face_edge_cost(*e.wings[1], e, H, g);
  EXPECT_EQ(H[1][1], once);
  // The normal is ignored: the block is J^T J of the coordinate member.
  Point3 r;
  ProjectedCurveOptimization::Jacobian J;
  // The wing comes first, with ends and opposite wing swapped to match. Column 1 of J is the
  // derivative in y, so its squared length is the y entry of the block.
  o.calculate_edge_cost_and_derivative2b(*e.wings[1], *e.ends[1], *e.ends[0], *e.wings[0], r, J, true);
  EXPECT_NEAR(once, J[0][1] * J[0][1] + J[1][1] * J[1][1] + J[2][1] * J[2][1], 1e-15);

  Matrix H2(3, 3, 0.0);
  Vector g2(3, 0.0);
  // A node that is neither an end nor a wing of the edge must leave the gradient at zero.
  LinePoint3D stranger;
  o.calculate_direction_free_edge_costs_per_node(stranger, e, H2, g2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(g2[i], 0.0);
  // A face's three edges: only the shared one costs anything.
  o.visited_edges.clear();
  o.calculate_direction_free_cost_per_node_face(*e.ends[0], o.faces[0], H2, g2);
  // Edges without a cost are recorded as visited too.
  EXPECT_EQ(o.visited_edges.size(), 3u);
  EXPECT_GT(H2[0][0] + H2[1][1] + H2[2][2], 0.0);
}

}  // namespace
