// Mesh reduction: vertices whose removal moves the surface by less than a
// position limit and turns it by less than a normal limit are collapsed onto
// a neighbour, over at most 10 rounds of 20 passes in a shuffled order.
#include <cfloat>
#include <cmath>
#include <iostream>

#include "mirror/korvu_sk_mesh.h"
#include "vesk/rnd.h"

namespace {

// Radians in one degree, for the cosines of limits given in degrees.
constexpr double kDegrees = 0.017453292519943295;
constexpr int kIterations = 10;
constexpr uint32_t kPasses = 20;

// One sequence for the whole process: successive reductions continue it.
vesk::Rnd& shuffle_generator() {
  // The fixed seeds make a run repeatable: the same calls in a fresh process shuffle in the same
  // order.
  static vesk::Rnd rng(1456, 2912, 4368, 5824, 7280, 8736);
  return rng;
}

// Expects v to be one of the two ends; for a foreign vertex it would simply return the start.
uint32_t other_end(const KorvuSkMesh::Edge& edge, uint32_t v) { return edge.start() == v ? edge.end() : edge.start(); }

// A hard visible edge or one belonging to a curve is a feature line, so it is neither collapsed
// nor allowed to lose an end.
bool is_mergeable_kind(const KorvuSkMesh::Edge& e) {
  return (e.flags & (KorvuSkMesh::Edge::SMOOTH | KorvuSkMesh::Edge::SOFT | KorvuSkMesh::Edge::HIDDEN)) &&
         e.curve_id == 0;
}

}  // namespace

void shuffle_vertex_references(std::vector<ReductionVertexReference>& list) {
  const size_t n = list.size();
  if (n < 2) return;
  vesk::Rnd& rng = shuffle_generator();
  // Only the front half is walked, but each partner comes from the whole list. With n = 4 and a
  // draw of 0.6, j is 2; a draw equal to i or landing on n is repeated.
  for (size_t i = 0; i < n / 2; ++i) {
    size_t j = 0;
    do {
      j = size_t(rng.Uni() * double(n));
    } while (j >= n || j == i);
    std::swap(list[i], list[j]);
  }
}

// Both sides' material names are compared with those of the first live triangle. An edge with
// fewer than two live triangles is no boundary.
bool KorvuSkMesh::is_material_boundary_edge(uint32_t e) const {
  const Triangle* reference = nullptr;
  for (uint32_t t : edges[e].triangle_refs) {
    if (t >= triangles.size() || !triangles[t].is_valid()) continue;
    if (!reference) {
      reference = &triangles[t];
    } else if (triangles[t].material_name[0] != reference->material_name[0] ||
               triangles[t].material_name[1] != reference->material_name[1]) {
      return true;
    }
  }
  return false;
}

// Every live edge around the vertex must be mergeable, have exactly two live triangles and
// separate no materials. One border, crease or curve edge is enough to hold the vertex in place.
bool KorvuSkMesh::can_reduce_vertex_over_surface(uint32_t v) const {
  if (vertices[v].flags & Vertex::FIXED) return false;
  for (uint32_t e : vertices[v].edge_refs) {
    const Edge& edge = edges[e];
    if (!edge.is_valid()) continue;
    if (!is_mergeable_kind(edge)) return false;
    uint32_t live = 0;
    for (uint32_t t : edge.triangle_refs) live += t < triangles.size() && triangles[t].is_valid();
    if (edge.triangle_refs.empty() || live != 2) return false;
    if (is_material_boundary_edge(e)) return false;
  }
  return true;
}

// Estimates where a smooth surface through the neighbours would pass: the vertex is projected onto
// each neighbour's tangent plane, and the results are averaged with weights 1/distance, so near
// neighbours count more.
bool KorvuSkMesh::interpolate_vertex(uint32_t v, Vector3& position, Vector3& normal) {
  const Vertex& vertex = vertices[v];
  if (vertex.edge_refs.empty()) return false;
  const Vector3& p = vertex.position;
  double weights = 0.0;
  Vector3 normal_sum, position_sum;
  for (uint32_t e : vertex.edge_refs) {
    const Edge& edge = edges[e];
    if (!edge.is_valid()) continue;
    const Vertex& neighbour = vertices[other_end(edge, v)];
    if (!(neighbour.flags & Vertex::HAS_NORMAL)) continue;
    const Vector3& q = neighbour.position;
    const double d = vesk::norm(p - q);
    // A neighbour this close would make the weight 1/d explode, so its own position and normal are
    // the answer.
    if (!(d > 1e-6)) {
      position = q;
      normal = neighbour.normal;
      return true;
    }
    const double w = 1.0 / d;
    const Vector3& n = neighbour.normal;
    const double s = n * n;
    // With p = (0,0,2), q = (1,0,0) and n = (0,0,1) the offset along n is 2, so the projection is
    // (0,0,0). A normal too short to divide by leaves p unprojected.
    const Vector3 projected = std::fabs(s) > 0.001 ? p - (((p - q) * n) / s) * n : p;
    weights += w;
    normal_sum += w * n;
    position_sum += w * projected;
  }
  if (weights == 0.0) return false;
  const double length = vesk::norm(normal_sum);
  // Opposing normals can cancel out, leaving no direction to normalise.
  if (!(length > 1e-8)) return false;
  normal = normal_sum / length;
  // Goes just over half way: if p is at z = 2 and the average at z = 0, the result is z = 0.9, a
  // move of 1.1.
  position = 0.45 * p + 0.55 * (position_sum / weights);
  return true;
}

// Despite the name, true means the merge is acceptable. Each remaining triangle at v is tried with
// that corner moved to the other end of e, and its normal may not turn by more than
// face_rotation_angle.
bool KorvuSkMesh::does_merge_crease_mesh(uint32_t e, uint32_t v) const {
  const Edge& edge = edges[e];
  const uint32_t c = other_end(edge, v);
  const double bound = std::cos(ReductionParameters::current().face_rotation_angle * kDegrees);
  EntityReferences removed;
  for (uint32_t t : edge.triangle_refs)
    if (t < triangles.size() && triangles[t].is_valid()) removed.insert(get_merge_edge_info(t, v, e).triangle);
  for (uint32_t t : vertices[v].triangle_refs) {
    if (removed.count(t) || t >= triangles.size() || !triangles[t].is_valid()) continue;
    Vector3 before, after;
    if (!compute_triangle_normal(triangles[t], before)) return false;
    // The trial uses a copy, so a refused merge leaves the mesh as it was.
    Triangle moved = triangles[t];
    for (uint32_t& corner : moved.vertices)
      if (corner == v) corner = c;
    if (!compute_triangle_normal(moved, after)) return false;
    // With a limit of 30 degrees the bound is 0.866; a triangle turning 40 degrees gives 0.766 and
    // blocks the merge.
    if (before * after < bound) return false;
  }
  return true;
}

// The crease test stands last because it indexes vertices through the edge's ends, which the
// earlier terms have checked.
bool KorvuSkMesh::can_merge_over_edge(uint32_t e, uint32_t v) const {
  const Edge& edge = edges[e];
  return edge.is_valid() && is_mergeable_kind(edge) && edge.start() < vertex_count && edge.end() < vertex_count &&
         edge.start() != edge.end() && vertices[edge.start()].is_valid() && vertices[edge.end()].is_valid() &&
         does_merge_crease_mesh(e, v);
}

double KorvuSkMesh::compute_edge_length(uint32_t e) const {
  return vesk::norm(vertices[edges[e].end()].position - vertices[edges[e].start()].position);
}

void KorvuSkMesh::reduce() {
  if (vertex_count > kVertexCapacity - 1) return;
  const ReductionParameters& limits = ReductionParameters::current();
  double dx = 0, dy = 0, dz = 0;
  compute_bounding_box_size(dx, dy, dz);
  const double extent = std::max(dx, std::max(dy, dz));
  build_triangle_normals();
  build_vertex_normals();

  // The candidates hold pointers into the vertex table, so the table must not be reallocated while
  // the rounds run.
  std::vector<ReductionVertexReference> candidates;
  candidates.reserve(vertex_count);
  for (uint32_t slot = 0; slot < vertex_count; ++slot) {
    Vertex& v = vertices[slot];
    v.merge_count = 0;
    if (!v.is_valid()) continue;
    candidates.push_back(ReductionVertexReference{&v});
    // Turning is measured against this starting normal in every round, so small turns cannot add
    // up beyond the limit.
    v.reference_normal = v.normal;
  }
  const double cosine_limit = std::cos(limits.normal_difference * kDegrees);
  // Type 0 takes a percentage of the largest box side: an extent of 200 and 0.5 percent allow a
  // move of 1.0. Other types use an absolute length.
  const double distance_limit =
      limits.type == 0 ? extent * (limits.position_difference_percentage / 100.0) : limits.measure_in_inches();

  std::vector<uint32_t> ghost_edges, other_edges;
  ghost_edges.reserve(10);
  other_edges.reserve(10);
  for (int iteration = 1; iteration <= kIterations; ++iteration) {
    shuffle_vertex_references(candidates);
    uint32_t count = 0;
    for (uint32_t pass = 0; pass < kPasses; ++pass) {
      for (const ReductionVertexReference& reference : candidates) {
        Vertex& vertex = *reference.vertex;
        // A vertex gets its turn only in the pass equal to its merge_count, which is cleared once
        // before the first round.
        if (vertex.merge_count != pass || !vertex.is_valid()) continue;
        const uint32_t v = uint32_t(reference.vertex - vertices.data());
        if (!can_reduce_vertex_over_surface(v)) continue;
        Vector3 position, normal;
        if (!interpolate_vertex(v, position, normal)) continue;
        // The interpolated position is only measured, never stored here. Both tests are written
        // negated so that a NaN also rejects the vertex.
        if (!(vesk::norm(position - vertex.position) < distance_limit)) continue;
        if (!(vertex.reference_normal * normal > cosine_limit)) continue;

        ghost_edges.clear();
        other_edges.clear();
        for (uint32_t e : vertex.edge_refs) {
          if (!can_merge_over_edge(e, v)) continue;
          (edges[e].flags & Edge::GHOST ? ghost_edges : other_edges).push_back(e);
        }
        // If any ghost edge can be merged, only ghost edges compete, even when another edge is
        // shorter.
        const std::vector<uint32_t>& choices = ghost_edges.empty() ? other_edges : ghost_edges;
        uint32_t chosen = INVALID_INDEX;
        double shortest = DBL_MAX;
        for (uint32_t e : choices) {
          const double length = compute_edge_length(e);
          if (length < shortest) {
            shortest = length;
            chosen = e;
          }
        }
        if (chosen == INVALID_INDEX) continue;
        merge_vertices(chosen, v);
        ++count;
      }
    }
    std::cout << "iteration = " << iteration << " count = " << count << std::endl;
    // The merges changed the surface, and the next round's interpolation reads these normals.
    build_triangle_normals();
    build_vertex_normals();
    if (count == 0) break;
  }
  delete_linear_triangles();
  // Called here too because delete_linear_triangles renumbers only when it has deleted something.
  renumbered();
}
