// Node position solvers: Gauss-Newton steps on the edge costs (and the
// distribution costs), regularised on the diagonal, solved densely by
// symmetric elimination without pivoting, and the time estimate of a pass.
#include <cmath>
#include <ctime>
#include <iostream>
#include <new>

#include "optimiser/projected_curve_optimization.h"
#include "vesk/assert.h"

// JAMA expects TNT's arrays to be declared before it.
#include "vesk/tnt_arrays.h"
#include <tnt/tnt_array2d_utils.h>
#include <jama/jama_cholesky.h>

// Null unless set. When set, it receives the number of elements wanted, and returning true makes
// the allocation fail as if memory had run out.
bool (*ProjectedCurveOptimization::refuse_allocation)(std::size_t elements) = nullptr;

// Gives m a fresh n by n block of zeros, which the cost sums rely on. On failure it sets
// error_code and the caller must give up. The product is formed in size_t because n = 50000
// already gives 2.5e9 elements, too many for a 32-bit int.
bool ProjectedCurveOptimization::allocate(Matrix& m, int n) {
  const std::size_t elements = std::size_t(n) * std::size_t(n);
  if (refuse_allocation && refuse_allocation(elements)) {
    error_code = kErrorOutOfMemory;
    return false;
  }
  try {
    m = Matrix(n, n, 0.0);
  } catch (const std::bad_alloc&) {
    error_code = kErrorOutOfMemory;
    return false;
  }
  return true;
}

bool ProjectedCurveOptimization::allocate(Vector& v, int n) {
  if (refuse_allocation && refuse_allocation(std::size_t(n))) {
    error_code = kErrorOutOfMemory;
    return false;
  }
  try {
    v = Vector(n, 0.0);
  } catch (const std::bad_alloc&) {
    error_code = kErrorOutOfMemory;
    return false;
  }
  return true;
}

// Reads only the diagonal and upper triangle of H, destroys them, and leaves the solution in g.
// For H = [[4,2],[2,3]] and g = (8,7), the multiplier is 0.5 and the second pivot 2; the forward
// sweep gives (8,3) and the backward sweep (1.25,1.5). An exactly zero pivot returns false before
// g is touched.
bool ProjectedCurveOptimization::solve_symmetric(Matrix& H, Vector& g, int n) {
  // LDL^T with the multipliers stored over the upper triangle.
  for (int k = 0; k < n; ++k) {
    const double p = H[k][k];
    if (p == 0.0) return false;
    if (k == n - 1) break;
    for (int j = k + 1; j < n; ++j) {
      if (H[k][j] == 0.0) continue;
      const double f = H[k][j] / p;
      for (int q = j; q < n; ++q) H[j][q] -= f * H[k][q];
      // Stored only after the row update, which still needs the old H[k][j] at q = j.
      H[k][j] = f;
    }
  }
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) g[i] -= g[j] * H[j][i];
  // Divides by the pivot and substitutes backwards in one sweep, so g[q] is already final for q >
  // i.
  for (int i = n - 1; i >= 0; --i) {
    g[i] /= H[i][i];
    for (int q = i + 1; q < n; ++q) g[i] -= g[q] * H[i][q];
  }
  return true;
}

namespace {

bool solve_and_check(ProjectedCurveOptimization::Matrix& H, ProjectedCurveOptimization::Vector& g, int n) {
  if (!ProjectedCurveOptimization::solve_symmetric(H, g, n)) {
    std::cerr << "Error: Matrix is degenerate. Solution could not be found" << std::endl;
    return false;
  }
  // A tiny or NaN pivot passes the test for exact zero, so the result is checked before any node
  // is moved by it.
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(g[i])) {
      std::cerr << "Error: Solution has NaN and/or Inf values" << std::endl;
      return false;
    }
  return true;
}

double trace(const ProjectedCurveOptimization::Matrix& H, int n) {
  double t = 0.0;
  for (int i = 0; i < n; ++i) t += H[i][i];
  return t;
}

// The mean of the signed first-face normals of the node's oriented edges,
// scaled to unit length; (0, 0, 0) for a node without edges.
Point3 temporary_normal_of(const LinePoint3D& node) {
  Point3 sum{0.0, 0.0, 0.0};
  int count = 0;
  for (const auto& [edge, mark] : node.edges) {
    if (mark == 0) continue;
    Point3 n;
    if (!edge->normal1(n)) {
      ASSERT_AT(false, "ruby_plugin/Face3D", 509, "edge.normal1(n0)");
      continue;
    }
    // Mark 2 turns the normal round before it is summed: (0,0,1) with mark 1 and (0,0,-1) with
    // mark 2 average to (0,0,1) instead of cancelling out.
    if (mark == 2)
      sum -= n;
    else
      sum += n;
    ++count;
  }
  if (count == 0) return {0.0, 0.0, 0.0};
  const Point3 mean = sum / double(count);
  return mean / vesk::norm(mean);
}

}  // namespace

// Settles which nodes are fixed and numbers the rest from 0 in table order, returning how many
// there are. The solvers and move_nodes depend on this numbering, so it must run again before a
// pass whenever nodes or their fixed state change.
uint32_t ProjectedCurveOptimization::number_nodes(bool temporary_normals, bool direction_free) {
  // Every index is cleared first: a node that has since become fixed must not
  // keep a stale index that would land in another node's rows.
  for (uint32_t i = 0; i < kMaxNodes; ++i) nodes[i].unknown_index = kNoUnknown;
  if (direction_free) unknown_columns.clear();
  uint32_t count = 0;
  uint32_t column = 0;
  for (LinePoint3D& node : nodes) {
    // Turns the marks left by fix_boundary_vertices and add_vertex into real fixing, so the edges
    // must be built before the nodes are numbered.
    if (node.pending_fixed) {
      node.fixed = true;
      node.pending_fixed = false;
    }
    if (node.faces.empty()) node.fixed = true;
    if (node.fixed) continue;
    node.unknown_index = count;
    if (direction_free) {
      // A node with a normal takes one column, a free one three. Nodes with, without and with a
      // normal start at columns 0, 1 and 4.
      unknown_columns[count] = column;
      column += is_valid_normal(node.normal) ? 1 : 3;
    } else if (temporary_normals && !is_valid_normal(node.normal)) {
      node.normal = temporary_normal_of(node);
      node.temporary_normal = true;
    }
    ++count;
  }
  return count;
}

// Applies the solution as a step from the present position, through set so that attached lines
// follow. The flag must match the one given to number_nodes, because it decides whether x is
// indexed by node or by column.
void ProjectedCurveOptimization::move_nodes(const Vector& x, bool direction_free) {
  for (LinePoint3D& node : nodes) {
    if (node.fixed || node.unknown_index == kNoUnknown) continue;
    if (!direction_free) {
      node.set(node.position + x[node.unknown_index] * node.normal);
      continue;
    }
    const uint32_t col = unknown_columns[node.unknown_index];
    if (is_valid_normal(node.normal))
      node.set(node.position + x[col] * node.normal);
    else
      node.set(node.position + Point3{x[col], x[col + 1], x[col + 2]});
  }
}

// Makes one step along the node normals with one unknown per node. If memory or the solution
// fails, it returns before any node has moved.
void ProjectedCurveOptimization::solve_node_positions() {
  const int n = static_cast<int>(variable_count);
  if (n == 0) return;
  Matrix H;
  Vector g;
  if (!allocate(H, n) || !allocate(g, n)) return;
  for (const PointerEdge3D& edge : edges) {
    if (!edge.qualifying() || !has_variable_vertex(edge)) continue;
    if (edge.smooth)
      calculate_edge_costs(edge, H, g);
    else
      calculate_hard_edge_costs(edge, H, g);
  }
  // Damping relative to the mean diagonal keeps the step independent of the scale of the costs: a
  // mean of 2 adds 0.0002. The floor of 1e-8 keeps the pivots of an all-zero matrix from being
  // zero.
  const double lambda = std::max(1e-8, 1e-4 * trace(H, n) / n);
  for (int i = 0; i < n; ++i) H[i][i] += lambda;
  if (!solve_and_check(H, g, n)) return;
  move_nodes(g, false);
}

void ProjectedCurveOptimization::auto_solve_node_positions() {
  if (variable_count == 0) return;
  double previous;
  calculate_max_edge_wrapping_cost(previous);
  for (uint32_t round = 0; round < auto_iterations(); ++round) {
    solve_node_positions();
    double current;
    calculate_max_edge_wrapping_cost(current);
    // Stops when the largest cost is negligible or has stopped changing. A failed solve moves
    // nothing, so the cost stays as it was and the loop ends here too.
    if (current < 1e-8 || std::fabs(current - previous) < 1e-10) break;
    previous = current;
  }
}

void ProjectedCurveOptimization::optimize_nodes_no_image_with_minimization(bool automatic) {
  if (nodes.empty() || faces.empty()) return;
  // Must precede number_nodes, which needs both the boundary marks and the orientation marks that
  // this sets.
  if (edges.empty()) build_edges();
  if (last_pass_kind != 4) {
    pass_run_count = 0;
    last_pass_kind = 4;
  }
  std::clog << "Starting optimization 3..." << std::endl;
  variable_count = number_nodes(true, false);
  if (automatic)
    auto_solve_node_positions();
  else
    solve_node_positions();
  // A computed normal serves one pass only. Taking it away again lets the next pass derive it anew
  // from the moved faces.
  for (LinePoint3D& node : nodes) {
    if (node.fixed || !node.temporary_normal) continue;
    node.temporary_normal = false;
    node.normal = missing_point();
  }
  ++pass_run_count;
  std::clog << "Optimization 3 ended." << std::endl;
}

void ProjectedCurveOptimization::solve_direction_free_node_positions(bool with_distribution) {
  const int n = static_cast<int>(variable_count);
  if (n == 0) return;
  // Sized for three unknowns per node even if some use one. For two nodes of which the first has a
  // normal, the columns are 0 and 1 to 3, and move_nodes never reads 4 and 5; the damping keeps a
  // pivot there from being zero if nothing was added to it.
  const int N = 3 * n;
  Matrix He, Hd, H;
  Vector ge, gd, g;
  if (!allocate(He, N) || !allocate(ge, N)) return;
  // Only edges that can move count: an angle edge among fixed nodes adds
  // nothing to the system and must not lower the damping.
  bool met_angle_edge = false;
  for (const PointerEdge3D& edge : edges) {
    if (!edge.qualifying() || !has_variable_vertex(edge)) continue;
    if (edge.smooth) {
      calculate_direction_free_edge_costs(edge, He, ge);
    } else {
      calculate_direction_free_hard_edge_costs(edge, He, ge);
      met_angle_edge = true;
    }
  }
  const double mean_diagonal = trace(He, N) / N;
  if (!allocate(Hd, N) || !allocate(gd, N)) return;
  if (with_distribution)
    for (const LinePoint3D& node : nodes)
      if (!node.fixed) calculate_distribution_costs(node, Hd, gd);
  // The weight is scaled by the mean diagonal of the edge system, so the balance between the two
  // kinds of cost does not depend on the size of the model.
  const double factor = ultra_smoothing_state() == 1 ? ultra_distribution_weight() : distribution_weight();
  double w = std::max(1e-8, factor * mean_diagonal);
  double d = 0.001;
  // Without distribution costs the damping is ten times stronger, unless a movable angle edge was
  // met.
  if (!with_distribution) {
    w = 0.0;
    d = met_angle_edge ? 0.001 : 0.01;
  }
  const double lambda = std::max(1e-8, d * mean_diagonal);
  if (!allocate(H, N) || !allocate(g, N)) return;
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) H[i][j] = He[i][j] + w * Hd[i][j];
    g[i] = ge[i] + w * gd[i];
    H[i][i] += lambda;
  }
  if (!solve_and_check(H, g, N)) return;
  move_nodes(g, true);
}

void ProjectedCurveOptimization::auto_solve_direction_free_node_positions(bool with_distribution) {
  if (variable_count == 0) return;
  // In this state progress is judged by the summed distribution cost of the free nodes, not by the
  // largest edge costs used further down.
  if (ultra_smoothing_state() == 1 && with_distribution) {
    auto distribution_sum = [this] {
      double sum = 0.0, scratch = 0.0;
      for (const LinePoint3D& node : nodes)
        if (!node.fixed) sum += calculate_distribution_cost(node, scratch);
      return sum;
    };
    double previous = distribution_sum();
    for (uint32_t round = 0; round < auto_iterations(); ++round) {
      solve_direction_free_node_positions(true);
      if (nodes.empty()) break;
      const double current = distribution_sum();
      if (current < 1e-8 || std::fabs(current - previous) < 1e-10) break;
      previous = current;
    }
    return;
  }
  double s0, a0;
  calculate_max_edge_costs(s0, a0);
  for (uint32_t round = 0; round < auto_iterations(); ++round) {
    solve_direction_free_node_positions(with_distribution);
    double s, a;
    calculate_max_edge_costs(s, a);
    // Both costs have to be small, or both have to stand still, before the rounds end early; one
    // of them settling is not enough.
    if (s < 1e-8 && a < 1e-6) break;
    if (std::fabs(s - s0) < 1e-10 && std::fabs(a - a0) < 1e-10) break;
    s0 = s;
    a0 = a;
  }
}

void ProjectedCurveOptimization::optimize_nodes_no_image_with_direction_free_minimization(bool with_distribution,
                                                                                        bool automatic) {
  if (nodes.empty() || faces.empty()) return;
  if (edges.empty()) build_edges();
  // Both variants share kind 5, so switching the distribution on or off keeps the run count
  // although the log shows a different number.
  if (last_pass_kind != 5) {
    pass_run_count = 0;
    last_pass_kind = 5;
  }
  const int pass = with_distribution ? 4 : 5;
  std::clog << "Starting optimization " << pass << "..." << std::endl;
  variable_count = number_nodes(false, true);
  if (automatic)
    auto_solve_direction_free_node_positions(with_distribution);
  else
    solve_direction_free_node_positions(with_distribution);
  ++pass_run_count;
  std::clog << "Optimization " << pass << " ended." << std::endl;
}

// Solves a 3 by 3 system for one node at a time and moves it at once, so later nodes in node_order
// already see the new position and the order affects the result. It relies on number_nodes having
// set variable_count and the fixed flags.
void ProjectedCurveOptimization::solve_direction_free_positions_per_node() {
  if (variable_count == 0) return;
  for (LinePoint3D* node : node_order) {
    if (node->fixed) continue;
    Matrix H(3, 3, 0.0);
    Vector g(3, 0.0);
    // Emptied for each node, so that edges met at the previous node do not count as visited here.
    visited_edges.clear();
    for (const FaceBase3D* face : node->faces) calculate_direction_free_cost_per_node_face(*node, *face, H, g);
    const double lambda = std::max(1e-8, 0.01 * trace(H, 3) / 3);
    for (int i = 0; i < 3; ++i) H[i][i] += lambda;
    // A node whose system cannot be solved stays where it is and the others still get their turn.
    if (!solve_symmetric(H, g, 3)) continue;
    node->set(node->position + Point3{g[0], g[1], g[2]});
  }
}

double ProjectedCurveOptimization::reference_optimization_minimization_time() const {
  // Works on a copy, so measuring does not advance the optimiser's own random sequence.
  vesk::Rnd generator = rng;
  const int s = static_cast<int>(reference_size());
  Matrix A, B;
  const std::size_t elements = std::size_t(s) * std::size_t(s);
  if (refuse_allocation && refuse_allocation(elements)) {
    error_code = kErrorOutOfMemory;
    return 0.0;
  }
  try {
    A = Matrix(s, s, 0.0);
    B = Matrix(s, s, 0.0);
    for (int i = 0; i < s; ++i)
      for (int j = 0; j < s; ++j) {
        const double v = generator.Kiss() * 2.328306e-10 + 1.0;
        B[i][j] = v;
        A[j][i] = v;
      }
    // A holds the transpose of B, so the product is symmetric and has no negative eigenvalues, the
    // kind of matrix a Cholesky factorisation is meant for. Only the factorisation is timed.
    A = TNT::matmult(A, B);
    const std::clock_t start = std::clock();
    JAMA::Cholesky<double> cholesky(A);
    const std::clock_t stop = std::clock();
    return (double(stop - start) / CLOCKS_PER_SEC) * 0.5;
  } catch (const std::bad_alloc&) {
    error_code = kErrorOutOfMemory;
    return 0.0;
  }
}

double ProjectedCurveOptimization::estimate_optimization_minimization_time(bool count_nodes, bool automatic) {
  if (current_image_index >= 0 || !current_camera) return 0.0;
  // Measured once and then reused; 0.0 stands for not yet measured.
  if (reference_time() == 0.0) reference_time = reference_optimization_minimization_time();
  uint32_t node_count = 0, unknowns = 0;
  for (const LinePoint3D& node : nodes) {
    // Skips the nodes that number_nodes would fix, but without changing them.
    if (node.pending_fixed || node.fixed || node.faces.empty()) continue;
    ++node_count;
    unknowns += is_valid_normal(node.normal) ? 1 : 3;
  }
  const double q = double(count_nodes ? node_count : unknowns) / double(reference_size());
  // The work of a dense factorisation grows with the cube of its size: twice the reference size
  // gives 8 * 1.5 = 12 times the reference time. An automatic pass is counted at its full number
  // of rounds, though it may stop sooner.
  double seconds = q * q * q * reference_time() * 1.5;
  if (automatic) seconds *= auto_iterations();
  return seconds;
}
