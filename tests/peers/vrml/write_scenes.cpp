// Writes the VRML scenes that check_scenes.py hands to tovrmlx3d: every node
// type in one scene, the layouts the unit tests pin, and a mesh export whose
// coordinates and indices the checker reads back. Usage: write_scenes <folder>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>

#include "vesk/vrml/environment_nodes.h"
#include "vesk/vrml/geometry_nodes.h"
#include "vesk/vrml/grouping_nodes.h"
#include "vesk/vrml/script.h"
#include "vesk/vrml/vrml97_writer.h"
#include "vesk/vrml/vrml_data.h"

using namespace vesk;
using namespace vesk::VRML;

namespace {

// Two by two pixels of three components need 2 * 2 * 3 = 12 values: red, green, blue and white. A
// change to the size or the component count must change the list with it.
PixelImage small_image() {
  PixelImage image;
  image.width = 2;
  image.height = 2;
  image.components = 3;
  image.pixels = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  return image;
}

// Appends one child to the list, makes it hold a T and hands back that node for filling in.
// Callers finish with the reference before they append to the same list again, since a list that
// grows may move its elements.
template <typename T>
T& add(MultipleField<Child>& children) {
  return children.emplace_back().initialize_child<T>();
}

// A shape of every geometry type, each with a full appearance.
void add_geometry_shapes(MultipleField<Child>& children) {
  {
    // The blocks run in an order that matters: VRML wants a DEF ahead of its USE, and later shapes
    // reuse the names Red, Corner, Crate and Style.
    Shape& shape = add<Shape>(children);
    Appearance& look = shape.appearance.initialize_child<Appearance>();
    Material& material = look.material.initialize_child<Material>();
    material.def_name = "Red";
    material.diffuseColor = {1, 0, 0};
    look.texture.initialize_child<ImageTexture>().url = {"wood.png"};
    look.textureTransform.initialize_child<TextureTransform>().rotation = 0.5f;
    IndexedFaceSet& faces = shape.geometry.initialize_child<IndexedFaceSet>();
    faces.coord.point = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    faces.coord.def_name = "Corner";
    faces.color.color = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // One normal serves the whole triangle, so normalIndex below names entry 0 three times, while
    // colours and texture coordinates have an entry for each corner.
    faces.normal.vector = {{0, 0, 1}};
    faces.texCoord.point = {{0, 0}, {1, 0}, {0, 1}};
    // A -1 closes each face, and the three other index lists carry it in the same place so that
    // they stay in step with this one.
    faces.coordIndex = {0, 1, 2, -1};
    faces.colorIndex = {0, 1, 2, -1};
    faces.normalIndex = {0, 0, 0, -1};
    faces.texCoordIndex = {0, 1, 2, -1};
    // Thirty degrees in radians.
    faces.creaseAngle = 0.5235988f;
  }
  {
    Shape& shape = add<Shape>(children);
    Appearance& look = shape.appearance.initialize_child<Appearance>();
    // A node with use_name refers back to the material named in the first shape, so no colour is
    // given here.
    look.material.initialize_child<Material>().use_name = "Red";
    look.texture.initialize_child<PixelTexture>().image = small_image();
    IndexedLineSet& lines = shape.geometry.initialize_child<IndexedLineSet>();
    lines.coord.use_name = "Corner";
    lines.color.color = {{1, 1, 0}};
    // With colours per polyline instead of per vertex, colorIndex has one entry for the one line
    // and takes no -1.
    lines.colorPerVertex = false;
    lines.colorIndex = {0};
    // Returning to point 0 before the -1 closes the outline of the triangle.
    lines.coordIndex = {0, 1, 2, 0, -1};
  }
  {
    Shape& shape = add<Shape>(children);
    PointSet& points = shape.geometry.initialize_child<PointSet>();
    points.coord.point = {{2, 2, 2}, {3, 3, 3}};
    points.color.color = {{1, 1, 1}, {0, 0, 0}};
  }
  {
    Shape& shape = add<Shape>(children);
    ElevationGrid& grid = shape.geometry.initialize_child<ElevationGrid>();
    grid.xDimension = 3;
    grid.zDimension = 2;
    // 3 columns by 2 rows make 6 heights, and the colours, normals and texture coordinates below
    // have 6 entries each, one per grid point.
    grid.height = {0, 0.5f, 0, 0.25f, 1, 0.25f};
    grid.color.color = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}};
    grid.normal.vector = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}};
    grid.texCoord.point = {{0, 0}, {0.5f, 0}, {1, 0}, {0, 1}, {0.5f, 1}, {1, 1}};
  }
  {
    Shape& shape = add<Shape>(children);
    shape.geometry.initialize_child<Extrusion>().set_defaults_if_unset();
  }
  add<Shape>(children).geometry.initialize_child<Box>().def_name = "Crate";
  add<Shape>(children).geometry.initialize_child<Box>().use_name = "Crate";
  add<Shape>(children).geometry.initialize_child<Cone>();
  add<Shape>(children).geometry.initialize_child<Cylinder>().top = false;
  add<Shape>(children).geometry.initialize_child<Sphere>().radius = 0.5f;
  {
    Text& text = add<Shape>(children).geometry.initialize_child<Text>();
    // A lone E9 byte is é in Latin-1 but not valid UTF-8, and a quote or backslash has to be
    // escaped inside a VRML string, so these two lines exercise both kinds of text conversion.
    text.string = {"Caf\xE9 \"quoted\"", "back\\slash"};
    text.fontStyle.set_defaults_if_unset();
    text.fontStyle.def_name = "Style";
    // One length per line of text: 2 for the first string, 3 for the second.
    text.length = {2, 3};
  }
  {
    Text& text = add<Shape>(children).geometry.initialize_child<Text>();
    text.string = {"again"};
    text.fontStyle.use_name = "Style";
  }
  add<Shape>(children);  // no appearance, no geometry
}

// Nodes are pushed one after another as top-level nodes, and the Transform tree is built
// completely before its single push. If the file cannot be opened, nothing is written.
void write_all_nodes(const std::string& path) {
  UTF8OutputFile file;
  if (!file.open(path)) return;
  VRML97Writer writer;
  writer.set_stream(file);
  writer.begin("every node type");
  // A VRML comment ends at a line break, and both a bare CR and CR LF count as one, so this text
  // is three lines that each need their own comment mark.
  writer.push_comment("one of each\rline two\r\nline three");

  WorldInfo info;
  info.title = "All nodes";
  info.info = {"written by the peer check"};
  writer.push_node(info);
  NavigationInfo navigation;
  navigation.set_defaults_if_unset();
  writer.push_node(navigation);
  Background background;
  background.set_defaults_if_unset();
  // VRML97 pairs n sky angles with n + 1 colours, the first one for the zenith. This colour is
  // therefore appended after the defaults are filled in, not assigned over them, and a single
  // angle goes with it.
  background.skyColor.push_back({0, 0, 1});
  background.skyAngle = {1.5f};
  writer.push_node(background);
  Fog fog;
  fog.set_defaults_if_unset();
  // In VRML97 a range of 0 means no fog at all, so a positive distance is given.
  fog.visibilityRange = 100;
  writer.push_node(fog);
  Viewpoint view;
  view.description = "overview";
  writer.push_node(view);

  Transform root;
  root.def_name = "Root";
  root.translation = {1, 2, 3};
  root.rotation = {{0, 1, 0}, 0.5f};
  add_geometry_shapes(root.children);
  {
    Group& group = add<Group>(root.children);
    // A group with no children, to cover an empty list.
    add<Group>(group.children);
    Billboard& billboard = add<Billboard>(group.children);
    add<Shape>(billboard.children).geometry.initialize_child<Sphere>();
    Collision& collision = add<Collision>(group.children);
    add<Shape>(collision.children).geometry.initialize_child<Box>();
    // The proxy is tested for collisions in place of the visible children; it is a single node,
    // not a list, so it is set up directly and not through add.
    collision.proxy.initialize_child<Shape>().geometry.initialize_child<Box>().size = {3, 3, 3};
    Anchor& anchor = add<Anchor>(group.children);
    anchor.description = "elsewhere";
    anchor.url = {"other.wrl"};
    anchor.parameter = {"target=_blank"};
    add<Shape>(anchor.children).geometry.initialize_child<Cone>();
    Switch& choice = add<Switch>(group.children);
    // VRML97 takes -1 as its default, which shows no child; 0 selects the sphere added next.
    choice.whichChoice = 0;
    add<Shape>(choice.choice).geometry.initialize_child<Sphere>();
    LOD& lod = add<LOD>(group.children);
    // One distance separates two levels: the box is shown nearer than 10 units and the empty shape
    // beyond that.
    lod.range = {10};
    add<Shape>(lod.level).geometry.initialize_child<Box>();
    add<Shape>(lod.level);
    add<Inline>(group.children).url = {"mesh.wrl"};  // written beside this scene
  }
  {
    Group& lights = add<Group>(root.children);
    add<DirectionalLight>(lights.children).on = false;
    add<PointLight>(lights.children);
    add<SpotLight>(lights.children);
  }
  {
    Group& sensors = add<Group>(root.children);
    add<CylinderSensor>(sensors.children);
    add<PlaneSensor>(sensors.children).def_name = "Drag";
    add<PlaneSensor>(sensors.children).use_name = "Drag";
    // The VRML97 default size is zero, which leaves the sensor no region to watch.
    add<ProximitySensor>(sensors.children).size = {10, 10, 10};
    add<SphereSensor>(sensors.children);
    TimeSensor& clock = add<TimeSensor>(sensors.children);
    clock.def_name = "Clock";
    clock.loop = true;
    add<TouchSensor>(sensors.children);
    add<VisibilitySensor>(sensors.children).size = {1, 1, 1};
  }
  {
    Group& motion = add<Group>(root.children);
    ScalarInterpolator& scalar = add<ScalarInterpolator>(motion.children);
    // Interpolators pair each key with a value, so two keys here go with two values.
    scalar.key = {0, 1};
    scalar.keyValue = {0, 1};
    ColorInterpolator& color = add<ColorInterpolator>(motion.children);
    color.key = {0, 1};
    color.keyValue = {{1, 0, 0}, {0, 0, 1}};
    CoordinateInterpolator& coordinate = add<CoordinateInterpolator>(motion.children);
    coordinate.key = {0, 1};
    // The list must hold keys times coordinates entries; 2 entries for 2 keys animate a single
    // point. The normals below follow the same rule.
    coordinate.keyValue = {{0, 0, 0}, {1, 1, 1}};
    NormalInterpolator& normal = add<NormalInterpolator>(motion.children);
    normal.key = {0, 1};
    normal.keyValue = {{0, 0, 1}, {0, 1, 0}};
    OrientationInterpolator& orientation = add<OrientationInterpolator>(motion.children);
    orientation.key = {0, 1};
    orientation.keyValue = {{{0, 1, 0}, 0}, {{0, 1, 0}, 3.14159f}};
    PositionInterpolator& position = add<PositionInterpolator>(motion.children);
    position.key = {0, 1};
    position.keyValue = {{0, 0, 0}, {0, 5, 0}};
    Sound& sound = add<Sound>(motion.children);
    AudioClip& clip = sound.source.initialize_child<AudioClip>();
    clip.description = "bell";
    clip.url = {"bell.wav"};
    // A second Sound with no source, so the writer also meets an unset node field.
    add<Sound>(motion.children);
  }
  {
    // Gives the script a field of each type that the add_field functions below cover, including an
    // SFNode with nothing in it and an MFNode with an empty list.
    Script& script = add<Script>(root.children);
    script.def_name = "Logic";
    script.add_field_SFBool("ready", true);
    script.add_field_SFColor("tint", {1, 0.5f, 0});
    script.add_field_SFFloat("level", 0.25f);
    script.add_field_SFImage("picture", small_image());
    script.add_field_SFInt32("count", -3);
    script.add_field_SFNode("nothing");
    Box crate;
    // Repeats a name already given to a box in the geometry shapes. VRML97 allows that: a USE
    // means the nearest DEF before it.
    crate.def_name = "Crate";
    script.add_field_SFNode("crate", crate);
    Group group;
    add<Shape>(group.children).geometry.initialize_child<Sphere>();
    script.add_field_SFNode("group", group);
    script.add_field_SFRotation("turn", {{0, 0, 1}, 1.5f});
    script.add_field_SFTime("when", 2);
    script.add_field_SFVec2f("size", {1, 2});
    script.add_field_SFVec3f("where", {1, 2, 3});
    script.add_field_MFColor("colours", {{1, 1, 1}, {0, 0, 0}});
    script.add_field_MFFloat("levels", {1, 2});
    script.add_field_MFInt32("counts", {1, -1});
    MultipleField<AnyNode> nodes;
    nodes.emplace_back().initialize_child<Sphere>();
    script.add_field_MFNode("nodes", nodes);
    script.add_field_MFNode("no_nodes", {});
    script.add_field_MFRotation("turns", {{{1, 0, 0}, 0}});
    script.add_field_MFTime("times", {1, 2});
    script.add_field_MFVec2f("pairs", {{0, 1}});
    script.add_field_MFVec3f("points", {{0, 1, 2}});
    // The name itself holds Latin-1 bytes, so identifiers meet non-ASCII text as well as strings
    // do.
    script.add_field_SFBool("d\xE9j\xE0", false);
    // A VRML script handles an event with the function of the same name, so this must match
    // set_level in the url below.
    script.eventIn.push_back({SFFloat, "set_level"});
    script.eventOut.push_back({MFVec3f, "points_changed"});
    script.url = {"javascript: function set_level(value) { }"};
  }
  writer.push_node(root);
  file.close();
}

// The mesh export's path: the four points of a flat strip as two
// triangles, a registered line set and point set beside them.
void write_mesh(const std::string& path, const std::string& expected_path) {
  // The scene owns the shape, and the face set is filled through a reference into it. The expected
  // JSON is written from that same face set, so the two files cannot drift apart.
  VRMLData scene;
  if (!scene.begin(path)) return;
  scene.shapes.emplace_back();
  Shape& shape = scene.shapes.back();
  shape.appearance.initialize_child<Appearance>().material.initialize_child<Material>().diffuseColor = {0.2f, 0.4f,
                                                                                                        0.6f};
  IndexedFaceSet& faces = shape.geometry.initialize_child<IndexedFaceSet>();
  // Registers a pointer into the shape stored in scene.shapes, so that list must not grow between
  // here and end().
  scene.face_sets.push_back(&faces);
  faces.coord.point = {{0, -1, 3}, {20, 1, 3}, {0, 1, 3}, {20, -1, 3}};
  // Points 0, 3, 1 and 0, 1, 2 share the diagonal from 0 to 1, and both triangles run
  // counter-clockwise seen from +z.
  faces.coordIndex = {0, 3, 1, -1, 0, 1, 2, -1};
  faces.solid = false;
  // The JSON is written only after the scene has ended successfully, so a failed export leaves no
  // new expectation behind.
  if (!scene.end()) return;

  std::ofstream expected(expected_path);
  expected << "{\"point\": [";
  for (std::size_t i = 0; i < faces.coord.point.size(); ++i) {
    const Point3D& p = faces.coord.point[i];
    expected << (i ? ", " : "") << "[" << p.x << ", " << p.y << ", " << p.z << "]";
  }
  expected << "], \"coordIndex\": [";
  // The -1 separators are written too, because the comparison covers the raw index list.
  for (std::size_t i = 0; i < faces.coordIndex.size(); ++i) expected << (i ? ", " : "") << faces.coordIndex[i];
  expected << "]}\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_scenes <folder>\n");
    return 2;
  }
  const std::string dir = argv[1];
  // Written first, because the other scene has an Inline node that refers to mesh.wrl in the same
  // folder.
  write_mesh(dir + "/mesh.wrl", dir + "/mesh.json");
  write_all_nodes(dir + "/all_nodes.wrl");
  return 0;
}
