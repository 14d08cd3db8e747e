// Reduces a gently curved 1,482-vertex mirror with the default limits and
// simplifies the same surface with CGAL's edge collapse down to the vertex
// count the reduction kept; prints both times, the vertices kept and the
// largest distance of the original vertices from each result.
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_simplification/edge_collapse.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "mirror/korvu_sk_mesh.h"

namespace {

using Mesh = KorvuSkMesh;
using V3 = KorvuSkMesh::Vector3;
using Kernel = CGAL::Simple_cartesian<double>;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;
namespace SMS = CGAL::Surface_mesh_simplification;

constexpr int kColumns = 39;
constexpr int kRows = 38;

// Columns 0 to 18 are flat and the swell starts at column 19, where sin(0) is 0, so the halves
// meet without a step. The result depends on x and y alone, so largest_deviation can recompute the
// original positions instead of storing them.
V3 surface_point(int x, int y) {
  // Flat on one half, a gentle swell on the other.
  const double h = x < kColumns / 2 ? 0.0 : 1.5 * std::sin(0.15 * (x - kColumns / 2)) * std::cos(0.12 * y);
  return V3(x, y, h);
}

std::vector<std::array<int, 3>> grid_triangles() {
  std::vector<std::array<int, 3>> triangles;
  for (int y = 0; y + 1 < kRows; ++y) {
    for (int x = 0; x + 1 < kColumns; ++x) {
      // Cuts the cell along the diagonal from a to c, with both halves wound the same way. The
      // first cell has a = 0, b = 1, c = 40, d = 39 and gives the triangles (0, 1, 40) and (0, 40,
      // 39).
      const int a = y * kColumns + x, b = a + 1, c = a + kColumns + 1, d = a + kColumns;
      triangles.push_back({a, b, c});
      triangles.push_back({a, c, d});
    }
  }
  return triangles;
}

std::unique_ptr<Mesh> build_mirror() {
  auto mesh = std::make_unique<Mesh>();
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kColumns; ++x) {
      Mesh::Vertex v;
      // The id equals the order of appending, so the indices from grid_triangles name the right
      // vertices.
      v.entity_id_ = uint32_t(y * kColumns + x);
      v.position = surface_point(x, y);
      mesh->append_vertex(v);
    }
  }
  uint32_t next_edge = 0, next_face = 0;
  for (const auto& t : grid_triangles())
    mesh->append_triangle_face(uint32_t(t[0]), uint32_t(t[1]), uint32_t(t[2]), next_edge, next_face);
  mesh->end_create(false);
  return mesh;
}

SurfaceMesh build_surface_mesh() {
  SurfaceMesh mesh;
  std::vector<SurfaceMesh::Vertex_index> index;
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kColumns; ++x) {
      const V3 p = surface_point(x, y);
      index.push_back(mesh.add_vertex(Kernel::Point_3(p.x, p.y, p.z)));
    }
  for (const auto& t : grid_triangles()) mesh.add_face(index[t[0]], index[t[1]], index[t[2]]);
  return mesh;
}

double distance_to_segment(const V3& p, const V3& a, const V3& b) {
  const V3 d = b - a;
  const double length = d * d;
  // t is the place of the foot along the segment, held between the ends: with a = (0,0,0), b =
  // (2,0,0) and p = (3,0,0) it is 6 / 4 = 1.5, cut to 1, and the distance is 1. A segment of no
  // length takes t = 0, which measures to a.
  const double t = length > 0 ? std::max(0.0, std::min(1.0, ((p - a) * d) / length)) : 0.0;
  return vesk::norm(p - (a + t * d));
}

// Distance to the plane when the foot lies inside, else to the nearest side.
double distance_to_triangle(const V3& p, const V3& a, const V3& b, const V3& c) {
  const V3 n = vesk::cross(b - a, c - a);
  const double len = vesk::norm(n);
  // Three corners in a line leave no normal to divide by, so the distance to a is returned.
  if (len == 0) return vesk::norm(p - a);
  const V3 u = n / len;
  const double d = (p - a) * u;
  const V3 f = p - d * u;
  // Each cross product points along n when the foot f is on the inner side of that edge. All three
  // must agree; a zero means f lies on the edge's line and counts as inside.
  const V3 c0 = vesk::cross(b - a, f - a), c1 = vesk::cross(c - b, f - b), c2 = vesk::cross(a - c, f - c);
  if (c0 * n >= 0 && c1 * n >= 0 && c2 * n >= 0) return std::fabs(d);
  return std::min(distance_to_segment(p, a, b), std::min(distance_to_segment(p, b, c), distance_to_segment(p, c, a)));
}

double largest_deviation(const std::vector<std::array<V3, 3>>& triangles) {
  double worst = 0;
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kColumns; ++x) {
      const V3 p = surface_point(x, y);
      // The nearest triangle counts for each vertex, and the worst vertex decides. An empty list
      // leaves 1e300 as the result.
      double best = 1e300;
      for (const auto& t : triangles) best = std::min(best, distance_to_triangle(p, t[0], t[1], t[2]));
      worst = std::max(worst, best);
    }
  return worst;
}

// Stops CGAL's collapses once the mesh is down to a vertex count.
struct VertexCountStop {
  size_t vertices;
  template <typename Cost, typename Profile>
  bool operator()(const Cost&, const Profile& profile, size_t, size_t) const {
    // A collapse takes away one vertex, so the count comes down to the target exactly. If CGAL
    // first runs out of edges it may collapse, more vertices remain, and main prints the count
    // reached.
    return profile.surface_mesh().number_of_vertices() <= vertices;
  }
};

template <typename Body>
double seconds_of(Body&& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const bool short_run = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  const int runs = short_run ? 3 : 10;
  ReductionParameters::current() = ReductionParameters();

  double ours = 1e300;
  uint32_t kept = 0;
  std::vector<std::array<V3, 3>> our_triangles;
  for (int run = 0; run < runs; ++run) {
    // reduce alters the mesh, so each run builds a fresh one, outside the timed call.
    auto mesh = build_mirror();
    std::stringstream discard;
    auto* saved = std::cout.rdbuf(discard.rdbuf());
    ours = std::min(ours, seconds_of([&] { mesh->reduce(); }));
    // Must come before discard is destroyed at the end of this pass, or std::cout would go on
    // writing to a dead buffer.
    std::cout.rdbuf(saved);
    kept = 0;
    // Slots can be invalid after the reduction, so the valid ones are counted instead of taking
    // vertex_count.
    for (uint32_t slot = 0; slot < mesh->vertex_count; ++slot) kept += mesh->vertices[slot].is_valid();
    our_triangles.clear();
    for (const auto& t : mesh->triangles)
      if (t.is_valid())
        our_triangles.push_back({mesh->vertices[t.vertices[0]].position, mesh->vertices[t.vertices[1]].position,
                                 mesh->vertices[t.vertices[2]].position});
  }

  double theirs = 1e300;
  size_t their_kept = 0;
  std::vector<std::array<V3, 3>> their_triangles;
  const size_t vertices = size_t(kRows * kColumns);
  for (int run = 0; run < runs; ++run) {
    SurfaceMesh mesh = build_surface_mesh();
    // The target is the count from our last run, so this loop has to follow the first.
    VertexCountStop stop{kept};
    theirs = std::min(theirs, seconds_of([&] { SMS::edge_collapse(mesh, stop); }));
    their_kept = mesh.number_of_vertices();
    their_triangles.clear();
    // faces() and number_of_vertices() leave out removed elements, so the result can be read
    // without collecting garbage first.
    for (auto f : mesh.faces()) {
      std::array<V3, 3> corners;
      int k = 0;
      for (auto v : mesh.vertices_around_face(mesh.halfedge(f))) {
        const auto& p = mesh.point(v);
        if (k < 3) corners[size_t(k++)] = V3(p.x(), p.y(), p.z());
      }
      their_triangles.push_back(corners);
    }
  }

  std::printf("mirror of %zu vertices (%d x %d grid, half flat, half swelling), default limits, best of %d\n",
              vertices, kColumns, kRows, runs);
  std::printf("%-34s ours %8.2f ms   %-22s %8.2f ms   ratio %.2f\n", "reduction time", ours * 1e3,
              "CGAL edge_collapse", theirs * 1e3, ours / theirs);
  std::printf("%-34s ours %8u      %-22s %8zu\n", "vertices kept", kept, "CGAL edge_collapse", their_kept);
  std::printf("%-34s ours %8.4f      %-22s %8.4f\n", "largest deviation of a vertex", largest_deviation(our_triangles),
              "CGAL edge_collapse", largest_deviation(their_triangles));
  return 0;
}
