// Values held in the fields of VRML97 nodes, their text forms in a VRML97
// file, and the fixed vocabulary of the writer: the names of the twenty field
// types, the enumeration texts of a few node fields and the version text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vesk/utf8_text.h"

namespace vesk {
namespace VRML {

// SFString: a byte string whose bytes are Latin-1 characters.
class VRMLString : public std::string {
 public:
  VRMLString() = default;
  VRMLString(const char* text) : std::string(text ? text : "") {}
  VRMLString(const std::string& text) : std::string(text) {}
};

// SFVec2f.
struct Point2D {
  float x = 0, y = 0;
};

// SFVec3f.
struct Point3D {
  float x = 0, y = 0, z = 0;
};

// SFColor: red, green, blue, 0 to 1 by convention (not clamped).
struct RGBColorFloat {
  float r = 0, g = 0, b = 0;
};

// SFRotation: an axis and an angle in radians.
struct Rotation {
  Point3D axis{0, 0, 1};
  float angle = 0;
};

// SFImage: width x height pixels of `components` bytes each, row after row
// from the first row. `pixels` must hold all of them; the writer refuses an
// image whose pixels fall short.
struct PixelImage {
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t components = 0;
  std::vector<uint8_t> pixels;
};

// MFxxx: a list of values, written on one line.
template <typename T>
class MultipleField : public std::vector<T> {
 public:
  using std::vector<T>::vector;
};

// The twenty VRML97 field types, numbered in the order of field_type_names.
enum FieldType : int32_t {
  SFBool, SFColor, SFFloat, SFImage, SFInt32, SFNode, SFRotation, SFString, SFTime, SFVec2f,
  SFVec3f, MFColor, MFFloat, MFInt32, MFNode, MFRotation, MFString, MFTime, MFVec2f, MFVec3f,
};
constexpr int kFieldTypeCount = 20;
// The type names, indexed by FieldType.
extern const char* const field_type_names[kFieldTypeCount];

// A Script's eventIn or eventOut: its type and its name.
struct ScriptEvent {
  FieldType type = SFBool;
  std::string name;
};

// One end of a ROUTE: a node's name and one of its fields or events.
struct RouteEvent {
  std::string node;
  std::string event;
};

struct Route {
  RouteEvent source;
  RouteEvent destination;
};

// Enumeration texts of FontStyle, Fog and NavigationInfo, and the version
// written into the header line.
extern const char* const kFontFamilySerif;
extern const char* const kFontFamilySans;
extern const char* const kFontFamilyTypewriter;
extern const char* const kFontStylePlain;
extern const char* const kFontStyleBold;
extern const char* const kFontStyleItalic;
extern const char* const kFontStyleBoldItalic;
extern const char* const kJustifyFirst;
extern const char* const kJustifyBegin;
extern const char* const kJustifyMiddle;
extern const char* const kJustifyEnd;
extern const char* const kFogLinear;
extern const char* const kFogExponential;
extern const char* const kNavigationNone;
extern const char* const kNavigationAny;
extern const char* const kNavigationWalk;
extern const char* const kNavigationExamine;
extern const char* const kNavigationFly;
extern const char* const kVersion;

// The eight neighbours of a grid cell; the three tables share one order:
// NW, NE, SE, SW, W, N, E, S. Offsets have y growing downward (north is -1).
// The cell's corners are numbered 0 = north-west, 1 = north-east,
// 2 = south-east, 3 = south-west; a diagonal neighbour touches one corner,
// named twice, a side neighbour shares the two corners of that side.
constexpr int kCompassCount = 8;
struct CompassOffset {
  int32_t dx;
  int32_t dy;
};
struct CompassCorners {
  int32_t first;
  int32_t second;
};
extern const char* const compass_names[kCompassCount];
extern const CompassOffset compass_offsets[kCompassCount];
extern const CompassCorners compass_corners[kCompassCount];

// A three-tap smoothing kernel (1/4, 1/2, 1/4) and a float constant of 62.5
// that the scene vocabulary carries; nothing in this tree reads them.
extern const float kSmoothingKernel[3];
extern const float kSceneConstant;

// Text forms. Numbers are written in the stream's format (the general
// notation with 6 significant digits on a fresh stream); the numbers of one
// value are separated by blanks; lists are "[a, b, c]" on one line.
UTF8OutputStream& operator<<(UTF8OutputStream& out, const VRMLString& text);
UTF8OutputStream& operator<<(UTF8OutputStream& out, const Point2D& point);
UTF8OutputStream& operator<<(UTF8OutputStream& out, const Point3D& point);
UTF8OutputStream& operator<<(UTF8OutputStream& out, const RGBColorFloat& color);
UTF8OutputStream& operator<<(UTF8OutputStream& out, const Rotation& rotation);
// Ends with its own line end. An image whose pixels fall short of its size
// is written as the empty image "0 0 0" and fails the stream.
UTF8OutputStream& operator<<(UTF8OutputStream& out, const PixelImage& image);
UTF8OutputStream& operator<<(UTF8OutputStream& out, const ScriptEvent& event);
UTF8OutputStream& operator<<(UTF8OutputStream& out, const RouteEvent& event);
UTF8OutputStream& operator<<(UTF8OutputStream& out, const MultipleField<int>& list);
UTF8OutputStream& operator<<(UTF8OutputStream& out, const MultipleField<float>& list);
UTF8OutputStream& operator<<(UTF8OutputStream& out, const MultipleField<VRMLString>& list);
UTF8OutputStream& operator<<(UTF8OutputStream& out, const MultipleField<Point2D>& list);
UTF8OutputStream& operator<<(UTF8OutputStream& out, const MultipleField<Point3D>& list);
UTF8OutputStream& operator<<(UTF8OutputStream& out, const MultipleField<RGBColorFloat>& list);
UTF8OutputStream& operator<<(UTF8OutputStream& out, const MultipleField<Rotation>& list);

// Scalars: SFFloat and SFTime, SFInt32 (signed or, where a node holds it so,
// unsigned) and SFBool ("TRUE" or "FALSE").
UTF8OutputStream& write_float(UTF8OutputStream& out, float value);
UTF8OutputStream& write_int(UTF8OutputStream& out, int32_t value);
UTF8OutputStream& write_unsigned(UTF8OutputStream& out, uint32_t value);
UTF8OutputStream& write_bool(UTF8OutputStream& out, bool value);

}  // namespace VRML
}  // namespace vesk
