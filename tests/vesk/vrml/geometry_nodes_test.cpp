/*
 * Compares the exact text of shapes, their geometry, and their appearance, material and texture
 * nodes. Two kinds of child appear: nodes held by value, such as coord and color, which are
 * written as NULL while empty, and nodes behind a pointer, which initialize_child must create
 * first. A use_name turns either kind into a USE reference, whatever else the node contains.
 * Several tests also separate fields that are always written from those that appear only once set.
 */
#include "vesk/vrml/geometry_nodes.h"

#include <gtest/gtest.h>

#include <string>

#include "vrml_text.h"

using namespace vesk;
using namespace vesk::VRML;

namespace {

// Counts line ends, so a last line without one is not included.
int count_lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

}  // namespace

TEST(VrmlGeometryNodes, FaceSetWritesAllFourteenFields) {
  IndexedFaceSet faces;
  // Filling the point list is enough to have coord written as a node; no child has to be created.
  faces.coord.point = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // In VRML a -1 ends one face, so this is a single triangle.
  faces.coordIndex = {0, 1, 2, -1};
  // Numbers are written with six significant digits, which rounds this to 0.523599.
  faces.creaseAngle = 0.5235988f;
  EXPECT_EQ(node_text(faces),
            "IndexedFaceSet {\n"
            "  color NULL\n"
            "  coord Coordinate {\n"
            "    point [0 0 0, 1 0 0, 0 1 0]\n"
            "  }\n"
            "  normal NULL\n"
            "  texCoord NULL\n"
            "  ccw TRUE\n"
            "  colorIndex []\n"
            "  colorPerVertex TRUE\n"
            "  convex TRUE\n"
            "  coordIndex [0, 1, 2, -1]\n"
            "  creaseAngle 0.523599\n"
            "  normalIndex []\n"
            "  normalPerVertex TRUE\n"
            "  solid TRUE\n"
            "  texCoordIndex []\n"
            "}");
}

TEST(VrmlGeometryNodes, EmptyAndReferencedValueNodes) {
  IndexedFaceSet faces;
  // The colour list is still empty, yet the name alone makes this a reference instead of NULL.
  faces.color.use_name = "Palette";
  const std::string text = node_text(faces);
  // Fourteen one-line fields and the opening line make 15 line ends; the closing brace has none.
  EXPECT_EQ(count_lines(text), 15);
  EXPECT_NE(text.find("\n  color USE Palette\n"), std::string::npos);
  // The line end and the blanks in the pattern tie the match to a whole line, which keeps coord
  // apart from coordIndex.
  EXPECT_NE(text.find("\n  coord NULL\n"), std::string::npos);
  EXPECT_NE(text.find("\n  coordIndex []\n"), std::string::npos);

  Normal normal;
  normal.vector = {{0, 0, 1}};
  EXPECT_EQ(node_text(normal), "Normal {\n  vector [0 0 1]\n}");
  TextureCoordinate uv;
  uv.point = {{0, 1}, {0.5f, 0.5f}};
  EXPECT_EQ(node_text(uv), "TextureCoordinate {\n  point [0 1, 0.5 0.5]\n}");
  Color color;
  color.color = {{1, 0, 0}};
  // A def_name only puts DEF and the name in front; the body is still written in full.
  color.def_name = "Red";
  EXPECT_EQ(node_text(color), "DEF Red Color {\n  color [1 0 0]\n}");
}

TEST(VrmlGeometryNodes, ShapeCommentsOnlyChildrenWrittenInFull) {
  Shape shape;
  // Creating the child is enough to have it written out, even though all three of its own children
  // are NULL.
  shape.appearance.initialize_child<Appearance>();
  EXPECT_EQ(node_text(shape),
            "Shape {\n"
            "  appearance Appearance {\n"
            "    material NULL\n"
            "    texture NULL\n"
            "    textureTransform NULL\n"
            "  }#appearance\n"
            "  geometry NULL\n"
            "}");
  // The name is set through the reference that initialize_child returns, so the box's size is
  // never printed.
  shape.geometry.initialize_child<Box>().use_name = "Crate";
  // This node was written in full above. As a reference it loses both its body and the #appearance
  // comment.
  shape.appearance->use_name = "Look";
  EXPECT_EQ(node_text(shape), "Shape {\n  appearance USE Look\n  geometry USE Crate\n}");
}

TEST(VrmlGeometryNodes, LineAndPointSets) {
  IndexedLineSet lines;
  lines.coord.point = {{0, 0, 0}, {1, 1, 1}};
  lines.coordIndex = {0, 1, -1};
  EXPECT_EQ(node_text(lines),
            "IndexedLineSet {\n"
            "  color NULL\n"
            "  coord Coordinate {\n"
            "    point [0 0 0, 1 1 1]\n"
            "  }\n"
            "  colorIndex []\n"
            "  colorPerVertex TRUE\n"
            "  coordIndex [0, 1, -1]\n"
            "}");
  PointSet points;
  // Colours without points are written as they stand; the writer does not require the two lists to
  // match.
  points.color.color = {{0, 0, 1}};
  EXPECT_EQ(node_text(points),
            "PointSet {\n"
            "  color Color {\n"
            "    color [0 0 1]\n"
            "  }\n"
            "  coord NULL\n"
            "}");
}

TEST(VrmlGeometryNodes, ElevationGridWritesCountsUnsigned) {
  ElevationGrid grid;
  grid.height = {0, 1, 2, 3};
  // This is above 2147483647, the largest signed 32-bit value, and would print as -1294967296 if
  // treated as signed. The four heights do not match the dimensions, which the writer does not
  // check.
  grid.xDimension = 3000000000u;
  grid.zDimension = 2;
  grid.xSpacing = 0.5f;
  EXPECT_EQ(node_text(grid),
            "ElevationGrid {\n"
            "  color NULL\n"
            "  normal NULL\n"
            "  texCoord NULL\n"
            "  height [0, 1, 2, 3]\n"
            "  ccw TRUE\n"
            "  colorPerVertex TRUE\n"
            "  creaseAngle 0\n"
            "  normalPerVertex TRUE\n"
            "  solid TRUE\n"
            "  xDimension 3000000000\n"
            "  xSpacing 0.5\n"
            "  zDimension 2\n"
            "  zSpacing 1\n"
            "}");
}

TEST(VrmlGeometryNodes, ExtrusionListsAppearOnlyWhenSet) {
  Extrusion extrusion;
  const std::string scalars =
      "  beginCap TRUE\n"
      "  ccw TRUE\n"
      "  convex TRUE\n"
      "  creaseAngle 0\n"
      "  endCap TRUE\n"
      "  solid TRUE\n";
  EXPECT_EQ(node_text(extrusion), "Extrusion {\n" + scalars + "}");
  extrusion.set_defaults_if_unset();
  // The repeated call must leave the lists alone, since they are no longer empty.
  extrusion.set_defaults_if_unset();
  // The text starts without blanks because the search below supplies the first four. The cross
  // section is a closed square, so its first point comes again as the fifth.
  const std::string lists =
      "crossSection [1 1, 1 -1, -1 -1, -1 1, 1 1]\n"
      "    scale [1 1]\n"
      "  orientation [0 0 1 0]\n"
      "    spine [0 0 0, 0 1 0]\n";
  // Inside a shape the orientation line keeps its two blanks only.
  Shape shape;
  // The shape first creates an empty extrusion, which then takes over the filled lists. The local
  // one is not read after the move.
  shape.geometry.initialize_child<Extrusion>() = std::move(extrusion);
  const std::string text = node_text(shape);
  EXPECT_NE(text.find("  geometry Extrusion {\n    " + lists), std::string::npos) << text;

  Extrusion spine_only;
  // Each list is filled on its own, so a spine set by hand keeps its end at height 2, where the
  // default has 1.
  spine_only.spine = {{0, 0, 0}, {0, 2, 0}};
  spine_only.set_defaults_if_unset();
  EXPECT_EQ(spine_only.spine.size(), 2u);
  EXPECT_EQ(spine_only.spine[1].y, 2.0f) << "a list that holds something stays";
}

TEST(VrmlGeometryNodes, FontStyleAndText) {
  FontStyle style;
  // These lines appear in every state of the node, after the optional ones.
  const std::string always =
      "  horizontal TRUE\n"
      "  leftToRight TRUE\n"
      "  size 1\n"
      "  spacing 1\n"
      "  topToBottom TRUE\n";
  EXPECT_EQ(node_text(style), "FontStyle {\n" + always + "}");
  style.style = "BOLD";
  EXPECT_EQ(node_text(style), "FontStyle {\n  style \"BOLD\"\n" + always + "}");
  // An emptied string counts as unset, so the next call fills in PLAIN, while the language set by
  // hand stays.
  style.style.clear();
  style.language = "tr";
  style.set_defaults_if_unset();
  EXPECT_EQ(node_text(style),
            "FontStyle {\n  family [\"SERIF\"]\n  justify [\"BEGIN\"]\n  language \"tr\"\n  style \"PLAIN\"\n" +
                always + "}");

  Text text;
  text.string = {"Hello"};
  // Here the comment stays after a reference, separated by a blank, unlike the children of a
  // Shape.
  text.fontStyle.use_name = "Style";
  text.maxExtent = 2.5f;
  EXPECT_EQ(node_text(text),
            "Text {\n"
            "  string [\"Hello\"]\n"
            "  fontStyle USE Style #fontStyle\n"
            "  length []\n"
            "  maxExtent 2.5\n"
            "}");
}

TEST(VrmlGeometryNodes, PrimitivesMaterialAndTextures) {
  EXPECT_EQ(node_text(Box()), "Box {\n  size 2 2 2\n}");
  EXPECT_EQ(node_text(Sphere()), "Sphere {\n  radius 1\n}");
  EXPECT_EQ(node_text(Cone()), "Cone {\n  bottomRadius 1\n  height 2\n  side TRUE\n  bottom TRUE\n}");
  EXPECT_EQ(node_text(Cylinder()), "Cylinder {\n  radius 1\n  height 2\n  bottom TRUE\n  side TRUE\n  top TRUE\n}");
  Material material;
  material.shininess = 0.5f;
  material.specularColor = {1, 1, 1};
  EXPECT_EQ(node_text(material),
            "Material {\n"
            "  ambientIntensity 0.2\n"
            "  diffuseColor 0.8 0.8 0.8\n"
            "  emissiveColor 0 0 0\n"
            "  shininess 0.5\n"
            "  specularColor 1 1 1\n"
            "  transparency 0\n"
            "}");
  // A texture rotates in its plane, so rotation is one angle without an axis.
  EXPECT_EQ(node_text(TextureTransform()),
            "TextureTransform {\n  center 0 0\n  rotation 0\n  scale 1 1\n  translation 0 0\n}");
  ImageTexture image;
  image.url = {"wood.png"};
  image.repeatT = false;
  EXPECT_EQ(node_text(image), "ImageTexture {\n  url [\"wood.png\"]\n  repeatS TRUE\n  repeatT FALSE\n}");

  PixelTexture pixels;
  pixels.image.width = 1;
  pixels.image.height = 1;
  pixels.image.components = 3;
  // With three components the three bytes of a pixel are joined, first byte highest, into 0x010203
  // on a line of its own.
  pixels.image.pixels = {1, 2, 3};
  EXPECT_EQ(node_text(pixels), "PixelTexture {\n  image 1 1 3\n 0x010203\n  repeatS TRUE\n  repeatT TRUE\n}");
  // An empty image still writes its three counts but no pixel line.
  pixels.image = PixelImage();
  EXPECT_EQ(node_text(pixels), "PixelTexture {\n  image 0 0 0\n  repeatS TRUE\n  repeatT TRUE\n}");
}
