// The builder's data and life cycle, and the hard-edge query on a mesh.
#include "surface/mesh_builder.h"

#include <cmath>

// 30 degrees converted with 3.14 in place of pi: the threshold has always been
// this value, and set_curve_smoothness_threshold(30) reproduces it.
double MeshBuilder::NORMAL_ANGLE_THRESHOLD = std::cos(0.5233333333333333);

void MeshBuilder::set_curve_smoothness_threshold(double degrees) {
  if (std::isfinite(degrees)) NORMAL_ANGLE_THRESHOLD = std::cos(degrees / 180 * 3.14);
}

void MeshBuilder::clear_data() {
  outer_loop.clear();
  holes.clear();
  sketch_points.clear();
  point_infos.clear();
  vertex_edges.clear();
  mesh.clear();
}

void MeshBuilder::add_outer_loop_vertex(const Point& p) {
  if (outer_loop.full()) return;
  VertexInfo v;
  v.position = p;
  v.flags = FIXED | ON_LOOP;
  outer_loop.push_back(v);
}

bool MeshBuilder::is_hard_edge(const Mesh& set, uint32_t a, uint32_t b) {
  if (a >= set.vertex_triangles.size()) return false;
  for (uint32_t t : set.vertex_triangles[a]) {
    const MeshModel::TriangleIndices& tri = set.triangles[t];
    unsigned i = 0;
    while (i < 3 && tri.c[i] != a) ++i;
    if (i == 3) continue;
    if (tri.c[(i + 1) % 3] == b) return (tri.e[(i + 1) % 3] & 1u) != 0;
    if (tri.c[(i + 2) % 3] == b) return (tri.e[i] & 1u) != 0;
  }
  return false;
}
