/*
 * Runs whole scenes through VRMLData and inspects both the finished file and the points left in
 * memory. begin() names the target and may be skipped, which sends the text to standard output;
 * shapes are then added, and end() centres and scales the registered geometry, writes the scene
 * and reports success. Registration means placing a pointer to the geometry in the list for its
 * kind, and unregistered shapes are written unchanged. Failure cases check that an existing file
 * survives.
 */
#include "vesk/vrml/vrml_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch_folder.h"

using namespace vesk;
using VRML::Point3D;

namespace {

const char* const kHeadViewpoints =
    "Viewpoint {\n"
    "  fieldOfView 0.001\n"
    "  jump TRUE\n"
    "  orientation 0 0 1 0\n"
    "  position 0 0 10000\n"
    "  description \"default view\"\n"
    "}#Viewpoint\n"
    "\n"
    "Viewpoint {\n"
    "  fieldOfView 0.785398\n"
    "  jump TRUE\n"
    "  orientation 0 0 1 0\n"
    "  position 0 0 10\n"
    "  description \"perspective view\"\n"
    "}#Viewpoint\n"
    "\n";

// Adds a shape whose face set holds `points`, registered unless told not to.
VRML::IndexedFaceSet& add_faces(VRMLData& scene, const std::vector<Point3D>& points, bool registered = true) {
  // Callers keep the returned reference while adding further shapes, and the scene keeps a pointer
  // to the same face set. Adding a shape must therefore not move the geometry of earlier ones.
  scene.shapes.emplace_back();
  VRML::Shape& shape = scene.shapes.back();
  shape.appearance.initialize_child<VRML::Appearance>().material.initialize_child<VRML::Material>();
  VRML::IndexedFaceSet& faces = shape.geometry.initialize_child<VRML::IndexedFaceSet>();
  faces.coord.point.assign(points.begin(), points.end());
  // Each three consecutive points form one triangle closed by -1: three points give 0, 1, 2, -1.
  // Leftover points get no face, so a single point or an empty list adds no index.
  for (int i = 0; i + 2 < int(points.size()); i += 3) faces.coordIndex.insert(faces.coordIndex.end(), {i, i + 1, i + 2, -1});
  if (registered) scene.face_sets.push_back(&faces);
  return faces;
}

void expect_points(const VRML::MultipleField<Point3D>& got, const std::vector<Point3D>& want) {
  // Prevents reading past the shorter list. A failure here leaves only this helper; the calling
  // test carries on.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_FLOAT_EQ(got[i].x, want[i].x) << i;
    EXPECT_FLOAT_EQ(got[i].y, want[i].y) << i;
    EXPECT_FLOAT_EQ(got[i].z, want[i].z) << i;
  }
}

}  // namespace

TEST(VRMLData, FileStartsWithTheTitleAndTwoViewpoints) {
  ScratchFolder dir;
  const std::string path = dir / "scene.wrl";
  {
    VRMLData scene;
    ASSERT_TRUE(scene.begin(path));
    ASSERT_TRUE(scene.end());
  }
  const std::string text = read_bytes(path);
  EXPECT_EQ(text.rfind("#VRML V2.0 utf8 Line matching result\n", 0), 0u);
  const std::size_t views = text.find("Viewpoint {");
  ASSERT_NE(views, std::string::npos);
  // substr runs to the end of the text, so anything written after the second viewpoint would fail
  // the comparison.
  EXPECT_EQ(text.substr(views), kHeadViewpoints) << "an empty scene is its head alone";
}

TEST(VRMLData, RegisteredPointsAreCentredOnTheirMeanAndScaledToFive) {
  ScratchFolder dir;
  VRMLData scene;
  ASSERT_TRUE(scene.begin(dir / "a.wrl"));
  // With the point in the second set there are four registered points with mean (10, 0, 3). The
  // farthest lies 10 away along x, so coordinates are divided by 10 / 5 = 2: (0, -1, 3) becomes
  // (-5, -0.5, 0). Both sets share one centre and scale, which keeps their relative position.
  auto& first = add_faces(scene, {{0, -1, 3}, {20, 1, 3}, {0, 1, 3}});
  auto& second = add_faces(scene, {{20, -1, 3}});
  // Far from the others on purpose: if this point were counted, the mean and the scale would
  // change visibly.
  auto& loose = add_faces(scene, {{100, 200, 300}}, false);
  // A registered set without points must add nothing to the count and stay empty.
  auto& mean = add_faces(scene, {}, true);
  ASSERT_TRUE(scene.end());
  expect_points(first.coord.point, {{-5, -0.5f, 0}, {5, 0.5f, 0}, {-5, 0.5f, 0}});
  expect_points(second.coord.point, {{5, -0.5f, 0}});
  expect_points(loose.coord.point, {{100, 200, 300}});
  EXPECT_TRUE(mean.coord.point.empty());

  const std::string text = read_bytes(dir / "a.wrl");
  EXPECT_NE(text.find("point [-5 -0.5 0, 5 0.5 0, -5 0.5 0]"), std::string::npos);
  EXPECT_NE(text.find("point [100 200 300]"), std::string::npos) << "an unregistered shape keeps its points";
  EXPECT_NE(text.find("  }#geometry\n}#Shape\n\n"), std::string::npos);
}

TEST(VRMLData, CentreIsTheMeanOfAllKindsOfGeometry) {
  VRMLData scene;
  scene.shapes.emplace_back();
  auto& lines = scene.shapes.back().geometry.initialize_child<VRML::IndexedLineSet>();
  lines.coord.point = {{0, 1, 1}, {0, 1, 1}};
  scene.line_sets.push_back(&lines);
  scene.shapes.emplace_back();
  auto& points = scene.shapes.back().geometry.initialize_child<VRML::PointSet>();
  points.coord.point = {{0, 1, 1}, {6, 1, 1}};
  scene.point_sets.push_back(&points);

  uint32_t count = 0;
  // The bounds start beyond the data, so the first point replaces them. The calls below add to the
  // same count, sum and bounds, which is how different kinds of geometry share one centre.
  Coordinate3D<float> sum(0, 0, 0), low(1e30f, 1e30f, 1e30f), high(-1e30f, -1e30f, -1e30f);
  VRMLData::update_center(scene.line_sets, count, sum, low, high);
  VRMLData::update_center(scene.point_sets, count, sum, low, high);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(sum, Coordinate3D<float>(6, 4, 4));
  EXPECT_EQ(low, Coordinate3D<float>(0, 1, 1));
  EXPECT_EQ(high, Coordinate3D<float>(6, 1, 1));

  // centre 1.5, extent 4.5, scale 0.9; no begin: the text goes to the
  // standard output.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(scene.end());
  const std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_NE(shown.find("}#Shape"), std::string::npos);
  // The middle of the bounds would be x = 3; the expected values need the mean, 6 / 4 = 1.5. The
  // point at x = 6 then lands on 4.5 / 0.9 = 5.
  expect_points(lines.coord.point, {{-1.5f / 0.9f, 0, 0}, {-1.5f / 0.9f, 0, 0}});
  expect_points(points.coord.point, {{-1.5f / 0.9f, 0, 0}, {5, 0, 0}});
}

TEST(VRMLData, CoincidentPointsAreMovedButNotScaled) {
  ScratchFolder dir;
  VRMLData scene;
  ASSERT_TRUE(scene.begin(dir / "one.wrl"));
  // All points equal their mean, so the extent is zero. Dividing by a scale derived from it would
  // give 0 / 0, which would appear in the file as nan.
  auto& faces = add_faces(scene, {{2, 3, 4}, {2, 3, 4}, {2, 3, 4}});
  ASSERT_TRUE(scene.end());
  expect_points(faces.coord.point, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
  EXPECT_EQ(read_bytes(dir / "one.wrl").find("nan"), std::string::npos);
}

TEST(VRMLData, UnwritableFileIsReportedAndTheOldOneKept) {
  ScratchFolder dir;
  {
    VRMLData scene;
    // After a failed begin() the scene can still be filled and ended, but end() must report the
    // failure too and must not create the absent folder.
    EXPECT_FALSE(scene.begin(dir / "missing/scene.wrl"));
    add_faces(scene, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    EXPECT_FALSE(scene.end());
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

  const std::string path = dir / "kept.wrl";
  write_bytes(path, "old scene");
  {
    VRMLData scene;
    ASSERT_TRUE(scene.begin(path));
    VRML::PixelTexture& texture = scene.shapes.emplace_back()
                                      .appearance.initialize_child<VRML::Appearance>()
                                      .texture.initialize_child<VRML::PixelTexture>();
    texture.image.width = 2;
    texture.image.height = 2;
    texture.image.components = 3;
    // 2 x 2 x 3 needs 12 bytes and only three are present. Writing such an image sets the stream's
    // fail state, so here the error arises during end(), after begin() has succeeded.
    texture.image.pixels.resize(3);  // falls short of its size
    EXPECT_FALSE(scene.end());
  }
  EXPECT_EQ(read_bytes(path), "old scene");
  // Counts the folder's entries once the scene has been destroyed: only kept.wrl may remain.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1)
      << "no temporary file is left behind";
}
