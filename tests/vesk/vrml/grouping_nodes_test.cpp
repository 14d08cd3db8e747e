/*
 * Compares the exact text of grouping nodes, lights and sensors, mostly with default values.
 * Children are added in two steps: emplace_back on the list makes an empty entry, and
 * initialize_child puts a node of the chosen type into it. The writer marks the end of a list, and
 * each child in it, with a comment giving the field name or the index and type, and these comments
 * are part of the expected text.
 */
#include "vesk/vrml/grouping_nodes.h"

#include <gtest/gtest.h>

#include <string>

#include "vesk/vrml/geometry_nodes.h"
#include "vrml_text.h"

using namespace vesk;
using namespace vesk::VRML;

TEST(VrmlGroupingNodes, GroupWithOneShape) {
  Group group;
  group.children.emplace_back().initialize_child<Shape>();
  // This replaces the default of -1 -1 -1, which in VRML97 means that no box was given.
  group.bboxSize = {0, 0, 0};
  EXPECT_EQ(node_text(group),
            "Group {\n"
            "  children [\n"
            "    Shape {\n"
            "      appearance NULL\n"
            "      geometry NULL\n"
            "    }#item 0 Shape\n"
            "  ]#children\n"
            "  bboxCenter 0 0 0\n"
            "  bboxSize 0 0 0\n"
            "}");
}

TEST(VrmlGroupingNodes, FieldOrderOfEachGroupingNode) {
  Switch choice;
  choice.whichChoice = -1;
  // An empty list closes on its own line but keeps the comment with its field name.
  EXPECT_EQ(node_text(choice), "Switch {\n  whichChoice -1\n  choice []#choice\n}");
  LOD lod;
  lod.range = {10, 20.5f};
  EXPECT_EQ(node_text(lod), "LOD {\n  range [10, 20.5]\n  level []#level\n  center 0 0 0\n}");
  Transform transform;
  // An axis and an angle in radians, here about a quarter turn around y.
  transform.rotation = {{0, 1, 0}, 1.5708f};
  EXPECT_EQ(node_text(transform),
            "Transform {\n"
            "  center 0 0 0\n"
            "  children []#children\n"
            "  rotation 0 1 0 1.5708\n"
            "  scale 1 1 1\n"
            "  scaleOrientation 0 0 1 0\n"
            "  translation 0 0 0\n"
            "  bboxCenter 0 0 0\n"
            "  bboxSize -1 -1 -1\n"
            "}");
  Anchor anchor;
  anchor.description = "home";
  anchor.url = {"index.wrl"};
  EXPECT_EQ(node_text(anchor),
            "Anchor {\n"
            "  children []#children\n"
            "  description \"home\"\n"
            "  parameter []\n"
            "  url [\"index.wrl\"]\n"
            "  bboxCenter 0 0 0\n"
            "  bboxSize -1 -1 -1\n"
            "}");
  EXPECT_EQ(node_text(Billboard()),
            "Billboard {\n  axisOfRotation 0 1 0\n  children []#children\n  bboxCenter 0 0 0\n  bboxSize -1 -1 -1\n}");
  // Inline holds no children, so url takes the place of the list and the two box fields follow as
  // usual.
  EXPECT_EQ(node_text(Inline()), "Inline {\n  url []\n  bboxCenter 0 0 0\n  bboxSize -1 -1 -1\n}");
}

TEST(VrmlGroupingNodes, CollisionProxyHasNoComment) {
  Collision collision;
  EXPECT_EQ(node_text(collision),
            "Collision {\n  children []#children\n  bboxCenter 0 0 0\n  bboxSize -1 -1 -1\n  proxy NULL\n}");
  collision.proxy.initialize_child<Shape>();
  // The pattern runs on to the brace that closes Collision, which proves that nothing follows the
  // proxy's own brace.
  EXPECT_NE(node_text(collision).find("  proxy Shape {\n    appearance NULL\n    geometry NULL\n  }\n}"),
            std::string::npos);
}

TEST(VrmlGroupingNodes, LightsAndSensors) {
  DirectionalLight light;
  light.on = false;
  EXPECT_EQ(node_text(light),
            "DirectionalLight {\n  ambientIntensity 0\n  color 1 1 1\n  direction 0 0 -1\n  intensity 1\n  on FALSE\n}");
  EXPECT_EQ(node_text(PointLight()),
            "PointLight {\n  ambientIntensity 0\n  attenuation 1 0 0\n  color 1 1 1\n  intensity 1\n"
            "  location 0 0 0\n  on TRUE\n  radius 100\n}");
  // The two angles are half and a quarter of pi, rounded to six significant digits.
  EXPECT_EQ(node_text(SpotLight()),
            "SpotLight {\n  ambientIntensity 0\n  attenuation 1 0 0\n  beamWidth 1.5708\n  color 1 1 1\n"
            "  cutOffAngle 0.785398\n  direction 0 0 -1\n  intensity 1\n  location 0 0 0\n  on TRUE\n  radius 100\n}");
  // In VRML97 a maximum below the minimum means the angle is not limited, so -1 against 0 leaves
  // the sensor free. The position limits of PlaneSensor below work the same way.
  EXPECT_EQ(node_text(CylinderSensor()),
            "CylinderSensor {\n  autoOffset TRUE\n  enabled TRUE\n  diskAngle 0.262\n  maxAngle -1\n"
            "  minAngle 0\n  offset 0\n}");
  EXPECT_EQ(node_text(PlaneSensor()),
            "PlaneSensor {\n  autoOffset TRUE\n  enabled TRUE\n  maxPosition -1 -1\n  minPosition 0 0\n"
            "  offset 0 0 0\n}");
  // Here size comes before enabled, while VisibilitySensor below writes it last; the order belongs
  // to each node type.
  EXPECT_EQ(node_text(ProximitySensor()), "ProximitySensor {\n  center 0 0 0\n  size 0 0 0\n  enabled TRUE\n}");
  EXPECT_EQ(node_text(SphereSensor()), "SphereSensor {\n  autoOffset TRUE\n  enabled TRUE\n  offset 0 1 0 0\n}");
  EXPECT_EQ(node_text(TimeSensor()),
            "TimeSensor {\n  cycleInterval 1\n  enabled TRUE\n  loop FALSE\n  startTime 0\n  stopTime 0\n}");
  EXPECT_EQ(node_text(VisibilitySensor()), "VisibilitySensor {\n  center 0 0 0\n  enabled TRUE\n  size 0 0 0\n}");
}

TEST(VrmlGroupingNodes, PlaneSensorReferenceEndsItsOwnLine) {
  Group group;
  // Setting use_name on the fresh node makes its list entry a reference.
  group.children.emplace_back().initialize_child<PlaneSensor>().use_name = "Drag";
  group.children.emplace_back().initialize_child<TouchSensor>().use_name = "Touch";
  const std::string text = node_text(group);
  // PlaneSensor ends its reference with a line break, so the item comment lands on the next line
  // after one blank. TouchSensor writes no break, and its comment stays on the same line.
  EXPECT_NE(text.find("    USE Drag\n #item 0 PlaneSensor\n    USE Touch #item 1 TouchSensor\n"), std::string::npos)
      << text;
}
