// Smoothing that keeps the surface: each free vertex moves to the centroid of
// its neighbours dropped onto the nearest plane of a triangle around it, so
// the mesh evens out without flattening.
#include <cmath>
#include <vector>

#include "surface/mesh_builder.h"

namespace {

using Point = MeshBuilder::Point;

// A triangle's unit normal from its unnormalised one; false for a triangle
// too small to have a direction.
bool unit_normal(const Point& triangle_normal, Point& unit) {
  const double length = vesk::norm(triangle_normal);
  if (length <= 1e-5) return false;
  unit = triangle_normal / length;
  return true;
}

// The centroid dropped onto the plane through on_plane with unit normal m,
// and how far it had to move.
void drop_onto_unit_plane(const Point& m, const Point& on_plane, const Point& centroid, Point& dropped,
                          double& distance) {
  const double delta = m * (centroid - on_plane);
  dropped = centroid - delta * m;
  distance = std::fabs(delta);
}

// Candidate plane of one triangle: the centroid dropped onto it, and how far
// it had to move. False for a triangle too small to have a direction.
bool drop_onto_plane(const Point& triangle_normal, const Point& on_plane, const Point& centroid,
                     Point& dropped, double& distance) {
  Point m;
  if (!unit_normal(triangle_normal, m)) return false;
  drop_onto_unit_plane(m, on_plane, centroid, dropped, distance);
  return true;
}

Point neighbour_centroid(const MeshBuilder::Mesh& mesh, MeshModel::IndexLists::List neighbours) {
  Point sum;
  for (uint32_t k : neighbours) sum += mesh.vertices[k].position;
  return sum / double(neighbours.size());
}

}  // namespace

void MeshBuilder::resample_mesh(uint32_t passes) {
  if (passes == 0) return;
  // The snapshot and the tables below live in the builder between calls, so
  // a call reuses their storage instead of allocating it again.
  RelaxationScratch& scratch = relaxation_scratch_;
  Mesh& snapshot = scratch.snapshot;
  snapshot = mesh;
  // The adjacency comes with the copy (the caller keeps it current); lists
  // of another length cannot be this mesh's and are built afresh.
  const uint32_t vertex_count = snapshot.vertices.size();
  if (snapshot.vertex_neighbours.size() != vertex_count) snapshot.build_vertex_neighbours();
  if (snapshot.vertex_triangles.size() != vertex_count) snapshot.build_triangle_neighbours();
  // The candidate planes belong to the snapshot, which does not move: each
  // triangle's unit normal is worked out once, not once per corner and pass.
  std::vector<Point>& plane_units = scratch.plane_units;
  std::vector<char>& plane_usable = scratch.plane_usable;
  plane_units.assign(snapshot.triangles.size(), Point());
  plane_usable.assign(snapshot.triangles.size(), 0);
  const uint32_t n = mesh.vertices.size();
  for (uint32_t t = 0; t < plane_units.size(); ++t) {
    const MeshModel::TriangleIndices& tri = snapshot.triangles[t];
    if (tri.c[0] >= n || tri.c[1] >= n || tri.c[2] >= n) continue;
    plane_usable[t] = unit_normal(snapshot.get_triangle_normal(t), plane_units[t]);
  }
  std::vector<Point>& next = scratch.next;
  next.resize(n);
  for (uint32_t pass = 0; pass < passes; ++pass) {
    for (uint32_t i = 0; i < n; ++i) {
      next[i] = mesh.vertices[i].position;
      if ((mesh.vertices[i].flags & FIXED) || snapshot.vertex_neighbours[i].empty()) continue;
      const Point centroid = neighbour_centroid(mesh, snapshot.vertex_neighbours[i]);
      const Point& on_plane = snapshot.vertices[i].position;
      double best = 0.0;
      bool found = false;
      for (uint32_t t : snapshot.vertex_triangles[i]) {
        if (!plane_usable[t]) continue;
        Point dropped;
        double distance;
        drop_onto_unit_plane(plane_units[t], on_plane, centroid, dropped, distance);
        if (!found || distance < best) {
          best = distance;
          next[i] = dropped;
          found = true;
        }
      }
    }
    for (uint32_t i = 0; i < n; ++i) mesh.vertices[i].position = next[i];
  }
}

void MeshBuilder::resample_mesh_2(uint32_t passes, const Mesh& reference) {
  const uint32_t n = mesh.vertices.size();
  std::vector<Point> next(n);

  // Tries the reference triangle t for a centroid: it counts only when the
  // dropped point lies inside it and is nearer than the best so far.
  auto try_triangle = [&reference](uint32_t t, const Point& centroid, bool& found, double& best,
                                   Point& result) {
    const Point& first = reference.vertices[reference.triangles[t].c[0]].position;
    Point dropped;
    double distance;
    if (!drop_onto_plane(reference.get_triangle_normal(t), first, centroid, dropped, distance)) return;
    if (!reference.inside_triangle(t, dropped)) return;
    if (found && !(distance < best)) return;
    best = distance;
    result = dropped;
    found = true;
  };

  for (uint32_t pass = 0; pass < passes; ++pass) {
    for (uint32_t i = 0; i < n; ++i) {
      next[i] = mesh.vertices[i].position;
      if ((mesh.vertices[i].flags & FIXED) || i >= mesh.vertex_neighbours.size() ||
          mesh.vertex_neighbours[i].empty())
        continue;
      const Point centroid = neighbour_centroid(mesh, mesh.vertex_neighbours[i]);
      bool found = false;
      double best = 0.0;
      Point result;
      if (i < reference.vertex_triangles.size()) {
        for (uint32_t t : reference.vertex_triangles[i]) try_triangle(t, centroid, found, best, result);
      }
      if (!found) {
        for (uint32_t t = 0; t < reference.triangles.size(); ++t) try_triangle(t, centroid, found, best, result);
      }
      if (found) next[i] = result;
    }
    for (uint32_t i = 0; i < n; ++i) mesh.vertices[i].position = next[i];
  }
}
