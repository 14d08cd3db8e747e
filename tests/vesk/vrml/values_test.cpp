/*
 * Pins the exact text of the basic VRML values and the contents of the constant tables used with
 * them. Values go through a fresh TextStream and are compared character by character, covering
 * numbers, strings, lists and images, including an image whose pixel data falls short. The table
 * tests check names, directions and corners against geometry computed here, so the tables cannot
 * drift apart unnoticed.
 */
#include "vesk/vrml/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "vrml_text.h"

using namespace vesk;
using namespace vesk::VRML;

namespace {

std::string float_text(float value) {
  TextStream s;
  write_float(s.out, value);
  return s.text();
}

}  // namespace

TEST(VrmlValues, FloatsTakeSixSignificantDigitsInTheGeneralNotation) {
  // The cases sit on both sides of each switch to exponent form: 123456 and 0.0001 stay plain,
  // while 1000000 and 0.00001 become 1e+06 and 1e-05. Trailing zeros are dropped, and 1234567 is
  // rounded to six digits as 1.23457e+06.
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.0f, "0"},           {0.5f, "0.5"},          {float(M_PI / 4), "0.785398"}, {10000.0f, "10000"},
      {1000000.0f, "1e+06"}, {0.00001f, "1e-05"},    {-2.5f, "-2.5"},              {0.1f, "0.1"},
      {1.0f, "1"},           {3.14159265f, "3.14159"}, {1234567.0f, "1.23457e+06"}, {0.0001f, "0.0001"},
      {123456.0f, "123456"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.value;
}

TEST(VrmlValues, ScalarsAndCompoundValues) {
  TextStream s;
  write_bool(s.out, true) << ' ';
  write_bool(s.out, false) << ' ';
  write_int(s.out, -17) << ' ';
  // 4000000000 is above the largest signed 32-bit value, 2147483647, so a detour through int would
  // show up as a negative number.
  write_unsigned(s.out, 4000000000u) << ' ';
  s.out << Point2D{1, -2} << ' ' << Point3D{0.5f, 0, 3} << ' ' << RGBColorFloat{1, 0.25f, 0} << ' '
        << Rotation{{0, 1, 0}, 1.5708f};
  EXPECT_EQ(s.text(), "TRUE FALSE -17 4000000000 1 -2 0.5 0 3 1 0.25 0 0 1 0 1.5708");
}

TEST(VrmlValues, StringsAreQuotedEscapedAndUtf8) {
  // Input bytes are Latin-1: E9 becomes the two bytes C3 A9. Quotes and backslashes gain a
  // backslash in front, and an empty string still writes its two quotes.
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir", "\"C:\\\\dir\""},
      {"caf\xE9", "\"caf\xC3\xA9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(VRMLString(c.bytes)), c.text) << c.bytes;
}

TEST(VrmlValues, ListsStandOnOneLine) {
  EXPECT_EQ(text_of(MultipleField<int>{1, 2, 3}), "[1, 2, 3]");
  EXPECT_EQ(text_of(MultipleField<int>{0, 1, 2, -1}), "[0, 1, 2, -1]");
  // The float nearest to 1.6 is slightly larger than 1.6; rounding to six digits hides the
  // difference.
  EXPECT_EQ(text_of(MultipleField<float>{0.25f, 1.6f}), "[0.25, 1.6]");
  EXPECT_EQ(text_of(MultipleField<VRMLString>{"a", "b"}), "[\"a\", \"b\"]");
  EXPECT_EQ(text_of(MultipleField<VRMLString>{}), "[]");
  // One empty string must stay distinguishable from no string, which the line above writes as [].
  EXPECT_EQ(text_of(MultipleField<VRMLString>{""}), "[\"\"]");
  // Commas separate items only; the numbers within one compound item are separated by spaces.
  EXPECT_EQ(text_of(MultipleField<Rotation>{{{0, 0, 1}, 0}, {{1, 0, 0}, 1.5708f}}), "[0 0 1 0, 1 0 0 1.5708]");
  EXPECT_EQ(text_of(MultipleField<Point2D>{{1, 1}, {-1, 1}}), "[1 1, -1 1]");
  EXPECT_EQ(text_of(MultipleField<Point3D>{{0, 0, 0}, {1, 0, 0}}), "[0 0 0, 1 0 0]");
  EXPECT_EQ(text_of(MultipleField<RGBColorFloat>{{1, 0, 0}}), "[1 0 0]");
}

TEST(VrmlValues, ImageRowsAreHexPixels) {
  PixelImage image;
  image.width = 2;
  image.height = 1;
  image.components = 3;
  // Bytes run pixel by pixel, with the first component as the highest digits: 255, 0, 0 gives
  // 0xff0000. The header is width, height, components, and each row follows on its own line after
  // a leading space.
  image.pixels = {255, 0, 0, 0, 255, 0};
  EXPECT_EQ(text_of(image), "2 1 3\n 0xff0000 0x00ff00\n");

  PixelImage grey;
  grey.width = 1;
  grey.height = 2;
  grey.components = 1;
  // 0x0a keeps its leading zero, because each component takes two hex digits. With a height of 2,
  // each pixel here gets its own row.
  grey.pixels = {0x0a, 0xb0};
  EXPECT_EQ(text_of(grey), "1 2 1\n 0x0a\n 0xb0\n");
}

TEST(VrmlValues, EmptyImagesWriteTheirHeaderAndEmptyRows) {
  // The unset height is 0, so only the header line is written. In the second image each of the two
  // rows still ends its line although it holds no pixel, giving two empty lines.
  PixelImage no_rows;
  no_rows.width = 3;
  no_rows.components = 3;
  EXPECT_EQ(text_of(no_rows), "3 0 3\n");
  PixelImage no_columns;
  no_columns.height = 2;
  no_columns.components = 4;
  EXPECT_EQ(text_of(no_columns), "0 2 4\n\n\n");
}

TEST(VrmlValues, ImageShorterThanItsSizeIsRefusedWithoutReadingPastIt) {
  PixelImage image;
  image.width = 4;
  image.height = 4;
  image.components = 3;
  // The size calls for 4 x 4 x 3 = 48 bytes. With 47, an empty image is written in place of the
  // data, so the text remains well formed, and the stream's fail state carries the error.
  image.pixels.assign(47, 0x11);  // one byte short
  TextStream s;
  s.out << image;
  EXPECT_EQ(s.text(), "0 0 0\n");
  EXPECT_TRUE(s.out.fail()) << "the owner must learn the text is not what was asked";
}

TEST(VrmlValues, NumbersAndIndentationAfterAnImageAreUnaffected) {
  PixelImage image;
  image.width = 1;
  image.height = 1;
  image.components = 1;
  image.pixels = {0x05};
  TextStream s;
  // Image rows ignore the indent level and keep their single leading space, while indent()
  // afterwards still writes three spaces. The number 26 would come out as 1a if the hex format
  // used for pixels stayed set on the stream.
  s.out.indent_level = 3;
  s.out << image;
  indent(s.out);
  write_int(s.out, 26) << ' ';
  write_float(s.out, 0.5f);
  EXPECT_EQ(s.text(), "1 1 1\n 0x05\n   26 0.5");
}

TEST(VrmlValues, FieldTypeNamesAndEvents) {
  // Guards the loop below, which uses this count to index both the table and the local list.
  ASSERT_EQ(kFieldTypeCount, 20);
  EXPECT_STREQ(field_type_names[SFBool], "SFBool");
  EXPECT_STREQ(field_type_names[SFVec3f], "SFVec3f");
  EXPECT_STREQ(field_type_names[MFColor], "MFColor");
  EXPECT_STREQ(field_type_names[MFVec3f], "MFVec3f");
  const std::string all[] = {"SFBool", "SFColor", "SFFloat", "SFImage", "SFInt32", "SFNode", "SFRotation",
                             "SFString", "SFTime", "SFVec2f", "SFVec3f", "MFColor", "MFFloat", "MFInt32",
                             "MFNode", "MFRotation", "MFString", "MFTime", "MFVec2f", "MFVec3f"};
  for (int i = 0; i < kFieldTypeCount; ++i) EXPECT_EQ(field_type_names[i], all[i]) << i;

  // An event declaration is its type and name separated by a space; a route end joins node and
  // event with a dot.
  EXPECT_EQ(text_of(ScriptEvent{SFFloat, "set_level"}), "SFFloat set_level");
  EXPECT_EQ(text_of(RouteEvent{"Clock", "fraction_changed"}), "Clock.fraction_changed");
  EXPECT_STREQ(kVersion, "2.0");
}

// Corner k of the cell [0, 1] x [0, 1], y growing downward.
CompassOffset corner_position(int k) {
  // Corners are numbered clockwise from the top left, so 2 is the bottom right at (1, 1). k must
  // be 0 to 3.
  const CompassOffset corners[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  return corners[k];
}

TEST(VrmlValues, CompassTablesAgree) {
  ASSERT_EQ(kCompassCount, 8);
  const std::string names[] = {"NW", "NE", "SE", "SW", "W", "N", "E", "S"};
  for (int i = 0; i < kCompassCount; ++i) EXPECT_EQ(compass_names[i], names[i]) << i;
  // The neighbour at index 5 lies north, at (0, -1), and shares corners 0
  // and 1, the cell's top side.
  EXPECT_STREQ(compass_names[5], "N");
  EXPECT_EQ(compass_offsets[5].dx, 0);
  EXPECT_EQ(compass_offsets[5].dy, -1);
  EXPECT_EQ(compass_corners[5].first, 0);
  EXPECT_EQ(compass_corners[5].second, 1);
  // Every neighbour's corners are exactly the cell's corners that lie on the
  // neighbour's closed square [dx, dx + 1] x [dy, dy + 1]: one for a diagonal
  // neighbour (named twice), two for a side neighbour, in clockwise order.
  for (int i = 0; i < kCompassCount; ++i) {
    const CompassOffset o = compass_offsets[i];
    // The last condition rejects (0, 0), which would be the cell itself and not a neighbour.
    EXPECT_TRUE(o.dx >= -1 && o.dx <= 1 && o.dy >= -1 && o.dy <= 1 && (o.dx || o.dy)) << names[i];
    std::vector<int> touching;
    for (int k = 0; k < 4; ++k) {
      const CompassOffset c = corner_position(k);
      // For the north neighbour at (0, -1) the square is [0, 1] x [-1, 0]. Corners 0 and 1 lie on
      // it, while corners 2 and 3 have dy 1 and fall outside.
      if (c.dx >= o.dx && c.dx <= o.dx + 1 && c.dy >= o.dy && c.dy <= o.dy + 1) touching.push_back(k);
    }
    const CompassCorners pair = compass_corners[i];
    if (o.dx && o.dy) {
      EXPECT_EQ(touching, std::vector<int>({pair.first})) << names[i];
      EXPECT_EQ(pair.first, pair.second) << names[i];
    } else {
      ASSERT_EQ(touching.size(), 2u) << names[i];
      // Adding 4 keeps the remainder positive when the pair wraps around: from corner 3 to corner
      // 0 gives (0 - 3 + 4) % 4 = 1.
      EXPECT_EQ((pair.second - pair.first + 4) % 4, 1) << names[i] << ": clockwise";
      // touching is collected in ascending order, so a wrapping pair 3, 0 is found as 0, 3. Either
      // order is accepted here because the direction was checked above.
      EXPECT_TRUE((touching == std::vector<int>{pair.first, pair.second}) ||
                  (touching == std::vector<int>{pair.second, pair.first}))
          << names[i];
    }
  }
}

// The kernel keeps a flat signal flat and does not shift it.
TEST(VrmlValues, SmoothingKernelIsSymmetricWithUnitSum) {
  EXPECT_EQ(kSmoothingKernel[0], kSmoothingKernel[2]);
  EXPECT_GT(kSmoothingKernel[1], kSmoothingKernel[0]);
  // Compared without tolerance, so weights that add up to 1 only approximately fail.
  EXPECT_EQ(kSmoothingKernel[0] + kSmoothingKernel[1] + kSmoothingKernel[2], 1.0f);
}
