// The optimiser's symmetric elimination without pivoting beside Eigen's LDLT
// on the regularised normal equations of a bumpy 150-node network (both
// layouts) and on random symmetric positive-definite systems.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <random>

#include "optimiser/projected_curve_optimization.h"

namespace {

using Matrix = ProjectedCurveOptimization::Matrix;
using Vector = ProjectedCurveOptimization::Vector;

// Largest difference between our solution and Eigen's LDLT, relative to the
// largest component of Eigen's.
double against_eigen(const Matrix& H, const Vector& g, int n) {
  Eigen::MatrixXd a(n, n);
  Eigen::VectorXd b(n);
  for (int i = 0; i < n; ++i) {
    b(i) = g[i];
    for (int j = 0; j < n; ++j) a(i, j) = H[i][j];
  }
  const Eigen::VectorXd expected = a.ldlt().solve(b);
  Matrix h = H.copy();
  Vector x = g.copy();
  EXPECT_TRUE(ProjectedCurveOptimization::solve_symmetric(h, x, n));
  double worst = 0.0, scale = expected.cwiseAbs().maxCoeff();
  for (int i = 0; i < n; ++i) worst = std::max(worst, std::fabs(x[i] - expected(i)));
  return worst / scale;
}

// A 14 x 9 grid of 150 nodes with a bump; every node free, a third of them
// without a normal.
void network(ProjectedCurveOptimization& o, bool direction_free) {
  const int w = 15, h = 10;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      o.add_vertex(r * w + c + 1, {double(c), double(r), 0.4 * std::sin(0.7 * c) * std::cos(0.5 * r)}, false);
  uint32_t id = 1;
  for (int r = 0; r + 1 < h; ++r)
    for (int c = 0; c + 1 < w; ++c) {
      const uint32_t p = r * w + c + 1;
      o.add_face(id++, p, p + 1, p + w + 1);
      o.add_face(id++, p, p + w + 1, p + w);
    }
  o.optimize_nodes_fix_boundary_vertices = false;
  o.build_edges();
  uint32_t column = 0;
  for (uint32_t k = 0; k < o.nodes.size(); ++k) {
    LinePoint3D& node = o.nodes[k];
    node.normal = (!direction_free || k % 3) ? Point3{0, 0, 1} : missing_point();
    node.unknown_index = k;
    o.unknown_columns[k] = column;
    column += is_valid_normal(node.normal) ? 1 : 3;
  }
  o.variable_count = o.nodes.size();
}

TEST(OptimiserLdlt, TheNetworkSystemsMatchEigen) {
  for (bool direction_free : {false, true}) {
    ProjectedCurveOptimization o;
    network(o, direction_free);
    const int n = direction_free ? 3 * o.variable_count : o.variable_count;
    Matrix H(n, n, 0.0);
    Vector g(n, 0.0);
    for (const PointerEdge3D& e : o.edges) {
      if (!e.qualifying()) continue;
      if (direction_free)
        o.calculate_direction_free_edge_costs(e, H, g);
      else
        o.calculate_edge_costs(e, H, g);
    }
    double trace = 0;
    for (int i = 0; i < n; ++i) trace += H[i][i];
    // The regularisation the passes add; columns no node owns get only it.
    for (int i = 0; i < n; ++i) H[i][i] += std::max(1e-8, 0.01 * trace / n);
    const double difference = against_eigen(H, g, n);
    std::printf("network (%s, %d unknowns): largest relative difference from Eigen LDLT %.3g\n",
                direction_free ? "direction-free" : "along normals", n, difference);
    EXPECT_LT(difference, 1e-10);
  }
}

TEST(OptimiserLdlt, RandomPositiveDefiniteSystemsMatchEigen) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int n : {1, 2, 5, 40, 150}) {
    Eigen::MatrixXd b(n, n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) b(i, j) = u(rng);
    const Eigen::MatrixXd a = b.transpose() * b + n * Eigen::MatrixXd::Identity(n, n);
    Matrix H(n, n);
    Vector g(n);
    for (int i = 0; i < n; ++i) {
      g[i] = u(rng);
      for (int j = 0; j < n; ++j) H[i][j] = a(i, j);
    }
    EXPECT_LT(against_eigen(H, g, n), 1e-10) << n;
  }
}

}  // namespace
