// Surface relaxation: the iterative steps that shape the surface once the
// projected boundary is triangulated. Every step is a Jacobi iteration: a pass
// computes all new values from the previous pass into scratch storage and
// writes them back together, so the result does not depend on vertex order.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "surface/mesh_builder.h"

namespace {

using Point = MeshBuilder::Point;

bool is_fixed(const MeshBuilder::VertexInfo& v) { return (v.flags & MeshBuilder::FIXED) != 0; }

bool is_loop_vertex(const MeshBuilder::VertexInfo& v) {
  const uint32_t loop = MeshBuilder::FIXED | MeshBuilder::ON_LOOP;
  return (v.flags & loop) == loop;
}

// v / |v|, or the zero vector for a zero-length v (a degenerate triangle has
// no direction, and NaN must not spread through the diffusions).
Point unit_or_zero(const Point& v) {
  const double length = vesk::norm(v);
  return length > 0.0 ? v / length : Point();
}

// The search the offset diffusions share. In each pass every free vertex for
// which direction(i, d) gives a direction tries staying, one step back and one
// step forward along it, and keeps the first position of least cost(i); a
// cost of DBL_MAX or NaN is never kept. All vertices move together at the end
// of the pass.
template <class Vertices, class Direction, class Cost>
void diffuse_by_offsets(Vertices& vertices, uint32_t passes, double step, Direction direction,
                        Cost cost) {
  const uint32_t n = vertices.size();
  std::vector<Point> next(n);
  const double offsets[3] = {0.0, -1.0, 1.0};
  for (uint32_t pass = 0; pass < passes; ++pass) {
    for (uint32_t i = 0; i < n; ++i) {
      const Point p = vertices[i].position;
      next[i] = p;
      Point d;
      if (is_fixed(vertices[i]) || !direction(i, d)) continue;
      double best = DBL_MAX;
      double best_offset = 0.0;
      for (double o : offsets) {
        vertices[i].position = p + (o * step) * d;
        const double c = cost(i);
        if (c < best) {
          best = c;
          best_offset = o;
        }
      }
      vertices[i].position = p;
      next[i] = p + (best_offset * step) * d;
    }
    for (uint32_t i = 0; i < n; ++i) vertices[i].position = next[i];
  }
}

}  // namespace

void MeshBuilder::laplacian_smoothing(uint32_t passes, bool in_plane) {
  if (passes == 0) return;
  const uint32_t n = mesh.vertices.size();
  std::vector<double> heights(n, 0.0);
  if (in_plane) {
    for (uint32_t i = 0; i < n; ++i) {
      VertexInfo& v = mesh.vertices[i];
      if (is_fixed(v)) continue;
      heights[i] = plane.normal * v.position + plane.offset;
      v.position -= heights[i] * plane.normal;
    }
  }
  const uint32_t with_neighbours = std::min<uint32_t>(n, uint32_t(mesh.vertex_neighbours.size()));
  std::vector<Point> next(n);
  for (uint32_t pass = 0; pass < passes; ++pass) {
    for (uint32_t i = 0; i < n; ++i) next[i] = mesh.vertices[i].position;
    for (uint32_t i = 0; i < with_neighbours; ++i) {
      const auto& neighbours = mesh.vertex_neighbours[i];
      if (is_fixed(mesh.vertices[i]) || neighbours.empty()) continue;
      Point sum;
      for (uint32_t k : neighbours) {
        const VertexInfo& q = mesh.vertices[k];
        if (in_plane && is_fixed(q)) {
          sum += q.position - (plane.normal * q.position + plane.offset) * plane.normal;
        } else {
          sum += q.position;
        }
      }
      next[i] = sum / double(neighbours.size());
    }
    for (uint32_t i = 0; i < n; ++i) mesh.vertices[i].position = next[i];
  }
  if (in_plane) {
    for (uint32_t i = 0; i < n; ++i) {
      VertexInfo& v = mesh.vertices[i];
      if (!is_fixed(v)) v.position += heights[i] * plane.normal;
    }
  }
}

void MeshBuilder::diffuse_normals_average(uint32_t passes) {
  const uint32_t n = mesh.vertices.size();
  std::vector<Point> next(n);
  for (uint32_t pass = 0; pass < passes; ++pass) {
    for (uint32_t i = 0; i < n; ++i) {
      const VertexInfo& v = mesh.vertices[i];
      next[i] = v.normal;
      if (is_loop_vertex(v) || v.normal_kind == 0 || i >= mesh.vertex_neighbours.size()) continue;
      Point sum;
      for (uint32_t k : mesh.vertex_neighbours[i]) {
        if (mesh.vertices[k].normal_kind != 0) sum += mesh.vertices[k].normal;
      }
      next[i] = sum;
    }
    for (uint32_t i = 0; i < n; ++i) {
      // A zero sum has no direction: the vertex keeps its old normal.
      const Point unit = next[i] / vesk::norm(next[i]);
      if (vesk::is_finite(unit)) mesh.vertices[i].normal = unit;
    }
  }
}

void MeshBuilder::diffuse_using_plane_normal(uint32_t passes) {
  const uint32_t n = mesh.vertices.size();
  const uint32_t with_neighbours = std::min<uint32_t>(n, uint32_t(mesh.vertex_neighbours.size()));
  std::vector<Point> next(n);
  for (uint32_t pass = 0; pass < passes; ++pass) {
    for (uint32_t i = 0; i < n; ++i) next[i] = mesh.vertices[i].position;
    for (uint32_t i = 0; i < with_neighbours; ++i) {
      const auto& neighbours = mesh.vertex_neighbours[i];
      if (is_fixed(mesh.vertices[i]) || neighbours.empty()) continue;
      const Point p = mesh.vertices[i].position;
      Point projected, mean;
      for (uint32_t k : neighbours) {
        const VertexInfo& q = mesh.vertices[k];
        const Point& m = q.normal;
        const double m2 = m * m;
        if (q.normal_kind != 0 && m2 > 0.001) {
          // Foot of p on the tangent plane of the neighbour.
          projected += p - ((m * (p - q.position)) / m2) * m;
        } else {
          projected += q.position;
        }
        mean += q.position;
      }
      const double k = double(neighbours.size());
      next[i] = 0.55 * (projected / k) + 0.45 * (mean / k);
    }
    for (uint32_t i = 0; i < n; ++i) mesh.vertices[i].position = next[i];
  }
}

void MeshBuilder::build_edge_index() {
  const uint32_t n = mesh.vertices.size();
  vertex_edges.assign(n, std::set<MeshModel::EdgeInfo>());
  // The triangles of every vertex pair, in index order.
  std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> pair_triangles;
  for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
    const auto& tri = mesh.triangles[t];
    for (unsigned i = 0; i < 3; ++i) {
      const uint32_t a = tri.c[i], b = tri.c[(i + 1) % 3];
      auto& list = pair_triangles[{std::min(a, b), std::max(a, b)}];
      if (list.empty() || list.back() != t) list.push_back(t);
    }
  }
  const uint32_t with_triangles = std::min<uint32_t>(n, uint32_t(mesh.vertex_triangles.size()));
  for (uint32_t v = 0; v < with_triangles; ++v) {
    for (uint32_t t : mesh.vertex_triangles[v]) {
      const auto& tri = mesh.triangles[t];
      for (unsigned i = 0; i < 3; ++i) {
        MeshModel::EdgeInfo edge(tri.c[i], tri.c[(i + 1) % 3]);
        edge.triangles.push_back(t);
        for (uint32_t other : pair_triangles[{edge.first, edge.second}]) {
          if (other != t) edge.triangles.push_back(other);
        }
        vertex_edges[v].insert(std::move(edge));
      }
    }
  }
}

double MeshBuilder::get_energy(const MeshModel::EdgeInfo& edge) const {
  if (edge.triangles.empty()) return -1.0;
  if (edge.triangles.size() < 2) {
    Point n;
    if (!get_edge_boundary_normal(edge.first, edge.second, n, false)) return -1.0;
    const Point t = unit_or_zero(mesh.get_triangle_normal(edge.triangles[0]));
    const Point minus = t - n, plus = t + n;
    return std::min(minus * minus, plus * plus);
  }
  const Point t0 = unit_or_zero(mesh.get_triangle_normal(edge.triangles[0]));
  const Point t1 = unit_or_zero(mesh.get_triangle_normal(edge.triangles[1]));
  const Point d = t1 - t0;
  return d * d;
}

void MeshBuilder::diffuse_minimum_edge_bending(uint32_t passes) {
  auto direction = [this](uint32_t e, Point& d) {
    if (e >= mesh.vertex_triangles.size() || mesh.vertex_triangles[e].empty() ||
        e >= vertex_edges.size())
      return false;
    Point sum;
    for (uint32_t t : mesh.vertex_triangles[e]) sum += mesh.get_triangle_normal(t);
    const double length = vesk::norm(sum);
    if (!(length > 0.0)) return false;
    d = sum / length;
    return true;
  };
  auto mean_bending = [this](uint32_t e) {
    double total = 0.0;
    uint32_t counted = 0;
    for (const MeshModel::EdgeInfo& edge : vertex_edges[e]) {
      const double energy = get_energy(edge);
      if (energy < 0) continue;
      total += energy;
      ++counted;
    }
    return counted > 0 ? total / counted : DBL_MAX;
  };
  diffuse_by_offsets(mesh.vertices, passes, grid_step / 100.0, direction, mean_bending);
}

void MeshBuilder::diffuse_minimum_area_planar(uint32_t passes, bool weighted) {
  auto along_plane_normal = [this](uint32_t i, Point& d) {
    d = plane.normal;
    return i < mesh.vertex_triangles.size();
  };
  auto covered_area = [this, weighted](uint32_t i) {
    double energy = 0.0;
    for (uint32_t t : mesh.vertex_triangles[i]) {
      const Point tn = mesh.get_triangle_normal(t);
      double area = vesk::norm(tn) / 2.0;
      if (weighted) {
        Point corner_normals;
        bool any = false;
        for (unsigned k = 0; k < 3; ++k) {
          const VertexInfo& c = mesh.vertices[mesh.triangles[t].c[k]];
          if (c.normal_kind == 0) continue;
          corner_normals += c.normal;
          any = true;
        }
        if (any) {
          const double w = 1.0 + unit_or_zero(tn) * unit_or_zero(corner_normals);
          const double z = w <= 2.0 ? (4.0 - w * w) / 4.0 : 0.0;
          area *= std::pow(z, 5);
        }
      }
      energy += area;
    }
    // No area at all is no evidence for a position.
    return energy != 0.0 ? energy : DBL_MAX;
  };
  diffuse_by_offsets(mesh.vertices, passes, grid_step / 100.0, along_plane_normal, covered_area);
}

void MeshBuilder::diffuse_fit_to_normals(uint32_t passes) {
  auto along_plane_normal = [this](uint32_t, Point& d) {
    d = plane.normal;
    return true;
  };
  auto normal_misfit = [this](uint32_t i) {
    Point sum;
    if (i < mesh.vertex_triangles.size()) {
      for (uint32_t t : mesh.vertex_triangles[i]) sum += mesh.get_triangle_normal(t);
    }
    const double w = mesh.vertices[i].normal * unit_or_zero(sum) + 1.0;
    return w <= 2.0 ? (4.0 - w * w) / 4.0 : 0.0;
  };
  diffuse_by_offsets(mesh.vertices, passes, grid_step / 100.0, along_plane_normal, normal_misfit);
}

void MeshBuilder::initialize_internal_positions() {
  // The sketch points together weigh five times the loop.
  const double sketch_weight =
      sketch_points.empty() ? 0.0 : 5.0 * double(outer_loop.size()) / double(sketch_points.size());
  Point weighted_sum;
  double total_weight = 0.0;
  for (uint32_t i = 0; i < outer_loop.size(); ++i) {
    if (!is_fixed(outer_loop[i])) continue;
    weighted_sum += outer_loop[i].position;
    total_weight += 1.0;
  }
  for (uint32_t i = 0; i < sketch_points.size(); ++i) {
    if (!is_fixed(sketch_points[i])) continue;
    weighted_sum += sketch_weight * sketch_points[i].position;
    total_weight += sketch_weight;
  }
  if (!(total_weight > 0.0)) return;
  const Point c = weighted_sum / total_weight;
  for (uint32_t i = 0; i < mesh.vertices.size(); ++i) {
    VertexInfo& v = mesh.vertices[i];
    if (is_fixed(v)) continue;
    v.position += ((c - v.position) * plane.normal) * plane.normal;
  }
}
