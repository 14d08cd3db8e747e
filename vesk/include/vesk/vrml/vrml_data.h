// Builds one VRML97 scene file: the header and two fixed viewpoints when it
// begins, the producer's shapes when it ends, with all registered geometry
// moved so that it is centred at the origin and its largest half-extent is 5.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vesk/geometry.h"
#include "vesk/utf8_text.h"
#include "vesk/vrml/geometry_nodes.h"
#include "vesk/vrml/vrml97_writer.h"

namespace vesk {

class VRMLData {
 public:
  VRMLData() = default;
  VRMLData(const VRMLData&) = delete;
  VRMLData& operator=(const VRMLData&) = delete;

  // Starts the file at `path` (written beside it and put in place when it is
  // complete) and writes the header and the viewpoints "default view" and
  // "perspective view". False when the file cannot be started; end() then
  // writes nothing and answers false too.
  bool begin(const std::string& path);

  // Moves the registered geometry (mean of all points to the origin, scaled
  // so the largest extent is 5; coincident points are only moved, not
  // scaled) and writes the shapes in order. Then closes the file: true only
  // when all of it was written and put in place, the old file at the path
  // being kept otherwise. Without begin() the shapes go to the standard
  // output. Called once.
  bool end();

  // Adds every point of each geometry's coordinate list to `count`, `sum`
  // and the component-wise bounds `minimum` and `maximum`.
  template <typename GeometryType>
  static void update_center(const std::vector<GeometryType*>& geometries, uint32_t& count,
                            Coordinate3D<float>& sum, Coordinate3D<float>& minimum,
                            Coordinate3D<float>& maximum);

  UTF8OutputFile file;
  VRML::VRML97Writer writer;
  // The scene's shapes, written by end() in order; each owns its geometry.
  std::vector<VRML::Shape> shapes;
  // Geometry inside `shapes` that end() centres and scales; not owned, each
  // registered once.
  std::vector<VRML::IndexedLineSet*> line_sets;
  std::vector<VRML::IndexedFaceSet*> face_sets;
  std::vector<VRML::PointSet*> point_sets;

 private:
  bool open_failed_ = false;
};

template <typename GeometryType>
void VRMLData::update_center(const std::vector<GeometryType*>& geometries, uint32_t& count,
                             Coordinate3D<float>& sum, Coordinate3D<float>& minimum,
                             Coordinate3D<float>& maximum) {
  for (const GeometryType* geometry : geometries) {
    for (const VRML::Point3D& p : geometry->coord.point) {
      ++count;
      sum.x += p.x;
      sum.y += p.y;
      sum.z += p.z;
      if (p.x < minimum.x) minimum.x = p.x;
      if (p.y < minimum.y) minimum.y = p.y;
      if (p.z < minimum.z) minimum.z = p.z;
      if (p.x > maximum.x) maximum.x = p.x;
      if (p.y > maximum.y) maximum.y = p.y;
      if (p.z > maximum.z) maximum.z = p.z;
    }
  }
}

}  // namespace vesk
