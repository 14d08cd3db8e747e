// Runs a bumpy 150-node curve network through each optimisation of the
// optimiser (3 along normals, 4 with redistribution, 5 free; single solves
// and the automatic repeats) and prints the time per call. Then solves the
// regularised systems of a pass (150 unknowns along normals, 450
// direction-free) with our symmetric elimination and with Eigen's LDLT, and
// prints both times and ours divided by Eigen's.
// --short runs each once (CTest); otherwise the best of five runs counts.
// Times are the thread's CPU time.
#include <time.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>

#include "optimiser/projected_curve_optimization.h"

namespace {

double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

double best_of(int runs, const std::function<void()>& setup, const std::function<void()>& work) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    setup();
    const double start = cpu_seconds();
    work();
    best = std::min(best, cpu_seconds() - start);
  }
  return best;
}

// A 15 x 10 grid of 150 nodes with bumps; a third of the nodes carry a
// normal, so the direction-free passes mix one and three unknowns.
void network(ProjectedCurveOptimization& o) {
  const int w = 15, h = 10;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      o.add_vertex(r * w + c + 1, {double(c), double(r), 0.4 * std::sin(0.7 * c) * std::cos(0.5 * r) + 0.05 * ((r * 7 + c * 3) % 5)}, false);
  uint32_t id = 1;
  for (int r = 0; r + 1 < h; ++r)
    for (int c = 0; c + 1 < w; ++c) {
      const uint32_t p = r * w + c + 1;
      o.add_face(id++, p, p + 1, p + w + 1);
      o.add_face(id++, p, p + w + 1, p + w);
    }
  for (uint32_t k = 0; k < o.nodes.size(); k += 3) o.nodes[k].normal = {0, 0, 1};
}

// The regularised system of one pass, as the solvers build it.
void pass_system(bool direction_free, ProjectedCurveOptimization::Matrix& H, ProjectedCurveOptimization::Vector& g,
                 int& n) {
  ProjectedCurveOptimization o;
  network(o);
  o.optimize_nodes_fix_boundary_vertices = false;
  o.build_edges();
  uint32_t column = 0;
  for (uint32_t k = 0; k < o.nodes.size(); ++k) {
    LinePoint3D& node = o.nodes[k];
    if (!direction_free || k % 3 == 0) node.normal = {0, 0, 1};
    else node.normal = missing_point();
    node.unknown_index = k;
    o.unknown_columns[k] = column;
    column += is_valid_normal(node.normal) ? 1 : 3;
  }
  o.variable_count = o.nodes.size();
  n = direction_free ? 3 * o.variable_count : o.variable_count;
  H = ProjectedCurveOptimization::Matrix(n, n, 0.0);
  g = ProjectedCurveOptimization::Vector(n, 0.0);
  for (const PointerEdge3D& e : o.edges)
    if (e.qualifying()) direction_free ? o.calculate_direction_free_edge_costs(e, H, g) : o.calculate_edge_costs(e, H, g);
  double trace = 0;
  for (int i = 0; i < n; ++i) trace += H[i][i];
  for (int i = 0; i < n; ++i) H[i][i] += std::max(1e-8, 0.01 * trace / n);
}

}  // namespace

int main(int argc, char** argv) {
  const bool short_mode = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  const int runs = short_mode ? 1 : 5;
  // The passes log their lines; keep them out of the figures.
  std::ostringstream sink;
  std::streambuf* saved = std::clog.rdbuf(sink.rdbuf());

  struct Pass {
    const char* name;
    std::function<void(ProjectedCurveOptimization&)> run;
  };
  const Pass passes[] = {
      {"optimisation 3 (along normals)", [](ProjectedCurveOptimization& o) { o.optimize_nodes_smoothing(false); }},
      {"optimisation 3, automatic", [](ProjectedCurveOptimization& o) { o.optimize_nodes_smoothing(true); }},
      {"optimisation 4 (redistribution)", [](ProjectedCurveOptimization& o) { o.optimize_nodes_with_redistribution(true, false); }},
      {"optimisation 4, automatic", [](ProjectedCurveOptimization& o) { o.optimize_nodes_with_redistribution(true, true); }},
      {"optimisation 5 (free)", [](ProjectedCurveOptimization& o) { o.optimize_nodes_with_redistribution(false, false); }},
      {"optimisation 5, automatic", [](ProjectedCurveOptimization& o) { o.optimize_nodes_with_redistribution(false, true); }},
  };
  std::printf("150-node network, time per call (CPU seconds):\n");
  for (const Pass& pass : passes) {
    ProjectedCurveOptimization* o = nullptr;
    const double t = best_of(
        runs,
        [&] {
          delete o;
          o = new ProjectedCurveOptimization();
          network(*o);
        },
        [&] { pass.run(*o); });
    delete o;
    std::printf("  %-34s %9.4f s\n", pass.name, t);
  }

  std::printf("Dense symmetric solve of one pass, ours beside Eigen LDLT:\n");
  for (bool direction_free : {false, true}) {
    ProjectedCurveOptimization::Matrix H;
    ProjectedCurveOptimization::Vector g;
    int n = 0;
    pass_system(direction_free, H, g, n);
    Eigen::MatrixXd a(n, n);
    Eigen::VectorXd b(n);
    for (int i = 0; i < n; ++i) {
      b(i) = g[i];
      for (int j = 0; j < n; ++j) a(i, j) = H[i][j];
    }
    ProjectedCurveOptimization::Matrix h;
    ProjectedCurveOptimization::Vector x;
    const double ours = best_of(
        runs, [&] { h = H.copy(); x = g.copy(); },
        [&] { ProjectedCurveOptimization::solve_symmetric(h, x, n); });
    Eigen::VectorXd y;
    const double eigen = best_of(runs, [] {}, [&] { y = a.ldlt().solve(b); });
    double difference = 0;
    for (int i = 0; i < n; ++i) difference = std::max(difference, std::fabs(x[i] - y(i)));
    std::printf("  %3d unknowns: ours %.5f s, Eigen LDLT %.5f s, ratio %.2f (largest difference %.2g)\n", n, ours,
                eigen, ours / eigen, difference);
  }
  std::clog.rdbuf(saved);
  return 0;
}
