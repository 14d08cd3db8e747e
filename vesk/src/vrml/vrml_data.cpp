// The scene file of a mesh export: fixed head, centred and scaled geometry.
#include "vesk/vrml/vrml_data.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "vesk/vrml/environment_nodes.h"

namespace vesk {

namespace {

// Writes the scene in two steps around the collecting of geometry: begin opens the file and writes
// the head and two viewpoints, and end centres and scales the points of the three geometry lists
// before it writes the shapes. A failed open is remembered, so end then returns false and leaves
// the geometry alone.
const char* const kWorldTitle = "Line matching result";
const float kHalfSize = 5;

// Changes the points in place, so a geometry listed twice would be moved and scaled twice.
template <typename GeometryType>
void move_points(const std::vector<GeometryType*>& geometries, const Coordinate3D<float>& centre, float scale) {
  for (GeometryType* geometry : geometries) {
    for (VRML::Point3D& p : geometry->coord.point) {
      p.x = (p.x - centre.x) / scale;
      p.y = (p.y - centre.y) / scale;
      p.z = (p.z - centre.z) / scale;
    }
  }
}

}  // namespace

bool VRMLData::begin(const std::string& path) {
  if (!file.open(path)) {
    open_failed_ = true;
    return false;
  }
  writer.set_stream(file);
  writer.begin(kWorldTitle);
  writer.push_node(VRML::axis_viewpoint(0.001f, 10000, "default view"));
  writer.push_node(VRML::axis_viewpoint(float(M_PI / 4), 10, "perspective view"));
  return file.good();
}

bool VRMLData::end() {
  if (open_failed_) return false;

  uint32_t count = 0;
  Coordinate3D<float> sum(0, 0, 0);
  Coordinate3D<float> minimum(FLT_MAX, FLT_MAX, FLT_MAX);
  Coordinate3D<float> maximum(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  update_center(line_sets, count, sum, minimum, maximum);
  update_center(point_sets, count, sum, minimum, maximum);
  update_center(face_sets, count, sum, minimum, maximum);

  Coordinate3D<float> centre(0, 0, 0);
  if (count != 0) {
    const float n = float(count);
    centre = Coordinate3D<float>(sum.x / n, sum.y / n, sum.z / n);
  }
  // Extents are measured from the mean, not from the middle of the bounding box. With x values 0,
  // 0 and 30 and the other axes flat, the centre is 10, the extent 20 and the scale 4, so the
  // points land at -2.5, -2.5 and 5.
  const float extent_x = std::max(std::fabs(maximum.x - centre.x), std::fabs(minimum.x - centre.x));
  const float extent_y = std::max(std::fabs(maximum.y - centre.y), std::fabs(minimum.y - centre.y));
  const float extent_z = std::max(std::fabs(maximum.z - centre.z), std::fabs(minimum.z - centre.z));
  float scale = std::max(extent_x, std::max(extent_y, extent_z)) / kHalfSize;
  // Coincident points have no size to fit: they are only moved to the
  // origin, rather than divided by zero into not-a-number.
  if (!(scale > 0)) scale = 1;
  move_points(line_sets, centre, scale);
  move_points(point_sets, centre, scale);
  move_points(face_sets, centre, scale);

  for (const VRML::Shape& shape : shapes) writer.push_node(shape);

  // Without an open file the scene has gone to the stream the writer holds, which is flushed but
  // not closed here.
  if (!file.is_open()) {
    UTF8OutputStream& out = writer.stream();
    out.flush();
    return out.good();
  }
  return file.close();
}

}  // namespace vesk
