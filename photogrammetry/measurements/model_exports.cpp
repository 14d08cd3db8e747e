// The model's exports: a plain text list, a VRML97 scene and an R12 DXF
// polyface mesh. Every file is written beside its path and renamed into
// place, so a failed export leaves the old file as it was.
#include <ios>
#include <iostream>

#include "measurements/line_match_model.h"
#include "vesk/assert.h"
#include "vesk/dxf/dxf_model.h"
#include "vesk/dxf/dxf_writer.h"
#include "vesk/file_streams.h"
#include "vesk/number_text.h"
#include "vesk/utf8_text.h"
#include "vesk/vrml/environment_nodes.h"
#include "vesk/vrml/geometry_nodes.h"
#include "vesk/vrml/vrml97_writer.h"

using vesk::Coordinate3D;
namespace VRML = vesk::VRML;

namespace {

// Writes the model in three forms. The text and DXF exports pass the positions they write through
// the caller's transform, while the VRML export uses the stored centre and extent, so find_extent
// must have run before it, and initialize_colors too if its colours are not to be black. This
// helper applies a transform without its translation, as a direction needs; line_shape prepares
// the shapes that pairs and polylines fill. Each export answers with the result of closing its
// file, so a late write error still counts as failure.
Coordinate3D<double> linear_part(const AffineTransform3D<double>& a, const Coordinate3D<double>& v) {
  AffineTransform3D<double> m = a;
  m.T[0] = m.T[1] = m.T[2] = 0;
  return m * v;
}

}  // namespace

bool LineMatchModel::export_to_korvuint(const std::string& path, const AffineTransform3D<double>& transform,
                                        int) const {
  vesk::FileOutputStream file(path, std::ios_base::trunc);
  if (!file) {
    vesk::VKerror(0) << "Cannot open " << path << " for writing" << std::endl;
    return false;
  }
  vesk::use_classic_numbers(file);
  // Fifteen significant digits is the most that a double is sure to carry through decimal text.
  file.precision(15);
  auto write_point = [&](const Coordinate3D<double>& p) { file << p.x << '\n' << p.y << '\n' << p.z << '\n'; };
  // Each count goes before its records, as nothing else separates them. A camera takes 12 lines:
  // its file name, three points of 3 lines each, the sensor width and the field of view.
  file << 1 << '\n' << cameras.size() << '\n';
  for (const Camera& c : cameras) {
    file << c.image_file << '\n';
    write_point(transform * c.position);
    write_point(transform * c.target);
    // Translating a direction would bend it: a shift of (10, 0, 0) would turn (0, 1, 0) into (10,
    // 1, 0). The vector is written negated, and it keeps any scaling the transform holds.
    const Coordinate3D<double> up = linear_part(transform, c.up);
    write_point(Coordinate3D<double>(-up.x, -up.y, -up.z));
    file << c.sensor_width << '\n' << c.field_of_view << '\n';
  }
  file << measurement_points.size() << '\n';
  for (const MeasurementPoint& m : measurement_points) write_point(transform * m.point.position);
  if (!file.close()) {
    vesk::VKerror(0) << "Cannot open " << path << " for writing" << std::endl;
    return false;
  }
  return true;
}

namespace {

VRML::RGBColorFloat rgb(const Coordinate3D<float>& c) { return VRML::RGBColorFloat{c.x, c.y, c.z}; }

// A shape whose appearance glows in `colour` and whose geometry is an empty
// line set, returned for filling.
VRML::IndexedLineSet& line_shape(VRML::Shape& shape, const Coordinate3D<float>& colour) {
  VRML::Material& material =
      shape.appearance.initialize_child<VRML::Appearance>().material.initialize_child<VRML::Material>();
  material.ambientIntensity = 0.2f;
  material.diffuseColor = {0.8f, 0.8f, 0.8f};
  // VRML lines are not lit, so without colours of their own they are drawn in the emissive colour,
  // and the match colour has to go here.
  material.emissiveColor = rgb(colour);
  material.specularColor = {0, 0, 0};
  material.shininess = 0.2f;
  material.transparency = 0;
  // The returned reference points into the caller's shape, so it must be fetched again once that
  // shape is replaced.
  VRML::IndexedLineSet& lines = shape.geometry.initialize_child<VRML::IndexedLineSet>();
  lines.colorPerVertex = true;
  return lines;
}

}  // namespace

bool LineMatchModel::export_to_vrml(const std::string& path) const {
  vesk::UTF8OutputFile file;
  if (!file.open(path)) return false;
  VRML::VRML97Writer writer;
  writer.set_stream(file);
  writer.begin("KORVU curve matching result");
  // A VRML browser starts at the first viewpoint in the file, so the order of these two matters.
  writer.push_node(VRML::axis_viewpoint(0.001f, 10000, "default view"));
  writer.push_node(VRML::axis_viewpoint(0.2f, 10, "perspective view"));

  // A model whose positions all coincide (or that has none) has no extent
  // to divide by: its positions are only centred, rather than written as
  // not-a-number, which no reader accepts.
  LineMatchModel frame;
  // A scratch model carries the substitute extent, so normalize_point can be reused while this
  // const model stays unchanged.
  frame.centre = centre;
  frame.extent = extent != 0 ? extent : 1;
  auto normalised = [&](const Vector3& p) {
    const Vector3 q = frame.normalize_point(p, true);
    return VRML::Point3D{float(q.x), float(q.y), float(q.z)};
  };

  auto write_points = [&](auto begin, auto end, auto point_of) {
    VRML::Shape shape;
    VRML::PointSet& set = shape.geometry.initialize_child<VRML::PointSet>();
    for (auto it = begin; it != end; ++it) {
      const Point& p = point_of(*it);
      // Coordinates and colours are matched by index, so both lists must grow together.
      set.coord.point.push_back(normalised(p.position));
      set.color.color.push_back(rgb(match_color(p)));
    }
    writer.push_node(shape);
  };
  if (!points.empty()) write_points(points.begin(), points.end(), [](const Point& p) -> const Point& { return p; });
  if (!measurement_points.empty())
    write_points(measurement_points.begin(), measurement_points.end(),
                 [](const MeasurementPoint& m) -> const Point& { return m.point; });

  // Pairs in runs of one colour share a shape.
  if (!point_pairs.empty()) {
    Coordinate3D<float> current(100, 100, 100);  // no colour is this
    VRML::Shape shape;
    VRML::IndexedLineSet* lines = nullptr;
    int k = 0;
    for (const auto& pair : point_pairs) {
      const Coordinate3D<float> colour = match_color(pair.first);
      // Colours are compared, not types: types 1 and 3 are both (1, 1, 0) and share a shape when
      // adjacent. Runs of yellow, blue and yellow still give three shapes.
      if (colour != current) {
        // The finished run must be written before its shape is overwritten; lines is null only
        // before the first run.
        if (lines != nullptr) writer.push_node(shape);
        shape = VRML::Shape();
        current = colour;
        lines = &line_shape(shape, current);
        k = 0;
      }
      lines->coord.point.push_back(normalised(pair.first.position));
      lines->coord.point.push_back(normalised(pair.second));
      // Indices count within the shape, hence the reset of k with each new one. The second pair
      // gets 2, 3, and -1 ends its line.
      lines->coordIndex.insert(lines->coordIndex.end(), {k, k + 1, -1});
      k += 2;
    }
    // No colour change follows the last run, so it is written here.
    writer.push_node(shape);
  }

  for (const Polyline& line : polylines) {
    if (line.points.empty()) continue;
    VRML::Shape shape;
    // The first vertex colours the whole polyline, whatever the types of the others.
    VRML::IndexedLineSet& lines = line_shape(shape, match_color(line.points.front()));
    int k = 0;
    auto segment = [&](const Point& a, const Point& b) {
      lines.coord.point.push_back(normalised(a.position));
      lines.coord.point.push_back(normalised(b.position));
      lines.coordIndex.insert(lines.coordIndex.end(), {k, k + 1, -1});
      k += 2;
    };
    // Inner vertices are written twice, once for each segment they end: three open vertices give
    // four coordinates, joined as 0-1 and 2-3.
    for (std::size_t i = 0; i + 1 < line.points.size(); ++i) segment(line.points[i], line.points[i + 1]);
    // With two vertices the closing segment would only repeat the first one.
    if (line.closed && line.points.size() > 2) segment(line.points.front(), line.points.back());
    writer.push_node(shape);
  }
  return file.close();
}

bool LineMatchModel::export_to_dxf(const std::string& path, const AffineTransform3D<double>& transform) const {
  namespace DXF = vesk::DXF;
  vesk::UTF8OutputFile file;
  if (!file.open(path)) return false;
  DXF::DXFWriter writer(file);
  writer.begin();

  DXF::Header header;
  header.version = std::string("AC1009");
  header.insertion_base.set(0, 0, 0);
  header.insertion_units = 0;
  header.extents_min.set(-1, -1, -1);
  header.extents_max.set(1, 1, 1);
  file << header;

  const std::string layer_name = "Default";
  DXF::Tables tables;
  DXF::Entities entities;
  DXF::LineType line_type;
  line_type.entry_name = std::string("CONTINUOUS");
  line_type.flags = 64;
  line_type.description = std::string("Solid line");
  line_type.alignment = 65;
  line_type.dash_count = 0;
  line_type.pattern_length = 0.0f;
  tables.children.emplace_back().initialize_child<DXF::LineTypes>().records.push_back(line_type);
  DXF::Layer layer;
  layer.entry_name = layer_name;
  layer.flags = 64;
  layer.colour = 84;
  // Must match the entry name of the line type above, since the layer refers to it by name.
  layer.line_type = std::string("CONTINUOUS");
  tables.children.emplace_back().initialize_child<DXF::Layers>().records.push_back(layer);

  DXF::Polyline& mesh = entities.children.emplace_back().initialize_child<DXF::Polyline>();
  mesh.layer = layer_name;
  // Face indices start at 1 and run on through the whole mesh. A triangle followed by a
  // quadrilateral gives 1, 2, 3, 0 and then 4, 5, 6, 7, where 0 means no fourth corner.
  int32_t first = 1;
  for (const Polyline& line : polylines) {
    const std::size_t n = line.points.size();
    // A polyface face record holds at most four corners, so longer outlines are left out, as are
    // open ones.
    if (!line.closed || (n != 3 && n != 4)) continue;
    for (const Point& p : line.points) {
      DXF::Vertex vertex(layer_name);
      // The transform works in double and only its result is narrowed to float.
      const Coordinate3D<double> q = transform * p.position;
      vertex.location.set(float(q.x), float(q.y), float(q.z));
      vertex.flags = 192;
      mesh.vertices.push_back(vertex);
    }
    DXF::Face face(layer_name);
    face.location.set(0, 0, 0);
    face.flags = 128;
    face.indices.set(first, first + 1, first + 2, n == 4 ? first + 3 : 0);
    mesh.faces.push_back(face);
    first += int32_t(n);
  }
  // The counts are known only now that unsuitable polylines have been skipped, and must be set
  // before the entities are written.
  mesh.vertex_count = int32_t(mesh.vertices.size());
  mesh.face_count = int32_t(mesh.faces.size());
  // Ends the vertex and face sequence of the mesh, so it has to come straight after it among the
  // entities.
  entities.children.emplace_back().initialize_child<DXF::SeqEnd>().layer = layer_name;

  tables.children.emplace_back().initialize_child<DXF::Views>().records.push_back(DXF::View());
  tables.children.emplace_back().initialize_child<DXF::ViewPorts>().records.push_back(DXF::ViewPort());
  tables.children.emplace_back().initialize_child<DXF::Styles>();
  tables.children.emplace_back().initialize_child<DXF::DimStyles>();
  tables.children.emplace_back().initialize_child<DXF::AppIds>().records.push_back(DXF::AppId());

  // Tables go out before the entities that use their names. Both are complete by now, so the
  // tables could be filled on either side of the mesh.
  file << tables << entities;
  writer.end();
  return file.close();
}
