// The two pipelines over loaded input: build (the smooth surface behind
// create_mesh) and remesh (the plain constrained triangulation behind
// resample_mesh). The pass counts are fixed, so a build costs the same for
// every input of a given size.
#include "surface/mesh_builder.h"

namespace {

// Finite input can still overflow on the way (coordinates near the largest
// double); a mesh with such positions is no answer.
bool positions_finite(const MeshBuilder::Mesh& mesh) {
  for (const MeshBuilder::VertexInfo& v : mesh.vertices)
    if (!vesk::is_finite(v.position)) return false;
  return true;
}

}  // namespace

bool MeshBuilder::build(const std::vector<ConstraintEdge3D>& edges, double tolerance_, const Point& p,
                        const Point& q) {
  (void)p;
  (void)q;
  if (!fit_plane_3()) return false;
  constraint_edges = edges;
  tolerance = tolerance_;
  initialize_boundary_normals_average();
  if (!build_mesh(false, false, nullptr)) return false;

  // Relax inside the plane, re-linking the moved vertices as they go.
  for (int i = 0; i < 100; ++i) {
    laplacian_smoothing(10, true);
    rebuild_mesh();
  }
  laplacian_smoothing(100, true);

  set_mesh_orientation_using_normals(Point(), false);
  initialize_internal_normals_average();
  NormalDiffusion normals(*this);
  for (int i = 0; i < 10; ++i) normals.pass();

  // Lift the interior along the tangent planes of the diffused normals.
  for (int i = 0; i < 1000; ++i) {
    normals.pass();
    if (i % 10 == 1) resample_mesh(1);
    diffuse_using_plane_normal(1);
  }

  build_edge_index();
  diffuse_minimum_edge_bending(100);
  return positions_finite(mesh);
}

bool MeshBuilder::remesh(std::vector<VertexInfo> vertices, const std::vector<ConstraintEdge3D>& edges,
                         double parameter) {
  if (!fit_plane_3()) return false;
  constraint_edges = edges;
  tolerance = parameter;
  if (!build_mesh(false, false, &vertices)) return false;
  set_mesh_orientation_using_normals(Point(), false);
  return positions_finite(mesh);
}
