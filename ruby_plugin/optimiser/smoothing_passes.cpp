// The passes through which the plug-in smooths a network, with their timing
// lines, and the node-level measures and search that work with a camera.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <iostream>
#include <set>
#include <vector>

#include "optimiser/projected_curve_optimization.h"
#include "optimiser/smoothing_passes.h"
#include "vesk/assert.h"

namespace {

// Runs and times the smoothing solves, and offers a search that moves one node along its normal to
// where the faces around it agree best. Both passes first look for a pending clear of the nodes;
// if there is one, they complete it and solve nothing in that call. The search measures
// disagreement through calculate_normal_cost, which relies on visited_edges to count a shared edge
// once, so that set must be emptied before each new measurement.
double processor_seconds(std::clock_t start, std::clock_t stop) { return double(stop - start) / CLOCKS_PER_SEC; }

// The cross product takes corner 2 before corner 1, so corners (0,0,0), (1,0,0), (0,1,0) give
// (0,0,-1). The face must have an area, or the length divided by is 0.
Point3 face_normal(const FaceBase3D& face) {
  const Point3 a = face.corners[0]->position;
  const Point3 N = vesk::cross(face.corners[2]->position - a, face.corners[1]->position - a);
  return N / vesk::norm(N);
}

}  // namespace

namespace Local {

// The mean is not scaled back to length 1, and the node needs at least one face for the division.
Point3 get_vertex_normal_mean(const LinePoint3D& node) {
  Point3 sum{0.0, 0.0, 0.0};
  for (const FaceBase3D* face : node.faces) sum += face_normal(*face);
  return sum / double(node.faces.size());
}

double get_face_normal_cost(const FaceBase3D& face, const Point3& direction) { return face_normal(face) * direction; }

}  // namespace Local

void ProjectedCurveOptimization::optimize_nodes_smoothing(bool automatic) {
  if (vertices_cleared()) {
    complete_pending_clear();
    return;
  }
  if (nodes.empty() || faces.empty()) return;
  const std::clock_t start = std::clock();
  optimize_nodes_no_image_with_minimization(automatic);
  const std::clock_t stop = std::clock();
  std::clog << "Optimization took " << processor_seconds(start, stop) << " seconds" << std::endl;
}

void ProjectedCurveOptimization::optimize_nodes_with_redistribution(bool with_distribution, bool automatic) {
  if (vertices_cleared()) {
    complete_pending_clear();
    return;
  }
  if (nodes.empty() || faces.empty()) return;
  const std::clock_t start = std::clock();
  optimize_nodes_no_image_with_direction_free_minimization(with_distribution, automatic);
  const std::clock_t stop = std::clock();
  std::clog << "Optimization took " << processor_seconds(start, stop) << " seconds" << std::endl;
}

void ProjectedCurveOptimization::prepare_point_ptrs(bool sort) {
  // A list of the right length is kept, and its last order is shuffled again.
  if (node_order.size() != nodes.size()) {
    node_order.clear();
    for (LinePoint3D& node : nodes) node_order.push_back(&node);
  }
  std::vector<LinePoint3D*> order(node_order.begin(), node_order.end());
  // A Fisher-Yates shuffle from the front: entry i swaps with one of the entries 0 to i, itself
  // included.
  for (std::size_t i = 1; i < order.size(); ++i) std::swap(order[i], order[rng.Kiss() % (i + 1)]);
  if (sort)
    std::sort(order.begin(), order.end(),
              [](const LinePoint3D* a, const LinePoint3D* b) { return a->faces.size() > b->faces.size(); });
  node_order.assign(order.begin(), order.end());
}

void ProjectedCurveOptimization::assign_temporary_node_variables(const BACameraModel& camera) {
  for (LinePoint3D& node : nodes) {
    vesk::Coordinate2D<double> image;
    double depth;
    camera.project(node.position, image, depth);
    node.image_position = image;
  }
}

void ProjectedCurveOptimization::calculate_normal_difference_on_edge(const PointerEdge3D& edge, double& sum,
                                                                     double& count) {
  if (!visited_edges.insert(edge.index).second) return;
  if (!edge.interior()) return;
  const Point3 a = edge.ends[0]->position;
  const Point3 ba = edge.ends[1]->position - a;
  const Point3 N1 = vesk::cross(edge.wings[0]->position - a, ba);
  // The operands are swapped against N1 so that both normals agree on a flat edge: with a at the
  // origin, ba = (1,0,0) and wings at (0,1,0) and (0,-1,0), both are (0,0,-1).
  const Point3 N2 = vesk::cross(ba, edge.wings[1]->position - a);
  const Point3 n1 = N1 / vesk::norm(N1);
  const Point3 n2 = N2 / vesk::norm(N2);
  // A smooth edge adds 0 when flat and 2 at a right angle. An angle edge compares cosines: n1 * n2
  // = 0 against 60 degrees adds 0.5 * 0.25 = 0.125. A crease with angle 0 adds nothing, not even
  // to the count.
  if (edge.smooth) {
    const Point3 r = n1 - n2;
    sum += r * r;
    count += 1;
  } else if (!(edge.angle == 0.0)) {
    const double h = n1 * n2 - std::cos(edge.angle);
    sum += 0.5 * h * h;
    count += 1;
  }
}

void ProjectedCurveOptimization::calculate_normal_cost(const FaceBase3D& face, double& sum, double& count) {
  for (const PointerEdge3D* edge : face.edges)
    if (edge) calculate_normal_difference_on_edge(*edge, sum, count);
}

namespace {

// The direction a node is searched along: its normal, else the mean of its
// signed first-face normals, else (0, 0, 0).
Point3 search_direction(const LinePoint3D& node) {
  if (is_valid_normal(node.normal)) return node.normal;
  Point3 sum{0.0, 0.0, 0.0};
  int count = 0;
  for (const auto& [edge, mark] : node.edges) {
    if (mark == 0) continue;
    Point3 n;
    if (!edge->normal1(n)) {
      ASSERT_AT(false, "ruby_plugin/Face3D", 509, "edge.normal1(n0)");
      continue;
    }
    sum += mark == 2 ? -1.0 * n : n;
    ++count;
  }
  if (count == 0) return {0.0, 0.0, 0.0};
  const Point3 mean = sum / double(count);
  return mean / vesk::norm(mean);
}

}  // namespace

void ProjectedCurveOptimization::move_selected_node_with_face_no_image(const BACameraModel& camera,
                                                                       LinePoint3D& node, double step,
                                                                       int start_level, int levels) {
  // The root mean disagreement of the edges of the node's inside faces;
  // false when there are none.
  auto cost_here = [&](double& cost) {
    visited_edges.clear();
    double sum = 0.0, count = 0.0;
    for (const FaceBase3D* face : node.faces)
      if (!face->outside) calculate_normal_cost(*face, sum, count);
    if (count == 0) return false;
    cost = std::sqrt(sum / count);
    return true;
  };
  double best_cost;
  if (!cost_here(best_cost)) {
    std::clog << "Could not find any appropriate faces for node " << node.id << std::endl;
    return;
  }
  const Point3 n = search_direction(node);
  vesk::Coordinate2D<double> image0, image1;
  double depth;
  camera.project(node.position, image0, depth);
  // k is the world length of one pixel at the node's depth. A trial move of k * step is projected
  // to see how many pixels it covers, and s rescales it to cover step pixels: k = 0.01, step = 2
  // and a delta of 1 give s = 0.04.
  const double k = depth / camera.f;
  double unused;
  camera.project(node.position + (k * step) * n, image1, unused);
  const double delta = vesk::norm(image1 - image0);
  double s = (k * step) * step / delta;

  long long stride = 1LL << std::max(0, levels);
  long long N = 2 * stride;
  double half = s / 2;
  Point3 best = node.position;
  Point3 base = best;
  long long best_index = 0;
  std::set<long long> evaluated;
  for (int level = 0; level < levels; ++level) {
    if (level > 0) {
      stride /= 2;
      N = 2 * stride;
      half /= 2;
      s = 2 * half;
    }
    // Tested after the halving, so a search starting at level 1 begins with half the offsets that
    // level 0 would have tried.
    if (level < start_level) continue;
    double t = -s;
    for (long long g = -N; g <= N; g += stride, t += half) {
      if (g == 0) continue;
      const long long index = g + best_index;
      if (level > 0 && evaluated.count(index)) continue;
      node.position = base + t * n;
      for (LineBase3D* line : node.lines) line->update_geometry();
      double cost;
      if (!cost_here(cost)) continue;
      evaluated.insert(index);
      if (cost < best_cost) {
        best_cost = cost;
        best = node.position;
        best_index = index;
      }
    }
    // The centre moves only between levels, so all trials of one level are measured from the same
    // point.
    base = best;
  }
  // The node still holds the last trial, so the best position is put back; without an improvement
  // that is where it started.
  node.set(best);
}
