// Normal estimation and orientation: the caller may give normals for some
// boundary points, and the surface must bulge the way they say. These steps
// complete the normals and wind the triangles to match them.
#include <cmath>
#include <utility>
#include <vector>

#include "surface/mesh_builder.h"

namespace {

bool is_loop_vertex(const MeshBuilder::VertexInfo& v) {
  const uint32_t loop = MeshBuilder::FIXED | MeshBuilder::ON_LOOP;
  return (v.flags & loop) == loop;
}

// An edge normal is read only from a vertex with FIXED, ON_LOOP and HAS_NORMAL.
bool carries_edge_normal(const MeshBuilder::VertexInfo& v, bool allow_kind_2) {
  return (v.flags & 7u) == 7u && (v.normal_kind == 3 || (allow_kind_2 && v.normal_kind == 2));
}

// i + step in 32-bit arithmetic, as the step is stored.
uint32_t step_from(uint32_t i, int32_t step) { return i + static_cast<uint32_t>(step); }

}  // namespace

void MeshBuilder::preprocess_boundary_normals() {
  uint32_t agree = 0, against = 0;
  for (uint32_t i = 0; i < outer_loop.size(); ++i) {
    const VertexInfo& v = outer_loop[i];
    if (v.normal_kind == 0) continue;
    if (v.normal * plane.normal >= 0) {
      ++agree;
    } else {
      ++against;  // NaN lands here too
    }
  }
  if (agree < against) {
    plane.normal = -1.0 * plane.normal;
    plane.offset = -plane.offset;
  }
}

void MeshBuilder::initialize_boundary_normals_average() {
  preprocess_boundary_normals();
  const uint32_t n = outer_loop.size();
  std::vector<uint32_t> interpolated;
  for (uint32_t b = 0; b < n; ++b) {
    if (outer_loop[b].normal_kind != 0) continue;

    double forward = 0.0;
    uint32_t q = b;
    bool found_forward = false;
    for (uint32_t j = 1, previous = b; j < n; ++j) {
      const uint32_t k = (b + j) % n;
      forward += vesk::norm(outer_loop[k].position - outer_loop[previous].position);
      previous = k;
      if (outer_loop[k].normal_kind != 0) {
        q = k;
        found_forward = true;
        break;
      }
    }
    if (n < 2) break;

    double backward = 0.0;
    uint32_t s = b;
    bool found_backward = false;
    for (uint32_t j = 1, previous = b; j < n; ++j) {
      const uint32_t k = (b + n - j) % n;
      backward += vesk::norm(outer_loop[k].position - outer_loop[previous].position);
      previous = k;
      if (outer_loop[k].normal_kind != 0) {
        s = k;
        found_backward = true;
        break;
      }
    }
    // No loop vertex has a normal at all.
    if (!found_backward || !found_forward) break;

    Point normal;
    if (q == s) {
      normal = outer_loop[s].normal;
    } else if (forward + backward > 0.0) {
      // Each neighbour weighs by the distance to the other: the nearer weighs more.
      normal = (backward * outer_loop[q].normal + forward * outer_loop[s].normal) /
               (forward + backward);
    } else {
      // Coincident points: no distance to weigh by, so equal weights.
      normal = 0.5 * (outer_loop[q].normal + outer_loop[s].normal);
    }
    const double length = vesk::norm(normal);
    if (length > 0.0) normal /= length;
    outer_loop[b].normal = normal;
    interpolated.push_back(b);
  }
  // Kinds change only now, so interpolated normals never serve as sources.
  for (uint32_t b : interpolated) outer_loop[b].normal_kind = 1;
}

void MeshBuilder::initialize_internal_normals_average() {
  for (uint32_t v = 0; v < mesh.vertices.size(); ++v) {
    VertexInfo& vertex = mesh.vertices[v];
    if (vertex.normal_kind != 0 || is_loop_vertex(vertex)) continue;
    Point sum;
    bool any = false;
    for (uint32_t l = 0; l < outer_loop.size(); ++l) {
      const VertexInfo& loop = outer_loop[l];
      if (loop.normal_kind == 0) continue;
      const double w = 1.0 / (vesk::norm(vertex.position - loop.position) + 0.001);
      sum += w * loop.normal;
      any = true;
    }
    const double length = vesk::norm(sum);
    if (any && length > 0.0) {
      vertex.normal = sum / length;
      vertex.normal_kind = 1;
    }
  }
}

bool MeshBuilder::get_edge_boundary_normal(uint32_t a, uint32_t b, Point& out,
                                           bool allow_kind_2) const {
  out = Point();
  const uint32_t n = mesh.vertices.size();
  if (a < n) {
    const VertexInfo& va = mesh.vertices[a];
    if (carries_edge_normal(va, allow_kind_2) && step_from(a, va.edge_step) == b) {
      out = va.normal;
      return true;
    }
  }
  if (b < n) {
    const VertexInfo& vb = mesh.vertices[b];
    if (carries_edge_normal(vb, allow_kind_2) && step_from(b, vb.edge_step) == a) {
      out = vb.normal;
      return true;
    }
  }
  return false;
}

void MeshBuilder::set_mesh_orientation_using_normals(const Point& reference, bool use_reference) {
  uint32_t agree = 0, against = 0;
  for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
    const MeshModel::TriangleIndices& tri = mesh.triangles[t];
    const Point normal = mesh.get_triangle_normal(t);
    for (unsigned k = 0; k < 3; ++k) {
      Point edge_normal;
      if (!get_edge_boundary_normal(tri.c[k], tri.c[(k + 1) % 3], edge_normal, true)) {
        if (!use_reference) continue;
        edge_normal = reference;
      }
      if (edge_normal * normal < 0) {
        ++against;
      } else {
        ++agree;
      }
    }
  }
  if (against < agree) {
    for (MeshModel::TriangleIndices& tri : mesh.triangles) std::swap(tri.c[0], tri.c[2]);
  }
}
