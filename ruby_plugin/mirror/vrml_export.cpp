// The created mirror as a VRML97 scene: one shape with a plain material and
// an indexed face set holding every vertex slot (so point index = slot) and
// every valid triangle in stored order.
#include <algorithm>
#include <cmath>
#include <vector>

#include "mirror/korvu_sk_mesh.h"
#include "vesk/vrml/vrml_data.h"

namespace {

// The light grey the mirror's surface is drawn in.
constexpr float kRed = 230, kGreen = 230, kBlue = 230;
// Thirty degrees, as the single-precision value the scene stores.
constexpr float kCreaseAngle = float(M_PI / 6.0);

// The points as the scene is to show them: moved so that their mean is the
// origin and divided by one factor so that the largest distance from it
// along any axis is 5. The scene would do this itself, but in single
// precision on points already rounded to floats, which merges and shifts the
// points of a model far from the origin (map coordinates) and overflows for
// one near the float range. Here the sum, the mean, the distances and the
// factor are taken from the mesh's own doubles in extended precision, whose
// range holds the sum and the distances of any finite doubles, and only the
// fitted points are rounded. False, filling nothing, for a coordinate that is
// not finite or a model this arithmetic cannot hold.
bool fit_to_scene(const KorvuSkMesh::Vertex* vertices, uint32_t count, std::vector<vesk::VRML::Point3D>& fitted) {
  constexpr long double kHalfSize = 5;
  long double sum[3] = {0, 0, 0};
  double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
  double high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (uint32_t i = 0; i < count; ++i) {
    const KorvuSkMesh::Vector3& p = vertices[i].position;
    const double v[3] = {p.x, p.y, p.z};
    for (int k = 0; k < 3; ++k) {
      if (!std::isfinite(v[k])) return false;
      sum[k] += v[k];
      low[k] = std::min(low[k], v[k]);
      high[k] = std::max(high[k], v[k]);
    }
  }
  fitted.clear();
  if (count == 0) return true;
  const long double n = count;
  long double centre[3];
  for (int k = 0; k < 3; ++k) {
    // The mean lies within the coordinates; where they are all one value it
    // is that value, so the axis comes out as exactly 0 rather than the
    // rounding of the sum blown up to 5.
    centre[k] = std::min<long double>(std::max<long double>(sum[k] / n, low[k]), high[k]);
  }
  long double extent = 0;
  for (int k = 0; k < 3; ++k)
    extent = std::max(extent, std::max(high[k] - centre[k], centre[k] - low[k]));
  long double scale = extent / kHalfSize;
  // Coincident points have no size to fit: they are only moved to the
  // origin, as the scene does.
  if (!(scale > 0)) scale = 1;
  // Only where long double is no wider than double can the sum overflow;
  // the file must not get "nan" or "inf", which no viewer reads.
  if (!std::isfinite(scale) || !std::isfinite(centre[0]) || !std::isfinite(centre[1]) || !std::isfinite(centre[2]))
    return false;
  fitted.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const KorvuSkMesh::Vector3& p = vertices[i].position;
    fitted.push_back({float((p.x - centre[0]) / scale), float((p.y - centre[1]) / scale),
                      float((p.z - centre[2]) / scale)});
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

  // Not registered with the scene for centring: its points come fitted.
  auto* face_set = &shape.geometry.initialize_child<vesk::VRML::IndexedFaceSet>();
  face_set->creaseAngle = kCreaseAngle;
  // One point per vertex slot, valid or not, so that point index = slot.
  // Refused before the file is started, so that nothing is written.
  if (!fit_to_scene(vertices.data(), vertex_count, face_set->coord.point)) return false;
  for (const Triangle& t : triangles) {
    if (!t.is_valid()) continue;
    for (uint32_t corner : t.vertices) face_set->coordIndex.push_back(int(corner));
    face_set->coordIndex.push_back(-1);
  }
  if (!scene.begin(path)) return false;
  return scene.end();
}
