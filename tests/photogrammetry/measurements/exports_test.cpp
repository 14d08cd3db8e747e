/*
 * Checks the colours given to line matches and the three exports of a line match model: a text
 * list of cameras and measurement points, a VRML scene and a DXF drawing. Small builders supply
 * points and cameras, and each export test fills a model, writes it into a scratch folder, reads
 * the file back and searches it for exact fragments. The colours by match type sit in one static
 * table that outlives a test, so the tests that look for drawn colours fill it first. A model
 * written as a VRML scene has its extent computed beforehand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "measurements/color_table.h"
#include "measurements/line_match_model.h"
#include "comma_locale.h"
#include "scratch_folder.h"

namespace {

// Counts newline characters, so text after the last newline would not count as a line.
int count_lines(const std::string& text) { return int(std::count(text.begin(), text.end(), '\n')); }

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa". This matters for parts that begin and end with a newline, where two hits may
// share one.
int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

LineMatchModel::Point typed(uint32_t type, double x, double y, double z) {
  LineMatchModel::Point p;
  p.match_word = type;
  p.position = {x, y, z};
  return p;
}

// The view runs one unit along +z, with +y up. The field of view has more digits than a double
// keeps, which lets the text export show how many it prints.
LineMatchModel::Camera camera(const char* file) {
  LineMatchModel::Camera c;
  c.image_file = file;
  c.position = {1, 2, 3};
  c.target = {1, 2, 4};
  c.up = {0, 1, 0};
  c.sensor_width = 36;
  c.field_of_view = 0.123456789012345678;
  return c;
}

}  // namespace

TEST(LineMatchColours, FixedColoursThenNewRandomOnes) {
  // The fixed colours are a minimum: asking for 10 still gives 25.
  EXPECT_EQ(ColorTable(10).colors.size(), 25u);
  const ColorTable table(30);
  ASSERT_EQ(table.colors.size(), 30u);
  // Asking for more colours must leave the first 25 as they are, so a larger table only appends.
  EXPECT_EQ(ColorTable(25).colors, std::vector<vesk::RGBColor8bit>(table.colors.begin(), table.colors.begin() + 25));
  EXPECT_EQ(table.colors[4], vesk::RGBColor8bit(255, 127, 36));
  EXPECT_EQ(table.colors[24], vesk::RGBColor8bit(139, 28, 98));
  std::set<uint32_t> seen;
  for (const auto& c : table.colors) {
    EXPECT_EQ(c.a, 255);
    // Packs red, green and blue into one number, (255, 127, 36) becoming 0xFF7F24, so that the set
    // drops repeats. A set of 30 then means that no added colour equals a fixed one or another
    // added one.
    seen.insert(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
  }
  EXPECT_EQ(seen.size(), 30u);
}

TEST(LineMatchColours, MatchTypesAndFrames) {
  LineMatchModel::MatchInfo::initialize_colors();
  // Grey marks entry 8; a second initialisation that filled the table again would overwrite it.
  LineMatchModel::MatchInfo::color_table[8] = {0.5f, 0.5f, 0.5f};
  LineMatchModel::MatchInfo::initialize_colors();
  EXPECT_EQ(LineMatchModel::MatchInfo::color_table[8], vesk::Coordinate3D<float>(0.5f, 0.5f, 0.5f))
      << "the table is filled once";
  // The table is shared by the whole process and is not filled again, so the grey mark has to be
  // replaced by hand.
  LineMatchModel::MatchInfo::color_table[8] = {1, 0, 0};

  // The low 24 bits of 0xAB000001 are 1, so the point takes the yellow of type 1 in spite of the
  // 0xAB above them.
  LineMatchModel::Point p = typed(0xAB000001, 0, 0, 0);
  EXPECT_EQ(LineMatchModel::match_color(p), vesk::Coordinate3D<float>(1, 1, 0)) << "the upper byte is not the type";
  p = typed(5, 0, 0, 0);
  p.frame = 31;
  EXPECT_EQ(LineMatchModel::match_color(p), vesk::Coordinate3D<float>(0, 0, 1));
  // Type 9 lies beyond the table: the lookup reports the failed check on stderr and answers black
  // instead of reading past the end.
  testing::internal::CaptureStderr();
  EXPECT_EQ(LineMatchModel::match_color(typed(9, 0, 0, 0)), vesk::Coordinate3D<float>(0, 0, 0));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("mtype < N_COLORS"), std::string::npos);
}

TEST(LineMatchExports, TextListsCamerasAndMeasurementPoints) {
  ScratchFolder dir;
  LineMatchModel model;
  model.cameras = {camera("a.jpg"), camera("b.jpg")};
  AffineTransform3D<double> shift = AffineTransform3D<double>::identity();
  // Only x moves, so a shifted coordinate is easy to tell from one passed through: x = 1 must come
  // out as 11.
  shift.T[0] = 10;
  ASSERT_TRUE(model.export_to_korvuint(dir / "cams.txt", shift, 0));
  const std::string text = read_bytes(dir / "cams.txt");
  // A leading 1 and the camera count make 2 lines. Each camera adds 12: file name, three each for
  // position, target and up, then sensor width and field of view. The closing point count brings 2
  // + 2 * 12 + 1 to 27.
  EXPECT_EQ(count_lines(text), 27);
  EXPECT_EQ(text.substr(0, 24), "1\n2\na.jpg\n11\n2\n3\n11\n2\n4\n");
  // The up vector (0, 1, 0) is written negated, hence the minus signs on the zeros. It is a
  // direction, so the shift of 10 does not show in its x. The field of view is cut to 15
  // significant digits.
  EXPECT_NE(text.find("\n-0\n-1\n-0\n36\n0.123456789012346\nb.jpg\n"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 2), "0\n");

  model.measurement_points.resize(1);
  model.measurement_points[0].point.position = {0.5, 0, 0};
  ASSERT_TRUE(model.export_to_korvuint(dir / "cams.txt", shift, 0));
  // The last 11 characters are the point count and one point, whose x is 0.5 + 10. The second
  // export replaces the first file under the same name.
  EXPECT_EQ(read_bytes(dir / "cams.txt").substr(read_bytes(dir / "cams.txt").size() - 11), "1\n10.5\n0\n0\n");
}

TEST(LineMatchExports, TextExportStaysInTheWorkingDirectoryAndKeepsOldFiles) {
  ScratchFolder dir;
  char before[4096];
  ASSERT_NE(::getcwd(before, sizeof before), nullptr);
  // The working directory belongs to the whole process, so the old one is noted first and put back
  // before the result is judged.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  LineMatchModel model;
  const bool bare = model.export_to_korvuint("bare.txt", AffineTransform3D<double>::identity(), 0);
  // Read after the export and before changing back, to show that the export itself did not move
  // the process to another directory.
  char during[4096];
  ASSERT_NE(::getcwd(during, sizeof during), nullptr);
  ASSERT_EQ(::chdir(before), 0);
  EXPECT_TRUE(bare) << "a bare file name is written in the working directory";
  EXPECT_EQ(std::string(during), dir.path());
  EXPECT_EQ(read_bytes(dir / "bare.txt"), "1\n0\n0\n");

  testing::internal::CaptureStderr();
  // The folder "no" does not exist, and opening a file for writing does not create its parents, so
  // all three exports must return false.
  EXPECT_FALSE(model.export_to_korvuint(dir / "no/folder.txt", AffineTransform3D<double>::identity(), 0));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Cannot open "), std::string::npos);
  EXPECT_FALSE(model.export_to_vrml(dir / "no/folder.wrl"));
  EXPECT_FALSE(model.export_to_dxf(dir / "no/folder.dxf", AffineTransform3D<double>::identity()));
}

TEST(LineMatchExports, VrmlGroupsPairsByColourAndDrawsPolylines) {
  ScratchFolder dir;
  LineMatchModel::MatchInfo::initialize_colors();
  LineMatchModel model;
  // Three pairs in two colours: the two yellow ones must end up in one shape, whatever their match
  // types.
  model.point_pairs = {{typed(1, 0, 0, 0), {1, 0, 0}}, {typed(3, 0, 1, 0), {1, 1, 0}}, {typed(2, 0, 2, 0), {1, 2, 0}}};
  LineMatchModel::Polyline two, five;
  two.points = {typed(8, 0, 0, 0), typed(8, 1, 0, 0)};
  two.closed = true;
  // Five points of a closed line need five edges. Each edge has its own two vertices, so the
  // indices run from 0 to 9, with -1 ending each edge.
  for (int i = 0; i < 5; ++i) five.points.push_back(typed(4, i, i * i, 0));
  five.closed = true;
  model.polylines = {two, five, LineMatchModel::Polyline()};
  model.points = {typed(5, 3, 3, 3)};
  model.find_extent(true);
  ASSERT_TRUE(model.export_to_vrml(dir / "m.wrl"));
  const std::string text = read_bytes(dir / "m.wrl");
  EXPECT_EQ(text.rfind("#VRML V2.0 utf8 KORVU curve matching result\n", 0), 0u);
  EXPECT_NE(text.find("fieldOfView 0.2\n"), std::string::npos);
  // One shape for the free points, two for the pair colours and two for the polylines; the
  // polyline without points adds none.
  EXPECT_EQ(count(text, "}#Shape\n"), 1 + 2 + 2);
  EXPECT_NE(text.find("coordIndex [0, 1, -1, 2, 3, -1]\n"), std::string::npos) << "two yellow pairs share a shape";
  EXPECT_NE(text.find("emissiveColor 1 1 0\n"), std::string::npos);
  EXPECT_NE(text.find("emissiveColor 0 0 1\n"), std::string::npos);
  EXPECT_NE(text.find("coordIndex [0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1]\n"), std::string::npos)
      << "four edges and the closing one";
  EXPECT_EQ(text.find("nan"), std::string::npos);
}

// A host that set a decimal comma as its global C++ locale: the text list,
// the VRML scene and the DXF drawing still write 1024.5, never "1.024,5".
TEST(LineMatchExports, NumbersAreWrittenInTheCFormUnderACommaGlobalLocale) {
  ScratchFolder dir;
  LineMatchModel::MatchInfo::initialize_colors();
  LineMatchModel model;
  model.cameras = {camera("a.jpg")};
  model.measurement_points.resize(1);
  // Four digits before the decimal point reveal a thousands separator as well as a decimal comma.
  model.measurement_points[0].point.position = {1024.5, 0.25, 0};
  LineMatchModel::Polyline triangle;
  triangle.points = {typed(4, 1024, 0, 0), typed(4, 0, 1, 0), typed(4, 0, 0, 1.5)};
  triangle.closed = true;
  model.polylines = {triangle};
  model.find_extent(true);
  const AffineTransform3D<double> identity = AffineTransform3D<double>::identity();
  // These files, written before the locale changes, are the reference for the later comparison.
  ASSERT_TRUE(model.export_to_korvuint(dir / "plain.txt", identity, 0));
  ASSERT_TRUE(model.export_to_vrml(dir / "plain.wrl"));
  ASSERT_TRUE(model.export_to_dxf(dir / "plain.dxf", identity));
  {
    // The inner block ends the life of the locale object before the files are compared.
    CommaGlobalLocale comma;
    ASSERT_TRUE(model.export_to_korvuint(dir / "comma.txt", identity, 0));
    ASSERT_TRUE(model.export_to_vrml(dir / "comma.wrl"));
    ASSERT_TRUE(model.export_to_dxf(dir / "comma.dxf", identity));
  }
  // Equal files alone would not show that the numbers are right, so the reference files are
  // checked for the plain form too.
  EXPECT_NE(read_bytes(dir / "plain.txt").find("\n1024.5\n0.25\n"), std::string::npos);
  EXPECT_NE(read_bytes(dir / "plain.dxf").find("\n1024\n"), std::string::npos);
  for (const char* extension : {".txt", ".wrl", ".dxf"})
    EXPECT_EQ(read_bytes(dir / (std::string("comma") + extension)), read_bytes(dir / (std::string("plain") + extension)))
        << extension;
}

TEST(LineMatchExports, VrmlOfCoincidentPointsIsFinite) {
  ScratchFolder dir;
  LineMatchModel model;
  // Both points coincide, so the extent is 0, and dividing the centred coordinates by it would
  // give 0/0, printed as nan. The expected output has the centre subtracted and y and z negated,
  // which gives the -0 entries.
  model.points = {typed(0, 2, 2, 2), typed(0, 2, 2, 2)};
  model.find_extent(true);
  ASSERT_EQ(model.extent, 0);
  ASSERT_TRUE(model.export_to_vrml(dir / "one.wrl"));
  const std::string text = read_bytes(dir / "one.wrl");
  EXPECT_NE(text.find("point [0 -0 -0, 0 -0 -0]"), std::string::npos) << text;
}

TEST(LineMatchExports, DxfFacesFromClosedTrianglesAndQuads) {
  ScratchFolder dir;
  LineMatchModel model;
  LineMatchModel::Polyline triangle, quad, open, pentagon;
  triangle.points = {typed(0, 0, 0, 0), typed(0, 1, 0, 0), typed(0, 0, 1, 0)};
  triangle.closed = true;
  quad.points = {typed(0, 0, 0, 1), typed(0, 1, 0, 1), typed(0, 1, 1, 1), typed(0, 0, 1, 1)};
  quad.closed = true;
  open = triangle;
  open.closed = false;
  // Five corners exceed the four index slots of a DXF face, so this closed polyline must be left
  // out, like the open triangle.
  pentagon.points = {typed(0, 0, 0, 0), typed(0, 1, 0, 0), typed(0, 2, 1, 0), typed(0, 1, 2, 0), typed(0, 0, 1, 0)};
  pentagon.closed = true;
  model.polylines = {triangle, open, quad, pentagon};
  ASSERT_TRUE(model.export_to_dxf(dir / "m.dxf", AffineTransform3D<double>::identity()));
  const std::string text = read_bytes(dir / "m.dxf");
  // In a DXF polyface mesh the faces are VERTEX records too: 3 corners of the triangle, 4 of the
  // quad and one record for each of the two faces.
  EXPECT_EQ(count(text, "\nVERTEX\n"), 3 + 4 + 2);
  EXPECT_NE(text.find("AC1009"), std::string::npos);
  // Codes 71 to 74 hold a face's corner numbers, counted from 1 over the whole mesh. The triangle
  // takes 1 to 3, so the quad gets 4 to 7.
  EXPECT_NE(text.find("\n71\n4\n72\n5\n73\n6\n74\n7\n"), std::string::npos) << "the quad's vertices count from 4";
  EXPECT_NE(text.find("\nSEQEND\n"), std::string::npos);

  // An empty model still writes its polyline entity, only without vertices.
  ASSERT_TRUE(LineMatchModel().export_to_dxf(dir / "none.dxf", AffineTransform3D<double>::identity()));
  const std::string none = read_bytes(dir / "none.dxf");
  EXPECT_NE(none.find("\nPOLYLINE\n"), std::string::npos);
  EXPECT_EQ(count(none, "\nVERTEX\n"), 0);
}
