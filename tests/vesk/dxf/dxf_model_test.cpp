/*
 * Pins down the values that DXF records, entities and the header hold before anyone sets them,
 * since the writer puts these into a drawing as they stand. It also covers two rules for code that
 * builds a model: the counts of a mesh are plain fields that do not follow its lists, and sections
 * own their children through slots that may stay empty.
 */
#include "vesk/dxf/dxf_model.h"

#include <gtest/gtest.h>

namespace vesk {
namespace DXF {
namespace {

TEST(DXFModel, RecordDefaults) {
  const Layer layer;
  EXPECT_EQ(layer.entry_name.value(), "");
  EXPECT_EQ(layer.flags.value(), 64);
  EXPECT_EQ(layer.colour.value(), 7);
  EXPECT_EQ(layer.line_type.value(), "CONTINUOUS");
  // Handle 0 and owner -1 stand for "not set": the writer leaves out the groups of a table record
  // that has them.
  EXPECT_EQ(layer.handle, 0u);
  EXPECT_EQ(layer.owner.value(), -1);

  const LineType line_type;
  EXPECT_EQ(line_type.entry_name.value(), "CONTINUOUS");
  EXPECT_EQ(line_type.description.value(), "Solid line");
  EXPECT_EQ(line_type.alignment.value(), 'A');

  const ViewPort port;
  EXPECT_EQ(port.entry_name.value(), "*ACTIVE");
  EXPECT_EQ(port.flags.value(), 0);
  EXPECT_EQ(port.upper_right.x.value(), 1.0f);
  EXPECT_EQ(port.snap_spacing.y.value(), 1.0f);
  EXPECT_EQ(port.direction.z.value(), 1.0f);
  EXPECT_EQ(port.height.value(), 5.0f);
  EXPECT_EQ(port.aspect_ratio.value(), 2.0f);
  EXPECT_EQ(port.lens_length.value(), 50.0f);
  EXPECT_EQ(port.circle_zoom.value(), 100);
  EXPECT_EQ(port.grid_spacing.x.value(), 0.0f);

  const View view;
  EXPECT_EQ(view.entry_name.value(), "Default");
  EXPECT_EQ(view.size.x.value(), 5.0f);
  EXPECT_EQ(view.size.y.value(), 10.0f);
  EXPECT_EQ(AppId().entry_name.value(), "ACAD");
}

TEST(DXFModel, HeaderAndEntityDefaults) {
  const Header header;
  EXPECT_EQ(header.version.value(), "AC1009");
  EXPECT_EQ(header.extents_min.z.value(), 2.0f);  // +2, as the lower corner's z
  EXPECT_EQ(header.extents_min.x.value(), -2.0f);
  const Face face("f");
  // A face goes out under the same entity name as a vertex; the flags tell them apart, 128 here
  // against 128 + 64 = 192 for Vertex.
  EXPECT_STREQ(face.name(), "VERTEX");
  EXPECT_STREQ(face.class_name(), "AcDbFaceRecord");
  EXPECT_EQ(face.flags.value(), 128);
  EXPECT_EQ(Vertex("v").flags.value(), 192);
  // Without a class name the writer adds no class marker of its own for this entity.
  EXPECT_EQ(SeqEnd().class_name(), nullptr);
  // The default is given as a fraction, 2 / 10. The extra parentheses keep the macro from
  // splitting its arguments at the template's commas.
  EXPECT_EQ((Float<44, 2, 10>().value()), 0.2f);
}

TEST(DXFModel, PolylineCountsAreStoredNotDerived) {
  Polyline mesh;
  mesh.vertices.push_back(Vertex(""));
  mesh.faces.push_back(Face(""));
  // Appending leaves both counts at 0, so whoever builds the mesh sets them before it is written.
  EXPECT_EQ(mesh.vertex_count.value(), 0);
  EXPECT_EQ(mesh.face_count.value(), 0);
}

// A child is destroyed whole through its slot, with its own strings and lists.
TEST(DXFModel, SectionsOwnTheirChildren) {
  Tables tables;
  tables.children.emplace_back();
  auto& layers = tables.children.back().initialize_child<Layers>();
  Layer layer;
  // A string this long lives on the heap, so a child that is destroyed only in part would leak it.
  layer.entry_name = std::string(1000, 'x');
  layers.records.push_back(layer);
  tables.children.emplace_back();  // stays empty
  // Twenty more slots make a growing container likely to move its elements, while the reference
  // taken above has to stay valid.
  for (int i = 0; i < 20; ++i) tables.children.emplace_back().initialize_child<LineTypes>();
  EXPECT_EQ(tables.children.front().get(), &layers);  // not moved by later appends
  EXPECT_EQ(layers.records.size(), 1u);
  EXPECT_TRUE(tables.children[1].null());
}

}  // namespace
}  // namespace DXF
}  // namespace vesk
