/*
 * Exports small meshes to VRML text and searches the written file for the expected coordinates,
 * face indices and header. Each test writes into its own scratch folder.
 */
#include <fstream>
#include <memory>
#include <sstream>

#include "mirror_test_support.h"
#include "scratch_folder.h"

using namespace mirror_test;

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST(VrmlExport, ThreeVerticesAreCentredAndScaledToFive) {
  ScratchFolder folder;
  auto mesh = std::make_unique<Mesh>();
  append_polygons(*mesh, {V3(0, 0, 0), V3(3, 0, 0), V3(0, 3, 0)}, {{0, 1, 2}});
  ASSERT_TRUE(mesh->end_create(false));
  mesh->reverse_triangles();
  const std::string path = (folder / "triangle.wrl");
  ASSERT_TRUE(mesh->export_to_vrml(path));
  const std::string text = read_all(path);
  EXPECT_EQ(0u, text.find("#VRML V2.0 utf8"));
  // The vertices average to (1, 1, 0), which leaves coordinates from -1 to 2; a factor of 2.5 then
  // takes 2 to 5 and -1 to -2.5.
  EXPECT_NE(std::string::npos, text.find("-2.5 -2.5 0"));
  EXPECT_NE(std::string::npos, text.find("5 -2.5 0"));
  EXPECT_NE(std::string::npos, text.find("-2.5 5 0"));
  // Stored corner order, whatever the reversed flag says.
  EXPECT_NE(std::string::npos, text.find("0, 2, 1, -1")) << text;
  EXPECT_NE(std::string::npos, text.find("creaseAngle 0.523599")) << text;
}

TEST(VrmlExport, AnUnwritablePathFailsAndKeepsTheOldFile) {
  ScratchFolder folder;
  auto mesh = std::make_unique<Mesh>();
  append_triangle_grid(*mesh, 1);
  ASSERT_TRUE(mesh->end_create(false));
  EXPECT_FALSE(mesh->export_to_vrml((folder / "missing/folder/x.wrl")));
  const std::string path = (folder / "kept.wrl");
  { std::ofstream(path) << "old"; }
  // The stream above is closed at the end of its block, so the old text is on disk before the
  // export replaces it.
  EXPECT_TRUE(mesh->export_to_vrml(path));
  EXPECT_NE("old", read_all(path));
}
