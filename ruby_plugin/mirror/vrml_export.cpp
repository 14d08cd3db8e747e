// The created mirror as a VRML97 scene: one shape with a plain material and
// an indexed face set holding every vertex slot (so point index = slot) and
// every valid triangle in stored order.
#include <cmath>
#include <vector>

#include "mirror/korvu_sk_mesh.h"
#include "vesk/vrml/vrml_data.h"

namespace {

// The light grey the mirror's surface is drawn in.
constexpr float kRed = 230, kGreen = 230, kBlue = 230;
// Thirty degrees, as the single-precision value the scene stores.
constexpr float kCreaseAngle = float(M_PI / 6.0);

// The scene centres its points on their mean and scales them, in single
// precision, as it writes them. Points that do not survive that (not finite
// as floats, a sum of coordinates past the float range, or a point whose
// distance from the mean overflows) would be written as "nan" or "inf",
// which no viewer reads. The arithmetic is the scene's own: the sum in the
// same order, the mean and the differences in floats.
bool fits_scene(const std::vector<vesk::VRML::Point3D>& points) {
  float sum[3] = {0, 0, 0};
  for (const vesk::VRML::Point3D& p : points) {
    const float v[3] = {p.x, p.y, p.z};
    for (int k = 0; k < 3; ++k) {
      if (!std::isfinite(v[k])) return false;
      sum[k] += v[k];
    }
  }
  if (points.empty()) return true;
  const float n = float(points.size());
  const float centre[3] = {sum[0] / n, sum[1] / n, sum[2] / n};
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(centre[k])) return false;
  for (const vesk::VRML::Point3D& p : points) {
    const float v[3] = {p.x, p.y, p.z};
    for (int k = 0; k < 3; ++k)
      if (!std::isfinite(v[k] - centre[k])) return false;
  }
  return true;
}

}  // namespace

bool KorvuSkMesh::export_to_vrml(const std::string& path) const {
  vesk::VRMLData scene;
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
  // Refused before the file is started, so that nothing is written.
  if (!fits_scene(face_set->coord.point)) return false;
  if (!scene.begin(path)) return false;
  return scene.end();
}
