// Writes the drawings that check_drawings.py reads back with ezdxf: a plain
// release 12 file with layers, line types, points, lines and a polyface mesh,
// and ones whose names need Windows-1252 text and escapes.
#include <cstdio>
#include <string>

#include "vesk/dxf/dxf_model.h"
#include "vesk/dxf/dxf_writer.h"
#include "vesk/utf8_text.h"

using namespace vesk::DXF;

namespace {

void add_layer(Layers& layers, const std::string& name, int colour) {
  Layer layer;
  layer.entry_name = name;
  layer.colour = colour;
  layers.records.push_back(layer);
}

// A tetrahedron as a polyface mesh on layer, then its SEQEND.
void add_mesh(Entities& entities, const std::string& layer) {
  // Each reference taken from children is finished with before the next emplace_back, here and in
  // write_drawing, so nothing relies on elements staying put as it grows.
  Polyline& mesh = entities.children.emplace_back().initialize_child<Polyline>();
  mesh.layer = layer;
  const float corners[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Vertex vertex(layer);
  for (const auto& c : corners) {
    vertex.location.set(c[0], c[1], c[2]);
    mesh.vertices.push_back(vertex);
  }
  // Corner numbers count from 1, and the 0 passed as fourth index below marks a triangle. Each
  // face runs counterclockwise seen from outside: {1, 3, 2} has its normal along -z, away from
  // corner 4.
  const int faces[4][3] = {{1, 3, 2}, {1, 2, 4}, {2, 3, 4}, {3, 1, 4}};
  for (const auto& f : faces) {
    Face face(layer);
    face.indices.set(f[0], f[1], f[2], 0);
    mesh.faces.push_back(face);
  }
  // Both counts are read after the loops have filled the lists, giving 4 and 4.
  mesh.vertex_count = int32_t(mesh.vertices.size());
  mesh.face_count = int32_t(mesh.faces.size());
  entities.children.emplace_back().initialize_child<SeqEnd>().layer = layer;
}

// False if the file can't be opened or close reports failure. extra_layer names a table record as
// well as the line and mesh, so its text goes through both.
bool write_drawing(const std::string& path, const std::string& extra_layer) {
  Header header;
  header.extents_min.set(0, 0, 0);
  header.extents_max.set(10, 10, 1);
  Tables tables;
  tables.children.emplace_back().initialize_child<LineTypes>().records.push_back(LineType());
  Layers& layers = tables.children.emplace_back().initialize_child<Layers>();
  add_layer(layers, "0", 7);
  add_layer(layers, "Points", 1);
  add_layer(layers, extra_layer, 3);
  Entities entities;
  for (int i = 0; i < 3; ++i) {
    Point& point = entities.children.emplace_back().initialize_child<Point>();
    point.layer = "Points";
    point.location.set(float(i), 0.5f * float(i), 0.1f);
  }
  Line& line = entities.children.emplace_back().initialize_child<Line>();
  line.layer = extra_layer;
  line.start.set(1.25f, -2, 0);
  line.end.set(4, 5.5f, 1e-3f);
  add_mesh(entities, extra_layer);

  vesk::UTF8OutputFile file;
  if (!file.open(path)) return false;
  DXFWriter writer(file);
  writer.begin();
  writer.push_comment("peer check\nsecond line");
  // DXF readers expect this section order, and the sections must fall between begin and end.
  file << header << tables << entities;
  writer.end();
  return file.close();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s folder\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  bool ok = write_drawing(folder + "/plain.dxf", "Mesh");
  // The call stands before "&& ok" so that a failed drawing doesn't stop the later ones from being
  // written.
  ok = write_drawing(folder + "/latin1.dxf", "Caf\xE9") && ok;
  ok = write_drawing(folder + "/escaped.dxf", "Caf\xE9 \x80") && ok;
  return ok ? 0 : 1;
}
