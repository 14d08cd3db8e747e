/*
 * Follows VRML97Writer from the head of a file to nested nodes, comparing the text it leaves on a
 * stream. A writer is given its stream with set_stream before anything is written, and can be
 * moved to another stream later. The tests also watch the state of that stream: indentation has to
 * return to where it began, and number formats set by the stream's owner must neither affect the
 * file nor be lost.
 */
#include "vesk/vrml/vrml97_writer.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <string>

#include "vesk/vrml/environment_nodes.h"
#include "vesk/vrml/geometry_nodes.h"
#include "vesk/vrml/grouping_nodes.h"
#include "vrml_text.h"

using namespace vesk;
using namespace vesk::VRML;

namespace {

// Lines after the header line and its comment block.
std::string after_head(const std::string& text) {
  // pos stays on the line break before the line being examined, and moves on while that line
  // starts with #. For "head\n# note\nShape" the result is "Shape". At the end of the text the
  // comparison meets an empty string, so the loop stops and the result is empty.
  std::size_t pos = text.find('\n');
  while (pos != std::string::npos && text.compare(pos + 1, 1, "#") == 0) pos = text.find('\n', pos + 1);
  return pos == std::string::npos ? "" : text.substr(pos + 1);
}

}  // namespace

TEST(Vrml97Writer, HeaderLineAndCommentBlock) {
  TextStream s;
  VRML97Writer writer;
  writer.set_stream(s.out);
  // Deliberately unusual values, so the checks below show that begin() sets both back to 0 and 2.
  s.out.indent_level = 6;
  s.out.indent_step = 4;
  writer.begin("Line matching result");
  // rfind with position 0 matches only at the very start. The wording of the comment block after
  // its "# " is left open.
  EXPECT_EQ(s.text().rfind("#VRML V2.0 utf8 Line matching result\n# ", 0), 0u) << s.text();
  EXPECT_EQ(s.out.indent_level, 0);
  EXPECT_EQ(s.out.indent_step, 2);
  EXPECT_EQ(after_head(s.text()), "");

  TextStream untitled;
  writer.set_stream(untitled.out);
  writer.begin("");
  // Without a title the space after utf8 remains.
  EXPECT_EQ(untitled.text().rfind("#VRML V2.0 utf8 \n", 0), 0u);

  TextStream latin;
  writer.set_stream(latin.out);
  writer.begin("R\xE9sultat");
  EXPECT_EQ(latin.text().rfind("#VRML V2.0 utf8 R\xC3\xA9sultat\n", 0), 0u);
}

TEST(Vrml97Writer, CommentsBecomeOneHashLinePerLine) {
  // LF, CR and the pair CR LF each count as one line break. A text with n breaks gives n + 1
  // comment lines, so a trailing break yields a final empty "# " line, and an empty text still
  // yields one.
  const struct {
    const char* text;
    const char* written;
  } cases[] = {
      {"one line", "# one line\n"},
      {"a\nb\nc", "# a\n# b\n# c\n"},
      {"ends\n", "# ends\n# \n"},
      {"", "# \n"},
      {"old mac\rline", "# old mac\n# line\n"},
      {"dos\r\nline", "# dos\n# line\n"},
      {"\n\n", "# \n# \n# \n"},
  };
  for (const auto& c : cases) {
    TextStream s;
    VRML97Writer writer;
    writer.set_stream(s.out);
    writer.push_comment(c.text);
    EXPECT_EQ(s.text(), c.written) << c.text;
  }
}

TEST(Vrml97Writer, TopLevelNodesCarryTheirTypeAndAnEmptyLine) {
  TextStream s;
  VRML97Writer writer;
  writer.set_stream(s.out);
  // The fields are set in a different order from the one expected below; the output order belongs
  // to the node type, not to the assignments.
  Viewpoint view;
  view.fieldOfView = 0.001f;
  view.position = {0, 0, 10000};
  view.description = "default view";
  writer.push_node(view);
  writer.push_node(Shape());
  EXPECT_EQ(s.text(),
            "Viewpoint {\n"
            "  fieldOfView 0.001\n"
            "  jump TRUE\n"
            "  orientation 0 0 1 0\n"
            "  position 0 0 10000\n"
            "  description \"default view\"\n"
            "}#Viewpoint\n"
            "\n"
            "Shape {\n"
            "  appearance NULL\n"
            "  geometry NULL\n"
            "}#Shape\n"
            "\n");
}

TEST(Vrml97Writer, NumbersUseTheFileFormatAndTheOwnersFormatComesBack) {
  TextStream s;
  VRML97Writer writer;
  writer.set_stream(s.out);
  // With these settings left active, 255 would be written as 0xff and the radius as 1234567.00.
  // push_node has to write in the file's own format and then put the owner's flags and precision
  // back.
  s.out << std::fixed << std::setprecision(2) << std::hex << std::showbase;
  Group group;
  group.children.emplace_back().initialize_child<Switch>().whichChoice = 255;
  group.children.emplace_back().initialize_child<Shape>().geometry.initialize_child<Sphere>().radius = 1234567.0f;
  writer.push_node(group);
  EXPECT_NE(s.text().find("radius 1.23457e+06\n"), std::string::npos) << s.text();
  EXPECT_NE(s.text().find("whichChoice 255\n"), std::string::npos) << s.text();
  EXPECT_NE(s.text().find("bboxSize -1 -1 -1\n"), std::string::npos) << s.text();
  EXPECT_EQ(s.out.precision(), 2);
  EXPECT_TRUE(s.out.flags() & std::ios_base::fixed);
  EXPECT_TRUE(s.out.flags() & std::ios_base::hex);
}

TEST(Vrml97Writer, UseAndDefNames) {
  Box box;
  box.def_name = "Crate";
  EXPECT_EQ(node_text(box), "DEF Crate Box {\n  size 2 2 2\n}");
  // A use name takes precedence over the DEF name, and the body is then left out.
  box.use_name = "Other";
  EXPECT_EQ(node_text(box), "USE Other");

  TextStream s;
  VRML97Writer writer;
  writer.set_stream(s.out);
  Group again;
  again.use_name = "Root";
  writer.push_node(again);
  EXPECT_EQ(s.text(), "USE Root #Group\n\n") << "a comment straight after a name would lengthen it";

  // A Coordinate without points is written as NULL, and a DEF name alone does not change that. A
  // use name does, since a reference needs no points of its own.
  Coordinate empty;
  EXPECT_EQ(node_text(empty), "NULL");
  empty.def_name = "Nothing";
  EXPECT_EQ(node_text(empty), "NULL") << "no node to name";
  empty.use_name = "Points";
  EXPECT_EQ(node_text(empty), "USE Points");
}

TEST(Vrml97Writer, NestedNodesIndentByTwoPerLevel) {
  TextStream s;
  VRML97Writer writer;
  writer.set_stream(s.out);
  // A nested node's closing brace is labelled with the field that holds it, such as #material,
  // whereas a top-level node is labelled with its type.
  Shape shape;
  Appearance& appearance = shape.appearance.initialize_child<Appearance>();
  appearance.material.initialize_child<Material>();
  writer.push_node(shape);
  // A second top-level node starting at the left margin shows that the levels opened by the first
  // were all closed again.
  writer.push_node(Group());
  EXPECT_EQ(s.text(),
            "Shape {\n"
            "  appearance Appearance {\n"
            "    material Material {\n"
            "      ambientIntensity 0.2\n"
            "      diffuseColor 0.8 0.8 0.8\n"
            "      emissiveColor 0 0 0\n"
            "      shininess 0.2\n"
            "      specularColor 0 0 0\n"
            "      transparency 0\n"
            "    }#material\n"
            "    texture NULL\n"
            "    textureTransform NULL\n"
            "  }#appearance\n"
            "  geometry NULL\n"
            "}#Shape\n"
            "\n"
            "Group {\n"
            "  children []#children\n"
            "  bboxCenter 0 0 0\n"
            "  bboxSize -1 -1 -1\n"
            "}#Group\n"
            "\n");
  EXPECT_EQ(s.out.indent_level, 0);
}

TEST(Vrml97Writer, ChildrenListsNumberTheirItems) {
  MultipleField<Child> children;
  EXPECT_EQ(text_of(children), "[]");
  children.emplace_back().initialize_child<TouchSensor>();
  // An unfilled child keeps its place in the numbering but has no type to name, hence "NULL#item
  // 1".
  children.emplace_back();
  TextStream s;
  // Starting at level 2, items stand at 4 and the closing bracket returns to 2. The opening
  // bracket gets no indentation because it normally follows a field name on the same line.
  s.out.indent_level = 2;
  s.out << children;
  EXPECT_EQ(s.text(),
            "[\n"
            "    TouchSensor {\n"
            "      enabled TRUE\n"
            "    }#item 0 TouchSensor\n"
            "    NULL#item 1\n"
            "  ]");
  EXPECT_EQ(s.out.indent_level, 2);
}
