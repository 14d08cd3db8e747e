/*
 * Checks the text a Script node writes for its declarations, events and url. Typed add_field calls
 * collect declarations that fields() exposes as text, while events and url are plain members
 * filled directly. The node_text helper then writes the whole node, so the tests can compare
 * either one declaration or its place in the output. Nested nodes, name reuse and character
 * encoding get their own cases because they pass through both the declaration step and the final
 * write.
 */
#include "vesk/vrml/script.h"

#include <gtest/gtest.h>

#include <string>

#include "vesk/vrml/geometry_nodes.h"
#include "vesk/vrml/grouping_nodes.h"
#include "vrml_text.h"

using namespace vesk;
using namespace vesk::VRML;

TEST(VrmlScript, DeclarationsEventsAndUrl) {
  Script script;
  EXPECT_EQ(node_text(script), "Script {\n  directOutput FALSE\n  mustEvaluate FALSE\n  url []\n}");
  script.add_field_SFBool("ready", true);
  script.add_field_SFVec3f("where", {1, 2, 3});
  script.eventIn.push_back({SFFloat, "set_level"});
  // Comparing the whole text pins the order as well as the content: the two flags, then fields,
  // then events, then url, whatever order the members were filled in.
  EXPECT_EQ(node_text(script),
            "Script {\n"
            "  directOutput FALSE\n"
            "  mustEvaluate FALSE\n"
            "  field SFBool ready TRUE\n"
            "  field SFVec3f where 1 2 3\n"
            "  eventIn SFFloat set_level\n"
            "  url []\n"
            "}");
  script.eventOut.push_back({MFVec3f, "points_changed"});
  script.url = {"javascript: function set_level(v) {}"};
  script.mustEvaluate = true;
  // From here fragments are enough. The second joins both event lines, so eventIn must come
  // directly before eventOut, and the last ends in the closing brace, so url must stay the final
  // entry.
  const std::string text = node_text(script);
  EXPECT_NE(text.find("  mustEvaluate TRUE\n"), std::string::npos);
  EXPECT_NE(text.find("  eventIn SFFloat set_level\n  eventOut MFVec3f points_changed\n"), std::string::npos);
  EXPECT_NE(text.find("  url [\"javascript: function set_level(v) {}\"]\n}"), std::string::npos);
}

TEST(VrmlScript, EveryDeclarationForm) {
  Script script;
  PixelImage image;
  image.width = 1;
  image.height = 1;
  image.components = 1;
  // One pixel of one component needs exactly one byte. An image value ends with its own line
  // break, which is why the expected SFImage text does too.
  image.pixels = {0xff};
  script.add_field_SFColor("c", {1, 0.5f, 0});
  script.add_field_SFFloat("f", 0.25f);
  script.add_field_SFImage("i", image);
  script.add_field_SFInt32("n", -3);
  // Called without a node, the declaration still needs a value and gets NULL.
  script.add_field_SFNode("empty");
  script.add_field_SFRotation("r", {{0, 0, 1}, 1.5f});
  script.add_field_SFTime("t", 2);
  script.add_field_SFVec2f("v", {1, 2});
  script.add_field_MFColor("cs", {{1, 1, 1}});
  script.add_field_MFFloat("fs", {1, 2});
  script.add_field_MFInt32("ns", {1, -1});
  script.add_field_MFNode("none", {});
  script.add_field_MFRotation("rs", {{{1, 0, 0}, 0}});
  script.add_field_MFTime("ts", {1, 2});
  script.add_field_MFVec2f("v2", {{0, 1}});
  script.add_field_MFVec3f("v3", {{0, 1, 2}});
  // A list with one unfilled entry differs from an empty list: it writes [NULL], while the empty
  // one above writes [].
  MultipleField<AnyNode> holes(1);
  script.add_field_MFNode("holes", holes);
  // Entries stand in the order of the calls above, since the loop pairs them by index. A new call
  // needs its line at the same place.
  const std::string expected[] = {
      "SFColor c 1 0.5 0", "SFFloat f 0.25",   "SFImage i 1 1 1\n 0xff\n", "SFInt32 n -3",
      "SFNode empty NULL", "SFRotation r 0 0 1 1.5", "SFTime t 2", "SFVec2f v 1 2",
      "MFColor cs [1 1 1]", "MFFloat fs [1, 2]", "MFInt32 ns [1, -1]", "MFNode none []",
      "MFRotation rs [1 0 0 0]", "MFTime ts [1, 2]", "MFVec2f v2 [0 1]", "MFVec3f v3 [0 1 2]",
      "MFNode holes [NULL]",
  };
  // Must stop the test on a mismatch, because the loop indexes expected by the size of fields().
  ASSERT_EQ(script.fields().size(), std::size(expected));
  for (std::size_t i = 0; i < script.fields().size(); ++i) EXPECT_EQ(script.fields()[i], expected[i]) << i;
}

TEST(VrmlScript, NodeValuedFields) {
  Script script;
  Box crate;
  // The name decides the form. Passed as a single SFNode, a named node is written as a reference,
  // USE Crate; inside an MFNode list, the Box with the same name is written in full with DEF.
  crate.def_name = "Crate";
  script.add_field_SFNode("named", crate);
  Group group;
  group.children.emplace_back().initialize_child<Shape>();
  script.add_field_SFNode("group", group);
  MultipleField<AnyNode> list;
  list.emplace_back().initialize_child<Box>().def_name = "Crate";
  list.emplace_back().initialize_child<Sphere>();
  script.add_field_MFNode("shapes", list);
  ASSERT_EQ(script.fields().size(), 3u);
  EXPECT_EQ(script.fields()[0], "SFNode named USE Crate");
  // Nodes in a declared list carry no #item comments, unlike the children of a grouping node.
  EXPECT_EQ(script.fields()[2], "MFNode shapes [DEF Crate Box {\n  size 2 2 2\n}, Sphere {\n  radius 1\n}]");

  // The declared node is indented from the left margin, not from the
  // Script's own depth.
  Transform holder;
  // The Script sits inside the children list of the Transform, so its own lines start with six
  // spaces. The url line at the end of the fragment shows that this depth returns after the
  // declared node.
  holder.children.emplace_back().initialize_child<Script>().add_field_SFNode("group", group);
  const std::string text = node_text(holder);
  EXPECT_NE(text.find("      field SFNode group Group {\n"
                      "  children [\n"
                      "    Shape {\n"
                      "      appearance NULL\n"
                      "      geometry NULL\n"
                      "    }#item 0 Shape\n"
                      "  ]#children\n"
                      "  bboxCenter 0 0 0\n"
                      "  bboxSize -1 -1 -1\n"
                      "}\n"
                      "      url []\n"),
            std::string::npos)
      << text;
}

TEST(VrmlScript, NamesAndStringsAreEncodedOnce) {
  Script script;
  // The bytes E9 and E0 are Latin-1 letters and become C3 A9 and C3 A0. Encoding the result again
  // would turn C3 into C3 83, the pair the last check looks for.
  script.add_field_SFBool("d\xE9j\xE0", false);
  Text text;
  text.string = {"\xE9t\xE9"};
  script.add_field_SFNode("label", text);
  const std::string written = node_text(script);
  EXPECT_NE(written.find("field SFBool d\xC3\xA9j\xC3\xA0 FALSE\n"), std::string::npos) << written;
  EXPECT_NE(written.find("string [\"\xC3\xA9t\xC3\xA9\"]"), std::string::npos) << written;
  EXPECT_EQ(written.find("\xC3\x83"), std::string::npos) << "no character is encoded twice";
}
