// VRML97 node types that describe what is drawn: the shape and its
// appearance, the geometry nodes and the value nodes geometry holds. Members
// carry the VRML97 field names and start with the VRML97 defaults; each
// write() puts out every field in the type's fixed order unless noted.
#pragma once

#include <cstdint>

#include "vesk/object_pointer.h"
#include "vesk/vrml/node.h"
#include "vesk/vrml/values.h"

namespace vesk {
namespace VRML {

// Value nodes: one list each. An empty list is written "NULL" in place of
// the whole node (a USE reference is still written as such).
class Coordinate : public Node {
 public:
  const char* node_name() const override { return "Coordinate"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  MultipleField<Point3D> point;
};

class Color : public Node {
 public:
  const char* node_name() const override { return "Color"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  MultipleField<RGBColorFloat> color;
};

class Normal : public Node {
 public:
  const char* node_name() const override { return "Normal"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  MultipleField<Point3D> vector;
};

class TextureCoordinate : public Node {
 public:
  const char* node_name() const override { return "TextureCoordinate"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  MultipleField<Point2D> point;
};

class Material : public Node {
 public:
  const char* node_name() const override { return "Material"; }
  // The shininess line comes before the specular colour's.
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  float ambientIntensity = 0.2f;
  RGBColorFloat diffuseColor{0.8f, 0.8f, 0.8f};
  RGBColorFloat emissiveColor{0, 0, 0};
  RGBColorFloat specularColor{0, 0, 0};
  float shininess = 0.2f;
  float transparency = 0;
};

class TextureTransform : public Node {
 public:
  const char* node_name() const override { return "TextureTransform"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  Point2D center{0, 0};
  float rotation = 0;
  Point2D scale{1, 1};
  Point2D translation{0, 0};
};

class ImageTexture : public Texture {
 public:
  const char* node_name() const override { return "ImageTexture"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  MultipleField<VRMLString> url;
  bool repeatS = true;
  bool repeatT = true;
};

class PixelTexture : public Texture {
 public:
  const char* node_name() const override { return "PixelTexture"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  PixelImage image;
  bool repeatS = true;
  bool repeatT = true;
};

// Children written in full are followed by "#material", "#texture" or
// "#textureTransform" on their closing brace's line.
class Appearance : public ChildNode {
 public:
  const char* node_name() const override { return "Appearance"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  ObjectPointer<Material> material;
  ObjectPointer<Texture> texture;  // an ImageTexture or a PixelTexture
  ObjectPointer<TextureTransform> textureTransform;
};

// Owns its appearance and geometry; moving a shape moves them.
class Shape : public ChildNode {
 public:
  const char* node_name() const override { return "Shape"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  ObjectPointer<Appearance> appearance;
  ObjectPointer<Geometry> geometry;
};

// Index lists are written as stored: each face its indices and -1.
class IndexedFaceSet : public Geometry {
 public:
  const char* node_name() const override { return "IndexedFaceSet"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  Color color;
  Coordinate coord;
  Normal normal;
  TextureCoordinate texCoord;
  bool ccw = true;
  MultipleField<int> colorIndex;
  bool colorPerVertex = true;
  bool convex = true;
  MultipleField<int> coordIndex;
  float creaseAngle = 0;
  MultipleField<int> normalIndex;
  bool normalPerVertex = true;
  bool solid = true;
  MultipleField<int> texCoordIndex;
};

class IndexedLineSet : public Geometry {
 public:
  const char* node_name() const override { return "IndexedLineSet"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  Color color;
  Coordinate coord;
  MultipleField<int> colorIndex;
  bool colorPerVertex = true;
  MultipleField<int> coordIndex;
};

class PointSet : public Geometry {
 public:
  const char* node_name() const override { return "PointSet"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  Color color;
  Coordinate coord;
};

class ElevationGrid : public Geometry {
 public:
  const char* node_name() const override { return "ElevationGrid"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  Color color;
  Normal normal;
  TextureCoordinate texCoord;
  MultipleField<float> height;
  bool ccw = true;
  bool colorPerVertex = true;
  float creaseAngle = 0;
  bool normalPerVertex = true;
  bool solid = true;
  uint32_t xDimension = 0;
  float xSpacing = 1;
  uint32_t zDimension = 0;
  float zSpacing = 1;
};

// The four lists are written only when not empty, first crossSection, scale,
// orientation, spine; set_defaults_if_unset() fills them with the VRML97
// defaults so that they are written.
class Extrusion : public Geometry {
 public:
  const char* node_name() const override { return "Extrusion"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  // Fills each empty list with its VRML97 default; full lists stay.
  void set_defaults_if_unset();
  bool beginCap = true;
  bool ccw = true;
  bool convex = true;
  float creaseAngle = 0;
  MultipleField<Point2D> crossSection;
  bool endCap = true;
  MultipleField<Rotation> orientation;
  MultipleField<Point2D> scale;
  bool solid = true;
  MultipleField<Point3D> spine;
};

class Box : public Geometry {
 public:
  const char* node_name() const override { return "Box"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  Point3D size{2, 2, 2};
};

class Cone : public Geometry {
 public:
  const char* node_name() const override { return "Cone"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  float bottomRadius = 1;
  float height = 2;
  bool side = true;
  bool bottom = true;
};

class Cylinder : public Geometry {
 public:
  const char* node_name() const override { return "Cylinder"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  float radius = 1;
  float height = 2;
  bool bottom = true;
  bool side = true;
  bool top = true;
};

class Sphere : public Geometry {
 public:
  const char* node_name() const override { return "Sphere"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  float radius = 1;
};

// family, justify, language and style are written only when not empty;
// set_defaults_if_unset() gives family, justify and style their defaults.
class FontStyle : public Node {
 public:
  const char* node_name() const override { return "FontStyle"; }
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  // Empty family -> ["SERIF"], empty justify -> ["BEGIN"], empty style ->
  // "PLAIN"; everything else stays.
  void set_defaults_if_unset();
  MultipleField<VRMLString> family;
  bool horizontal = true;
  MultipleField<VRMLString> justify;
  VRMLString language;
  bool leftToRight = true;
  float size = 1;
  float spacing = 1;
  VRMLString style;
  bool topToBottom = true;
};

class Text : public Geometry {
 public:
  const char* node_name() const override { return "Text"; }
  // The font style is always written in full, followed by "#fontStyle".
  UTF8OutputStream& write(UTF8OutputStream& out) const override;
  MultipleField<VRMLString> string;
  FontStyle fontStyle;
  MultipleField<float> length;
  float maxExtent = 0;
};

}  // namespace VRML
}  // namespace vesk
