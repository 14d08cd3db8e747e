// Edge and distribution costs: the eight residual-and-derivative members
// against central differences, the one-unknown assembly against a numeric
// Jacobian, and the maxima that stop the repeating solvers.
#include <cmath>

#include "optimiser_test_support.h"

namespace {

using namespace optimiser_test;
using Matrix = ProjectedCurveOptimization::Matrix;
using Vector = ProjectedCurveOptimization::Vector;

// Builds a node with a position and a normal; its other fields keep their defaults.
LinePoint3D node_at(const Point3& p, const Point3& normal) {
  LinePoint3D n;
  n.position = p;
  n.normal = normal;
  return n;
}

Point3 unit(const Point3& v) { return v / vesk::norm(v); }

// Four nodes of a bent, irregular edge neighbourhood with tilted normals.
struct Quad {
  // P is the node that the tests move. The four points are not coplanar and the normals differ, so
  // no derivative vanishes through symmetry.
  LinePoint3D P = node_at({0.1, -0.2, 0.3}, unit({0.2, 0.1, 1.0}));
  LinePoint3D B = node_at({1.3, 0.2, -0.1}, unit({0, 0, 1}));
  LinePoint3D C = node_at({0.7, 1.1, 0.4}, unit({-0.3, 0.2, 1}));
  LinePoint3D D = node_at({0.5, -1.2, 0.6}, unit({0.1, 0.5, 1}));
};

// Step of the central differences. The truncation error grows with its square, about 1e-12, and
// rounding adds roughly 1e-16 / 1e-6 = 1e-10, both well below the tolerance of 1e-6.
constexpr double kStep = 1e-6;

using SmoothA = void (ProjectedCurveOptimization::*)(const LinePoint3D&, const LinePoint3D&, const LinePoint3D&,
                                                     const LinePoint3D&, Point3&, Point3&, bool) const;
using SmoothB = void (ProjectedCurveOptimization::*)(const LinePoint3D&, const LinePoint3D&, const LinePoint3D&,
                                                     const LinePoint3D&, Point3&,
                                                     ProjectedCurveOptimization::Jacobian&, bool) const;
using AngleA = void (ProjectedCurveOptimization::*)(const LinePoint3D&, const LinePoint3D&, const LinePoint3D&,
                                                    const LinePoint3D&, double, double&, double&) const;
using AngleB = void (ProjectedCurveOptimization::*)(const LinePoint3D&, const LinePoint3D&, const LinePoint3D&,
                                                    const LinePoint3D&, double, double&, Point3&) const;

// The residual a member reports with P moved to `at`.
Point3 smooth_residual_at(const ProjectedCurveOptimization& o, SmoothA f, Quad q, const Point3& at, bool flag) {
  // The quad is passed by value, so the caller's points stay put and the two sides of a difference
  // start from the same shape.
  q.P.position = at;
  Point3 r, d;
  (o.*f)(q.P, q.B, q.C, q.D, r, d, flag);
  return r;
}

// The counterpart for the angle members, which report a single number. The cosine c stays fixed
// while the node moves; the derivative that comes back is dropped.
double angle_residual_at(const ProjectedCurveOptimization& o, AngleA f, Quad q, const Point3& at, double c) {
  q.P.position = at;
  double h, d;
  (o.*f)(q.P, q.B, q.C, q.D, c, h, d);
  return h;
}

// Family 1 differentiates for an end of the edge, family 2 for a wing. In each family the a forms
// give the derivative along the node's normal and the b forms give it for the three coordinates.
// The a forms also supply the residuals for the differences, so both are held to one function.
TEST(EdgeCosts, TheEightDerivativeMembersAgreeWithCentralDifferences) {
  const ProjectedCurveOptimization o;
  const Quad q;
  const Point3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  struct Family {
    SmoothA smooth_a;
    SmoothB smooth_b;
    AngleA angle_a;
    AngleB angle_b;
  };
  const Family families[2] = {
      {&ProjectedCurveOptimization::calculate_edge_cost_and_derivative1a,
       &ProjectedCurveOptimization::calculate_edge_cost_and_derivative1b,
       &ProjectedCurveOptimization::calculate_hard_edge_cost_and_derivative1a,
       &ProjectedCurveOptimization::calculate_hard_edge_cost_and_derivative1b},
      {&ProjectedCurveOptimization::calculate_edge_cost_and_derivative2a,
       &ProjectedCurveOptimization::calculate_edge_cost_and_derivative2b,
       &ProjectedCurveOptimization::calculate_hard_edge_cost_and_derivative2a,
       &ProjectedCurveOptimization::calculate_hard_edge_cost_and_derivative2b}};
  // The angle members take the cosine of the crease angle, not the angle.
  const double c = std::cos(0.7);
  for (int family = 0; family < 2; ++family) {
    const Family& f = families[family];
    // The flag turns the sign of the smooth residual, so the derivative has to turn with it; both
    // settings are checked.
    for (bool flag : {false, true}) {
      SCOPED_TRACE(testing::Message() << "family " << family + 1 << " flag " << flag);
      // Along the normal.
      Point3 r, d;
      (o.*f.smooth_a)(q.P, q.B, q.C, q.D, r, d, flag);
      const Point3 n = q.P.normal;
      // The residual is a vector, so the difference quotient gives its three components at once.
      const Point3 numeric = (smooth_residual_at(o, f.smooth_a, q, q.P.position + kStep * n, flag) -
                              smooth_residual_at(o, f.smooth_a, q, q.P.position - kStep * n, flag)) /
                             (2 * kStep);
      expect_point_near(d, numeric, 1e-6);
      EXPECT_GT(vesk::norm(d), 1e-3);  // a derivative that is not trivially zero
      // Along each coordinate.
      Point3 rb;
      ProjectedCurveOptimization::Jacobian J;
      (o.*f.smooth_b)(q.P, q.B, q.C, q.D, rb, J, flag);
      // Tolerance 0: the two forms must report the same residual to the last bit, not just a close
      // one.
      expect_point_near(rb, r, 0);
      for (int k = 0; k < 3; ++k) {
        const Point3 column = (smooth_residual_at(o, f.smooth_a, q, q.P.position + kStep * axes[k], flag) -
                               smooth_residual_at(o, f.smooth_a, q, q.P.position - kStep * axes[k], flag)) /
                              (2 * kStep);
        // Rows of J are residual components and columns are coordinates, so column k is gathered
        // across the three rows.
        expect_point_near({J[0][k], J[1][k], J[2][k]}, column, 1e-6);
      }
    }
    SCOPED_TRACE(testing::Message() << "angle family " << family + 1);
    double h, dh;
    (o.*f.angle_a)(q.P, q.B, q.C, q.D, c, h, dh);
    const Point3 n = q.P.normal;
    const double numeric = (angle_residual_at(o, f.angle_a, q, q.P.position + kStep * n, c) -
                            angle_residual_at(o, f.angle_a, q, q.P.position - kStep * n, c)) /
                           (2 * kStep);
    EXPECT_NEAR(dh, numeric, 1e-6);
    // Keeps the agreement above from being satisfied by two zeros.
    EXPECT_GT(std::fabs(dh), 1e-3);
    double hb;
    Point3 gradient;
    (o.*f.angle_b)(q.P, q.B, q.C, q.D, c, hb, gradient);
    EXPECT_EQ(hb, h);
    for (int k = 0; k < 3; ++k) {
      const double column = (angle_residual_at(o, f.angle_a, q, q.P.position + kStep * axes[k], c) -
                             angle_residual_at(o, f.angle_a, q, q.P.position - kStep * axes[k], c)) /
                            (2 * kStep);
      // The residual is one number here, so its Jacobian is a single gradient, compared component
      // by component.
      EXPECT_NEAR((k == 0 ? gradient.x : k == 1 ? gradient.y : gradient.z), column, 1e-6);
    }
  }
}

// Faces (1, 3, 2) and (1, 2, 4) over a bent quad: the edge 1-2 has ends a = 1,
// b = 2 and wings c = 3, d = 4. Every node is variable, in the unknown order
// given, and has a normal.
struct BentPair {
  ProjectedCurveOptimization o;
  // Points into o, so a copied BentPair would still refer to the edge of the original.
  PointerEdge3D* edge = nullptr;
  // order[k] is the unknown given to node k. With {3, 0, 2, 1} node 1 has unknown 3 and node 2 has
  // unknown 0.
  explicit BentPair(std::vector<uint32_t> order = {0, 1, 2, 3}) {
    add_network(o, {{1, {0, 0, 0}}, {2, {1.2, 0.9, 0.1}}, {3, {1.1, -0.1, 0.4}}, {4, {-0.2, 1.0, -0.3}}},
                {{1, 1, 3, 2}, {2, 1, 2, 4}});
    o.optimize_nodes_fix_boundary_vertices = false;
    // Edges are derived from the faces, so this must come before the lookup of edge 1-2.
    o.build_edges();
    edge = edge_between(o, 1, 2);
    const Point3 normals[4] = {unit({0.1, 0, 1}), unit({0, 0.2, 1}), unit({-0.3, 0.1, 1}), unit({0.2, 0.2, 1})};
    for (uint32_t k = 0; k < 4; ++k) {
      o.nodes[k].normal = normals[k];
      o.nodes[k].unknown_index = order[k];
      // Each node has a normal and takes one column, so an unknown and its column have the same
      // number.
      o.unknown_columns[order[k]] = order[k];
    }
    // Left at 0, the edge would count as having no variable node and add nothing.
    o.variable_count = 4;
  }
};

// The smooth residual n1 - n2 of an edge, or the angle residual in x.
Point3 edge_residual(const PointerEdge3D& e, double c, bool angle) {
  const Point3 a = e.ends[0]->position, b = e.ends[1]->position;
  // The factors are ordered so that a flat pair gives equal normals. With a = (0, 0), b = (1, 1),
  // c = (1, 0) and d = (0, 1), both cross products are (0, 0, 1).
  const Point3 n1 = unit(vesk::cross(e.wings[0]->position - a, b - a));
  const Point3 n2 = unit(vesk::cross(b - a, e.wings[1]->position - a));
  // The number is packed into x with zeros beside it, so the dot products in the assembly test
  // work for both kinds of residual.
  if (angle) return {(n1 * n2 - c) * 0.7071067811865476, 0, 0};
  return n1 - n2;
}

TEST(EdgeCosts, TheOneUnknownAssemblyIsJTransposeJOfTheEdgeResidual) {
  for (bool angle : {false, true}) {
    // The second order shows that entries are placed by unknown number and not by a node's place
    // in the edge.
    for (const std::vector<uint32_t>& order : {std::vector<uint32_t>{0, 1, 2, 3}, std::vector<uint32_t>{3, 0, 2, 1}}) {
      BentPair pair(order);
      PointerEdge3D& e = *pair.edge;
      e.smooth = !angle;
      e.angle = angle ? 0.5 : 0.0;
      // For the smooth case the angle is 0 and the cosine goes unused.
      const double c = std::cos(e.angle);
      Matrix H(4, 4, 0.0);
      Vector g(4, 0.0);
      if (angle)
        pair.o.calculate_hard_edge_costs(e, H, g);
      else
        pair.o.calculate_edge_costs(e, H, g);
      // Numeric Jacobian: column i is the residual's change as the node with
      // unknown i moves along its normal.
      Point3 J[4];
      for (LinePoint3D& node : pair.o.nodes) {
        const Point3 p = node.position;
        node.position = p + kStep * node.normal;
        const Point3 plus = edge_residual(e, c, angle);
        node.position = p - kStep * node.normal;
        const Point3 minus = edge_residual(e, c, angle);
        // Restored before the next node is moved, so each column belongs to one node alone.
        node.position = p;
        // Stored under the unknown number, which lets J[i] be compared with row i of H directly.
        J[node.unknown_index] = (plus - minus) / (2 * kStep);
      }
      const Point3 r = edge_residual(e, c, angle);
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
          EXPECT_NEAR(H[i][j], J[i] * J[j], 1e-7) << i << "," << j;
          // Symmetry must be exact, so both triangles have to receive the same value.
          EXPECT_EQ(H[i][j], H[j][i]);
        }
        // g is the negative gradient, so that solving H x = g gives a Gauss-Newton step.
        EXPECT_NEAR(g[i], -(J[i] * r), 1e-7);
      }
    }
  }
}

TEST(EdgeCosts, TheFourNodesOfAnEdgeSeeOneResidual) {
  BentPair pair;
  const PointerEdge3D& e = *pair.edge;
  const LinePoint3D &a = *e.ends[0], &b = *e.ends[1], &c = *e.wings[0], &d = *e.wings[1];
  Point3 r[4], j;
  // Each node takes its turn as the first argument: ends through the 1a form, wings through the 2a
  // form. Swapping the ends and wings also swaps the two face normals, which would negate n1 - n2;
  // passing true takes that sign back.
  pair.o.calculate_edge_cost_and_derivative1a(a, b, c, d, r[0], j, false);
  pair.o.calculate_edge_cost_and_derivative1a(b, a, d, c, r[1], j, true);
  pair.o.calculate_edge_cost_and_derivative2a(c, a, b, d, r[2], j, false);
  pair.o.calculate_edge_cost_and_derivative2a(d, b, a, c, r[3], j, true);
  const Point3 expected = edge_residual(e, 0, false);
  // The bend must be real, or four zero residuals would agree without proving anything.
  EXPECT_GT(vesk::norm(expected), 0.05);
  for (const Point3& ri : r) expect_point_near(ri, expected, 1e-15);
}

TEST(EdgeCosts, FlatPairsBoundariesFreeFoldsAndFixedEdgesAddNothing) {
  ProjectedCurveOptimization o;
  // The four nodes form a unit square in the plane z = 0, cut along its diagonal 1-2.
  add_network(o, {{1, {0, 0, 0}}, {2, {1, 1, 0}}, {3, {1, 0, 0}}, {4, {0, 1, 0}}}, {{1, 1, 3, 2}, {2, 1, 2, 4}});
  o.build_edges();
  PointerEdge3D& e = *edge_between(o, 1, 2);
  for (uint32_t k = 0; k < 4; ++k) {
    o.nodes[k].normal = {0, 0, 1};
    o.nodes[k].unknown_index = k;
  }
  o.variable_count = 4;
  Point3 r, j;
  o.calculate_edge_cost_and_derivative1a(*e.ends[0], *e.ends[1], *e.wings[0], *e.wings[1], r, j, false);
  EXPECT_EQ(r, (Point3{0, 0, 0}));
  double h, dh;
  o.calculate_hard_edge_cost_and_derivative1a(*e.ends[0], *e.ends[1], *e.wings[0], *e.wings[1], std::cos(0.5), h, dh);
  // The face normals are equal, so n1 * n2 is 1. The angle residual is (1 - 0.8776) * 0.7071,
  // about 0.087: a flat pair is no rest state for a crease with a nonzero angle.
  EXPECT_DOUBLE_EQ(h, (1 - std::cos(0.5)) * 0.7071067811865476);

  // Costs cannot be negative, so starting at -1 shows that the outputs are set even when no edge
  // contributes.
  double smooth = -1, angle = -1;
  // A crease with angle 0 folds freely: no cost, no maximum.
  o.nodes[3].position.z = 0.8;
  e.smooth = false;
  e.angle = 0.0;
  o.calculate_max_edge_costs(smooth, angle);
  EXPECT_EQ(smooth, 0.0);
  EXPECT_EQ(angle, 0.0);
  // With node 4 raised to z = 0.8 the second normal is (0.8, -0.8, 1) before scaling, so n1 * n2
  // falls to about 0.66. The fold that cost nothing as a free crease now counts as a smooth edge.
  e.smooth = true;
  o.calculate_max_edge_costs(smooth, angle);
  EXPECT_GT(smooth, 0.1);
  double wrapping = 0;
  o.calculate_max_edge_wrapping_cost(wrapping);
  EXPECT_EQ(wrapping, smooth);
  // The same bent edge with no variable node adds nothing anywhere.
  o.variable_count = 0;
  // H and g are reused for the boundary edge below; they are still zero by then, as the loop
  // checks.
  Matrix H(4, 4, 0.0);
  Vector g(4, 0.0);
  o.calculate_edge_costs(e, H, g);
  o.calculate_max_edge_costs(smooth, angle);
  EXPECT_EQ(smooth, 0.0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(g[i], 0.0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(H[i][k], 0.0);
  }
  // A boundary edge is no cost either.
  o.variable_count = 4;
  o.calculate_edge_costs(*edge_between(o, 1, 3), H, g);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(g[i], 0.0);
}

TEST(EdgeCosts, ACreaseAtItsOwnAngleCostsNothing) {
  BentPair pair;
  PointerEdge3D& e = *pair.edge;
  const Point3 a = e.ends[0]->position, b = e.ends[1]->position;
  const Point3 n1 = unit(vesk::cross(e.wings[0]->position - a, b - a));
  const Point3 n2 = unit(vesk::cross(b - a, e.wings[1]->position - a));
  e.smooth = false;
  // The cosine of this angle gives n1 * n2 back up to rounding, so the crease is already at rest.
  e.angle = std::acos(n1 * n2);
  double smooth = -1, angle = -1;
  pair.o.calculate_max_edge_costs(smooth, angle);
  // The crease is the one edge with two faces, so no smooth edge is left to give a maximum.
  EXPECT_EQ(smooth, 0.0);
  // The cost is a square: an error near 1e-16 in the cosine becomes about 1e-32, which leaves room
  // under 1e-24.
  EXPECT_NEAR(angle, 0.0, 1e-24);
  e.angle = std::acos(n1 * n2) + 0.1;
  pair.o.calculate_max_edge_costs(smooth, angle);
  // Without the factor 1/sqrt 2: twice the square of the residual.
  const double h = n1 * n2 - std::cos(e.angle);
  EXPECT_DOUBLE_EQ(angle, h * h);
}

TEST(EdgeCosts, DistributionCostIsTheOffsetFromTheNeighbourMean) {
  ProjectedCurveOptimization o;
  // Node 1 at the centre of a square of neighbours 2..5.
  add_network(o, {{1, {0, 0, 0}}, {2, {1, 0, 0}}, {3, {0, 1, 0}}, {4, {-1, 0, 0}}, {5, {0, -1, 0}}},
              {{1, 1, 2, 3}, {2, 1, 3, 4}, {3, 1, 4, 5}, {4, 1, 5, 2}});
  o.build_edges();
  double max_distance = 0.5;
  // The neighbours' mean is the origin, where node 1 lies. The second argument is both read and
  // written: it is raised when a larger distance turns up.
  EXPECT_EQ(o.calculate_distribution_cost(*o.find_node(1), max_distance), 0.0);
  EXPECT_DOUBLE_EQ(max_distance, 2.0);  // opposite neighbours
  max_distance = 7.0;                   // never lowered
  o.find_node(1)->position = {0.3, 0, 0.4};
  // The cost is the squared offset, 0.3 * 0.3 + 0.4 * 0.4 = 0.25.
  EXPECT_DOUBLE_EQ(o.calculate_distribution_cost(*o.find_node(1), max_distance), 0.25);
  EXPECT_EQ(max_distance, 7.0);
  LinePoint3D lonely;
  // A node without neighbours has no mean, and the result is NaN and not zero; a sum that took it
  // in would become NaN as well.
  EXPECT_TRUE(std::isnan(o.calculate_distribution_cost(lonely, max_distance)));
  // The total skips fixed nodes.
  for (uint32_t id = 2; id <= 5; ++id) o.find_node(id)->fixed = true;
  double total = -1;
  o.calculate_total_distribution_cost(total);
  EXPECT_DOUBLE_EQ(total, 0.25);
}

}  // namespace
