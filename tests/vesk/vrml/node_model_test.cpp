/*
 * Checks the names of the node types and who owns child nodes. Subclasses that count their own
 * destruction stand in for ordinary nodes, so a test can tell whether a subtree was deleted
 * exactly once. The tests build trees through initialize_child, let them go out of scope in an
 * inner block, and read the shared counter afterwards.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vesk/vrml/environment_nodes.h"
#include "vesk/vrml/geometry_nodes.h"
#include "vesk/vrml/grouping_nodes.h"
#include "vesk/vrml/script.h"

using namespace vesk;
using namespace vesk::VRML;

namespace {

// Shared by all the tests here, so each one that reads it must set it to zero first.
int destroyed = 0;

// Children are deleted through pointers to a base type. The count rises only if that base has a
// virtual destructor.
struct CountedMaterial : Material {
  ~CountedMaterial() override { ++destroyed; }
};
struct CountedAppearance : Appearance {
  ~CountedAppearance() override { ++destroyed; }
};
struct CountedFaceSet : IndexedFaceSet {
  ~CountedFaceSet() override { ++destroyed; }
};

}  // namespace

TEST(VrmlNodeModel, EveryConcreteTypeIsNamedAfterItsClass) {
  std::vector<std::pair<std::unique_ptr<Node>, std::string>> nodes;
  // Takes ownership of the raw pointer at once, so each node is freed with the list.
  auto add = [&](Node* node, const char* name) { nodes.emplace_back(node, name); };
  add(new Anchor, "Anchor");
  add(new Appearance, "Appearance");
  add(new AudioClip, "AudioClip");
  add(new Background, "Background");
  add(new Billboard, "Billboard");
  add(new Box, "Box");
  add(new Collision, "Collision");
  add(new Color, "Color");
  add(new ColorInterpolator, "ColorInterpolator");
  add(new Cone, "Cone");
  add(new Coordinate, "Coordinate");
  add(new CoordinateInterpolator, "CoordinateInterpolator");
  add(new Cylinder, "Cylinder");
  add(new CylinderSensor, "CylinderSensor");
  add(new DirectionalLight, "DirectionalLight");
  add(new ElevationGrid, "ElevationGrid");
  add(new Extrusion, "Extrusion");
  add(new Fog, "Fog");
  add(new FontStyle, "FontStyle");
  add(new Group, "Group");
  add(new ImageTexture, "ImageTexture");
  add(new IndexedFaceSet, "IndexedFaceSet");
  add(new IndexedLineSet, "IndexedLineSet");
  add(new Inline, "Inline");
  add(new LOD, "LOD");
  add(new Material, "Material");
  add(new NavigationInfo, "NavigationInfo");
  add(new Normal, "Normal");
  add(new NormalInterpolator, "NormalInterpolator");
  add(new OrientationInterpolator, "OrientationInterpolator");
  add(new PixelTexture, "PixelTexture");
  add(new PlaneSensor, "PlaneSensor");
  add(new PointLight, "PointLight");
  add(new PointSet, "PointSet");
  add(new PositionInterpolator, "PositionInterpolator");
  add(new ProximitySensor, "ProximitySensor");
  add(new ScalarInterpolator, "ScalarInterpolator");
  add(new Script, "Script");
  add(new Shape, "Shape");
  add(new Sound, "Sound");
  add(new Sphere, "Sphere");
  add(new SphereSensor, "SphereSensor");
  add(new SpotLight, "SpotLight");
  add(new Switch, "Switch");
  add(new Text, "Text");
  add(new TextureCoordinate, "TextureCoordinate");
  add(new TextureTransform, "TextureTransform");
  add(new TimeSensor, "TimeSensor");
  add(new TouchSensor, "TouchSensor");
  add(new Transform, "Transform");
  add(new Viewpoint, "Viewpoint");
  add(new VisibilitySensor, "VisibilitySensor");
  add(new WorldInfo, "WorldInfo");
  // Catches a line lost from the list above; adding a node type means raising this number too.
  EXPECT_EQ(nodes.size(), 53u);
  for (const auto& entry : nodes) EXPECT_EQ(entry.first->node_name(), entry.second);
}

TEST(VrmlNodeModel, ShapeDeletesItsWholeSubtreeOnce) {
  destroyed = 0;
  {
    Shape shape;
    // The call returns the child as the type asked for, so the material can be attached in the
    // same expression. It then belongs to the appearance, not to the shape.
    shape.appearance.initialize_child<CountedAppearance>().material.initialize_child<CountedMaterial>();
    shape.geometry.initialize_child<CountedFaceSet>();
  }
  // One each for the appearance, the material inside it and the face set; a child deleted twice or
  // forgotten would change the sum.
  EXPECT_EQ(destroyed, 3);
}

TEST(VrmlNodeModel, MovingAShapeMovesItsChildren) {
  destroyed = 0;
  {
    std::vector<Shape> shapes;
    Shape shape;
    // Kept to compare addresses: a move must hand over this very node, not a copy of it.
    Appearance& appearance = shape.appearance.initialize_child<CountedAppearance>();
    shapes.push_back(std::move(shape));
    // The source has to be empty after the move, or both shapes would delete the same node.
    EXPECT_TRUE(shape.appearance.null());
    EXPECT_EQ(shapes[0].appearance.get(), &appearance);
    shapes.emplace_back();  // growing the list keeps the children where they are
    EXPECT_EQ(shapes[0].appearance.get(), &appearance);
  }
  // Three shapes are destroyed here, but only one of them still owned the appearance.
  EXPECT_EQ(destroyed, 1);
}

TEST(VrmlNodeModel, GeometryIsCreatedOnceAsAFaceSetWithItsDefaults) {
  Shape shape;
  IndexedFaceSet& first = shape.geometry.initialize_child<IndexedFaceSet>();
  // A second call returns the existing node and neither replaces it nor resets it.
  EXPECT_EQ(&shape.geometry.initialize_child<IndexedFaceSet>(), &first);
  EXPECT_TRUE(first.ccw && first.colorPerVertex && first.convex && first.normalPerVertex && first.solid);
  EXPECT_EQ(first.creaseAngle, 0.0f);
  EXPECT_TRUE(first.coord.point.empty() && first.coordIndex.empty() && first.colorIndex.empty());
}

TEST(VrmlNodeModel, GroupsDeleteEveryChild) {
  destroyed = 0;
  {
    Group group;
    // This shape never joins the group, so it has to be deleted by hand.
    auto* shape = new Shape;
    shape->geometry.initialize_child<CountedFaceSet>();
    group.children.emplace_back();
    group.children.back().initialize_child<Shape>().appearance.initialize_child<CountedAppearance>();
    group.children.emplace_back();  // an empty entry is valid
    // The transform is a node of its own behind the list entry, so this reference does not point
    // into the list.
    Transform& inner = group.children.emplace_back().initialize_child<Transform>();
    inner.children.emplace_back().initialize_child<Shape>().geometry.initialize_child<CountedFaceSet>();
    delete shape;
    // Only the face set of the separate shape has gone; the group's subtree is untouched.
    EXPECT_EQ(destroyed, 1);
  }
  // The earlier one, plus the appearance directly under the group and the face set two levels down
  // in the transform. The empty entry adds nothing.
  EXPECT_EQ(destroyed, 3);
}
