#include "vesk/vrml/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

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
  write_unsigned(s.out, 4000000000u) << ' ';
  s.out << Point2D{1, -2} << ' ' << Point3D{0.5f, 0, 3} << ' ' << RGBColorFloat{1, 0.25f, 0} << ' '
        << Rotation{{0, 1, 0}, 1.5708f};
  EXPECT_EQ(s.text(), "TRUE FALSE -17 4000000000 1 -2 0.5 0 3 1 0.25 0 0 1 0 1.5708");
}

TEST(VrmlValues, StringsAreQuotedEscapedAndUtf8) {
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
  EXPECT_EQ(text_of(MultipleField<float>{0.25f, 1.6f}), "[0.25, 1.6]");
  EXPECT_EQ(text_of(MultipleField<VRMLString>{"a", "b"}), "[\"a\", \"b\"]");
  EXPECT_EQ(text_of(MultipleField<VRMLString>{}), "[]");
  EXPECT_EQ(text_of(MultipleField<VRMLString>{""}), "[\"\"]");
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
  image.pixels = {255, 0, 0, 0, 255, 0};
  EXPECT_EQ(text_of(image), "2 1 3\n 0xff0000 0x00ff00\n");

  PixelImage grey;
  grey.width = 1;
  grey.height = 2;
  grey.components = 1;
  grey.pixels = {0x0a, 0xb0};
  EXPECT_EQ(text_of(grey), "1 2 1\n 0x0a\n 0xb0\n");
}

TEST(VrmlValues, EmptyImagesWriteTheirHeaderAndEmptyRows) {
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
  s.out.indent_level = 3;
  s.out << image;
  indent(s.out);
  write_int(s.out, 26) << ' ';
  write_float(s.out, 0.5f);
  EXPECT_EQ(s.text(), "1 1 1\n 0x05\n   26 0.5");
}

TEST(VrmlValues, FieldTypeNamesAndEvents) {
  ASSERT_EQ(kFieldTypeCount, 20);
  EXPECT_STREQ(field_type_names[SFBool], "SFBool");
  EXPECT_STREQ(field_type_names[SFVec3f], "SFVec3f");
  EXPECT_STREQ(field_type_names[MFColor], "MFColor");
  EXPECT_STREQ(field_type_names[MFVec3f], "MFVec3f");
  const std::string all[] = {"SFBool", "SFColor", "SFFloat", "SFImage", "SFInt32", "SFNode", "SFRotation",
                             "SFString", "SFTime", "SFVec2f", "SFVec3f", "MFColor", "MFFloat", "MFInt32",
                             "MFNode", "MFRotation", "MFString", "MFTime", "MFVec2f", "MFVec3f"};
  for (int i = 0; i < kFieldTypeCount; ++i) EXPECT_EQ(field_type_names[i], all[i]) << i;

  EXPECT_EQ(text_of(ScriptEvent{SFFloat, "set_level"}), "SFFloat set_level");
  EXPECT_EQ(text_of(RouteEvent{"Clock", "fraction_changed"}), "Clock.fraction_changed");
  EXPECT_STREQ(kVersion, "2.0");
}
