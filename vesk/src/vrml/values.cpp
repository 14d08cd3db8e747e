// Text forms of the VRML97 field values and the writer's constant vocabulary.
#include "vesk/vrml/values.h"

#include <ios>

namespace vesk {
namespace VRML {

// Turns field values into VRML97 text and holds the constant tables. Numbers go through
// write_float, write_int and write_unsigned; points, colours and rotations are built from these,
// and lists put brackets and commas round the element forms. Line ends are left to the caller,
// except for PixelImage, which ends its own rows. This first table is indexed by FieldType, so its
// order must match that enumeration.
const char* const field_type_names[kFieldTypeCount] = {
    "SFBool",  "SFColor", "SFFloat", "SFImage",    "SFInt32",  "SFNode", "SFRotation",
    "SFString", "SFTime", "SFVec2f", "SFVec3f",    "MFColor",  "MFFloat", "MFInt32",
    "MFNode",  "MFRotation", "MFString", "MFTime", "MFVec2f",  "MFVec3f",
};

const char* const kFontFamilySerif = "SERIF";
const char* const kFontFamilySans = "SANS";
const char* const kFontFamilyTypewriter = "TYPEWRITER";
const char* const kFontStylePlain = "PLAIN";
const char* const kFontStyleBold = "BOLD";
const char* const kFontStyleItalic = "ITALIC";
const char* const kFontStyleBoldItalic = "BOLDITALIC";
const char* const kJustifyFirst = "FIRST";
const char* const kJustifyBegin = "BEGIN";
const char* const kJustifyMiddle = "MIDDLE";
const char* const kJustifyEnd = "END";
const char* const kFogLinear = "LINEAR";
const char* const kFogExponential = "EXPONENTIAL";
const char* const kNavigationNone = "NONE";
const char* const kNavigationAny = "ANY";
const char* const kNavigationWalk = "WALK";
const char* const kNavigationExamine = "EXAMINE";
const char* const kNavigationFly = "FLY";
const char* const kVersion = "2.0";

// The four corners come first, clockwise from NW, then the four sides, clockwise from W. The two
// tables below use the same index, so all three must be reordered together.
const char* const compass_names[kCompassCount] = {"NW", "NE", "SE", "SW", "W", "N", "E", "S"};
// Steps in x and then y, with y growing southwards: N is {0, -1} and SE is {1, 1}.
const CompassOffset compass_offsets[kCompassCount] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1},
                                                      {-1, 0},  {0, -1}, {1, 0}, {0, 1}};
// Each pair names corners by their index 0 to 3 above. A side has its two ends, so W is {3, 0}, SW
// to NW; a corner direction has the same corner twice.
const CompassCorners compass_corners[kCompassCount] = {{0, 0}, {1, 1}, {2, 2}, {3, 3},
                                                       {3, 0}, {0, 1}, {1, 2}, {2, 3}};
// The weights add up to 1, so a constant run stays unchanged; the samples 4, 8, 4 give 1 + 4 + 1 =
// 6.
const float kSmoothingKernel[3] = {0.25f, 0.5f, 0.25f};
const float kSceneConstant = 62.5f;

namespace {

// Needs a << for the element type that yields its VRML form. Two points print as [1 1, 1 -1], and
// an empty list as [].
template <typename T>
UTF8OutputStream& write_list(UTF8OutputStream& out, const MultipleField<T>& list) {
  out << '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out << ", ";
    out << list[i];
  }
  return out << ']';
}

}  // namespace

UTF8OutputStream& write_float(UTF8OutputStream& out, float value) {
  // The cast selects the standard stream's number output. The digits follow the stream's
  // precision: with the usual 6, 0.1f prints as 0.1 and not as its longer widened value.
  static_cast<std::ostream&>(out) << double(value);
  return out;
}

UTF8OutputStream& write_int(UTF8OutputStream& out, int32_t value) {
  static_cast<std::ostream&>(out) << value;
  return out;
}

UTF8OutputStream& write_unsigned(UTF8OutputStream& out, uint32_t value) {
  static_cast<std::ostream&>(out) << value;
  return out;
}

UTF8OutputStream& write_bool(UTF8OutputStream& out, bool value) { return out << (value ? "TRUE" : "FALSE"); }

UTF8OutputStream& operator<<(UTF8OutputStream& out, const VRMLString& text) {
  // Quotes and backslashes inside the text would end the string early.
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  for (char c : text) {
    // Each of the two characters gets a backslash before it, so a"b becomes "a\"b" in the output,
    // outer quotes included.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return out << quoted;
}

UTF8OutputStream& operator<<(UTF8OutputStream& out, const Point2D& p) {
  write_float(out, p.x) << ' ';
  return write_float(out, p.y);
}

UTF8OutputStream& operator<<(UTF8OutputStream& out, const Point3D& p) {
  write_float(out, p.x) << ' ';
  write_float(out, p.y) << ' ';
  return write_float(out, p.z);
}

UTF8OutputStream& operator<<(UTF8OutputStream& out, const RGBColorFloat& c) {
  write_float(out, c.r) << ' ';
  write_float(out, c.g) << ' ';
  return write_float(out, c.b);
}

// Four numbers, the axis and then the angle, which VRML97 takes in radians: no turn about z is 0 0
// 1 0.
UTF8OutputStream& operator<<(UTF8OutputStream& out, const Rotation& r) {
  out << r.axis << ' ';
  return write_float(out, r.angle);
}

UTF8OutputStream& operator<<(UTF8OutputStream& out, const PixelImage& image) {
  // The cast comes first so that the whole product is computed as size_t. An image of 2 by 2 with
  // 3 components needs 12 bytes.
  const std::size_t needed = std::size_t(image.width) * image.height * image.components;
  // Tested before any output, so a short buffer yields a complete empty image instead of a broken
  // one, and failbit tells the caller. Surplus bytes are accepted and ignored.
  if (image.pixels.size() < needed) {
    out << "0 0 0\n";
    out.setstate(std::ios_base::failbit);
    return out;
  }
  write_unsigned(out, image.width) << ' ';
  write_unsigned(out, image.height) << ' ';
  write_unsigned(out, image.components) << '\n';
  static const char kHex[] = "0123456789abcdef";
  std::string row;
  const uint8_t* byte = image.pixels.data();
  for (unsigned y = 0; y < image.height; ++y) {
    row.clear();
    for (unsigned x = 0; x < image.width; ++x) {
      // A pixel is one hexadecimal number made of its component bytes in stored order: 255, 128, 0
      // becomes 0xff8000.
      row += " 0x";
      // The byte pointer runs on from row to row, so the pixels must be packed without padding at
      // row ends.
      for (unsigned c = 0; c < image.components; ++c, ++byte) {
        row += kHex[*byte >> 4];
        row += kHex[*byte & 0xF];
      }
    }
    row += '\n';
    out << row;
  }
  return out;
}

UTF8OutputStream& operator<<(UTF8OutputStream& out, const ScriptEvent& event) {
  // A type outside the table prints as an empty name instead of reading past the array.
  const bool known = event.type >= 0 && event.type < kFieldTypeCount;
  return out << (known ? field_type_names[event.type] : "") << " " << event.name;
}

// Gives one end of a route, such as Clock.fraction_changed.
UTF8OutputStream& operator<<(UTF8OutputStream& out, const RouteEvent& event) {
  return out << event.node << "." << event.event;
}

// Plain numbers have their own loops, here and for float, because write_list prints elements with
// << while numbers are to go through write_int and write_float.
UTF8OutputStream& operator<<(UTF8OutputStream& out, const MultipleField<int>& list) {
  out << '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out << ", ";
    write_int(out, list[i]);
  }
  return out << ']';
}

UTF8OutputStream& operator<<(UTF8OutputStream& out, const MultipleField<float>& list) {
  out << '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out << ", ";
    write_float(out, list[i]);
  }
  return out << ']';
}

// Each string is quoted and escaped by its own operator, so commas inside one cannot be taken for
// separators: ["WALK", "ANY"].
UTF8OutputStream& operator<<(UTF8OutputStream& out, const MultipleField<VRMLString>& list) {
  return write_list(out, list);
}
UTF8OutputStream& operator<<(UTF8OutputStream& out, const MultipleField<Point2D>& list) {
  return write_list(out, list);
}
UTF8OutputStream& operator<<(UTF8OutputStream& out, const MultipleField<Point3D>& list) {
  return write_list(out, list);
}
UTF8OutputStream& operator<<(UTF8OutputStream& out, const MultipleField<RGBColorFloat>& list) {
  return write_list(out, list);
}
UTF8OutputStream& operator<<(UTF8OutputStream& out, const MultipleField<Rotation>& list) {
  return write_list(out, list);
}

}  // namespace VRML
}  // namespace vesk
