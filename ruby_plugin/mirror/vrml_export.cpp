// The created mirror as a VRML97 scene: one shape with a plain material and
// an indexed face set holding every vertex slot (so point index = slot) and
// every valid triangle in stored order.
#include <cmath>

#include "mirror/korvu_sk_mesh.h"
#include "vesk/vrml/vrml_data.h"

namespace {

// The light grey the mirror's surface is drawn in.
constexpr float kRed = 230, kGreen = 230, kBlue = 230;
// Thirty degrees, as the single-precision value the scene stores.
constexpr float kCreaseAngle = float(M_PI / 6.0);

}  // namespace

bool KorvuSkMesh::export_to_vrml(const std::string& path) const {
  vesk::VRMLData scene;
  if (!scene.begin(path)) return false;
  scene.shapes.emplace_back();
  vesk::VRML::Shape& shape = scene.shapes.back();
  vesk::VRML::Material& material = *shape.appearance->material;
  material.diffuseColor = {kRed / 255, kGreen / 255, kBlue / 255};
  material.emissiveColor = {kRed / 510, kGreen / 510, kBlue / 510};

  auto* face_set = &shape.geometry.initialize_child<vesk::VRML::IndexedFaceSet>();
  scene.face_sets.push_back(face_set);
  face_set->creaseAngle = kCreaseAngle;
  for (uint32_t slot = 0; slot < vertex_count; ++slot) {
    const Vector3& p = vertices[slot].position;
    face_set->coord.point.push_back({float(p.x), float(p.y), float(p.z)});
  }
  for (const Triangle& t : triangles) {
    if (!t.is_valid()) continue;
    for (uint32_t corner : t.vertices) face_set->coordIndex.push_back(int(corner));
    face_set->coordIndex.push_back(-1);
  }
  return scene.end();
}
