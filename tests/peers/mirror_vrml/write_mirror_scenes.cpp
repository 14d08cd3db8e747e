// Writes mirrors of several shapes as VRML scenes into the given folder:
// empty, one triangle, a square with a hole, a grid after a merge, one whose
// vertices all coincide, and triangles far from the origin. Beside each
// scene, <name>.json holds the model coordinates of its vertex slots, in
// slot order, for the check to work out where the scene must put them.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "mirror/korvu_sk_mesh.h"

namespace {

using Mesh = KorvuSkMesh;
using V3 = KorvuSkMesh::Vector3;

void add_vertex(Mesh& mesh, uint32_t id, const V3& p) {
  Mesh::Vertex v;
  v.entity_id_ = id;
  v.position = p;
  mesh.append_vertex(v);
}

void add_face(Mesh& mesh, uint32_t id, const std::vector<std::vector<uint32_t>>& loops) {
  Mesh::Face face;
  face.entity_id_ = id;
  face.normal = V3(0, 0, 1);
  face.outer_loop_index = 0;
  for (size_t k = 0; k < loops.size(); ++k) {
    Mesh::Loop loop;
    loop.entity_id_ = id * 10 + uint32_t(k);
    loop.vertex_ids = loops[k];
    mesh.append_loop(loop);
    face.loops.push_back({loop.entity_id_, k == 0});
  }
  mesh.append_face(face);
}

// The slots' positions as JSON, each coordinate with the digits that give
// the double back.
bool write_positions(const Mesh& mesh, const std::string& path) {
  FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) return false;
  std::fprintf(out, "[");
  for (uint32_t slot = 0; slot < mesh.vertex_count; ++slot) {
    const V3& p = mesh.vertices[slot].position;
    std::fprintf(out, "%s[%.17g, %.17g, %.17g]", slot ? ", " : "", p.x, p.y, p.z);
  }
  std::fprintf(out, "]\n");
  return std::fclose(out) == 0;
}

bool write(const Mesh& mesh, const std::string& folder, const char* name) {
  const std::string path = folder + "/" + name + ".wrl";
  if (mesh.export_to_vrml(path) && write_positions(mesh, folder + "/" + name + ".json")) return true;
  std::fprintf(stderr, "could not write %s\n", path.c_str());
  return false;
}

// One triangle of the three corners, built into a mirror.
bool write_triangle(Mesh& mesh, const std::string& folder, const char* name, const V3 (&corners)[3]) {
  mesh.clear();
  for (uint32_t i = 0; i < 3; ++i) add_vertex(mesh, i, corners[i]);
  add_face(mesh, 1, {{0, 1, 2}});
  return mesh.end_create(false) && write(mesh, folder, name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string folder = argv[1];
  bool ok = true;

  auto mesh = std::make_unique<Mesh>();
  mesh->end_create(false);
  ok &= write(*mesh, folder, "empty");

  mesh->clear();
  add_vertex(*mesh, 1, V3(0, 0, 0));
  add_vertex(*mesh, 2, V3(3, 0, 0));
  add_vertex(*mesh, 3, V3(0, 3, 0));
  add_face(*mesh, 1, {{1, 2, 3}});
  ok &= mesh->end_create(false) && write(*mesh, folder, "triangle");

  mesh->clear();
  const V3 corners[8] = {V3(0, 0, 0), V3(4, 0, 0), V3(4, 4, 0), V3(0, 4, 0),
                         V3(1, 1, 0), V3(3, 1, 0), V3(3, 3, 0), V3(1, 3, 0)};
  for (uint32_t i = 0; i < 8; ++i) add_vertex(*mesh, i, corners[i]);
  add_face(*mesh, 1, {{0, 1, 2, 3}, {4, 5, 6, 7}});
  ok &= mesh->end_create(true) && write(*mesh, folder, "holed_square");

  mesh->clear();
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 5; ++x) add_vertex(*mesh, y * 5 + x, V3(x, y, 0.1 * x * y));
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) add_face(*mesh, 1 + y * 4 + x, {{y * 5 + x, y * 5 + x + 1, y * 5 + x + 6, y * 5 + x + 5}});
  ok &= mesh->end_create(false);
  mesh->find_and_replace_vertex(12, 6);
  ok &= write(*mesh, folder, "merged_grid");

  mesh->clear();
  for (uint32_t i = 0; i < 3; ++i) add_vertex(*mesh, i, V3(2, 2, 2));
  add_face(*mesh, 1, {{0, 1, 2}});
  ok &= mesh->end_create(false) && write(*mesh, folder, "coincident");

  // Models far out: a float holds these coordinates only to a few
  // centimetres (or not at all), and their sum overflows at 3e38.
  ok &= write_triangle(*mesh, folder, "far_1e6", {V3(1e6, 1e6, 0), V3(1e6 + 0.03, 1e6, 0), V3(1e6 + 0.1, 1e6 + 0.1, 0)});
  ok &= write_triangle(*mesh, folder, "map_coordinates",
                       {V3(123456.78, 4567890.12, 310.5), V3(123456.79, 4567890.13, 310.52),
                        V3(123456.8, 4567890.12, 310.51)});
  ok &= write_triangle(*mesh, folder, "near_float_range", {V3(3e38, 0, 0), V3(3.2e38, 1e37, 0), V3(3.1e38, 2e37, 1e37)});
  return ok ? 0 : 1;
}
