// Writers of the shape, appearance, geometry and value nodes.
#include "vesk/vrml/geometry_nodes.h"

#include "field_lines.h"

namespace vesk {
namespace VRML {

// Value nodes: a USE reference first, then an empty list as NULL (without
// its DEF name: there is no node to name), then the node with its one list.

UTF8OutputStream& Coordinate::write(UTF8OutputStream& out) const {
  // The use_name test keeps a reference alive although its own list is empty: with use_name "pts"
  // and no points this prints USE pts, while with neither it prints NULL, which makes the parent's
  // line read coord NULL.
  if (use_name.empty() && point.empty()) return out << "NULL";
  // After a USE reference neither the list nor a closing brace may follow, hence the early return.
  if (!open(out)) return out;
  lines::value(out, "point", point);
  return close(out);
}

UTF8OutputStream& Color::write(UTF8OutputStream& out) const {
  if (use_name.empty() && color.empty()) return out << "NULL";
  if (!open(out)) return out;
  // Entries are parted by commas and their components by blanks, so red and green print as color
  // [1 0 0, 0 1 0].
  lines::value(out, "color", color);
  return close(out);
}

UTF8OutputStream& Normal::write(UTF8OutputStream& out) const {
  // NULL rather than an empty vector list tells the reader that no normals are given, and VRML97
  // then has it compute them from the faces.
  if (use_name.empty() && vector.empty()) return out << "NULL";
  if (!open(out)) return out;
  lines::value(out, "vector", vector);
  return close(out);
}

UTF8OutputStream& TextureCoordinate::write(UTF8OutputStream& out) const {
  // Without this test a face set that has no texture coordinates would carry a node with an empty
  // list, where NULL lets the reader generate the mapping.
  if (use_name.empty() && point.empty()) return out << "NULL";
  if (!open(out)) return out;
  lines::value(out, "point", point);
  return close(out);
}

// No member is tested against a default, so all six lines appear whenever the material is written
// in full.
UTF8OutputStream& Material::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::number(out, "ambientIntensity", ambientIntensity);
  lines::value(out, "diffuseColor", diffuseColor);
  lines::value(out, "emissiveColor", emissiveColor);
  lines::number(out, "shininess", shininess);
  lines::value(out, "specularColor", specularColor);
  lines::number(out, "transparency", transparency);
  return close(out);
}

UTF8OutputStream& TextureTransform::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::value(out, "center", center);
  // A texture turns in its plane, so this is a bare angle and not the axis and angle that
  // Transform prints.
  lines::number(out, "rotation", rotation);
  lines::value(out, "scale", scale);
  lines::value(out, "translation", translation);
  return close(out);
}

UTF8OutputStream& ImageTexture::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::value(out, "url", url);
  lines::flag(out, "repeatS", repeatS);
  lines::flag(out, "repeatT", repeatT);
  return close(out);
}

UTF8OutputStream& PixelTexture::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  // Only the field name is printed through the helper, because lines::value would add a second
  // line end after the pixel rows. An image whose pixel data is too short prints as 0 0 0 and sets
  // failbit on the stream.
  lines::name(out, "image") << image;  // the image ends its own last line
  lines::flag(out, "repeatS", repeatS);
  lines::flag(out, "repeatT", repeatT);
  return close(out);
}

// The three children are optional and independent: an empty holder still gets its line, with NULL
// as the value, so the set of lines is the same for every Appearance written in full.
UTF8OutputStream& Appearance::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::child(out, "material", material, true);
  lines::child(out, "texture", texture, true);
  lines::child(out, "textureTransform", textureTransform, true);
  return close(out);
}

// Recursion goes from here into the appearance and geometry nodes, each of which may in turn be a
// USE reference that prints on a single line.
UTF8OutputStream& Shape::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::child(out, "appearance", appearance, true);
  lines::child(out, "geometry", geometry, true);
  return close(out);
}

// Color, coord, normal and texCoord are held by value, so there is no holder to be empty; a node
// with nothing in it prints itself as NULL. The index lists have no such form and print as [] when
// empty.
UTF8OutputStream& IndexedFaceSet::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::node(out, "color", color);
  lines::node(out, "coord", coord);
  lines::node(out, "normal", normal);
  lines::node(out, "texCoord", texCoord);
  lines::flag(out, "ccw", ccw);
  lines::value(out, "colorIndex", colorIndex);
  lines::flag(out, "colorPerVertex", colorPerVertex);
  lines::flag(out, "convex", convex);
  // By VRML97 a face ends with -1, which the caller must put in the list: one triangle prints as
  // coordIndex [0, 1, 2, -1].
  lines::value(out, "coordIndex", coordIndex);
  lines::number(out, "creaseAngle", creaseAngle);
  lines::value(out, "normalIndex", normalIndex);
  lines::flag(out, "normalPerVertex", normalPerVertex);
  lines::flag(out, "solid", solid);
  lines::value(out, "texCoordIndex", texCoordIndex);
  return close(out);
}

UTF8OutputStream& IndexedLineSet::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::node(out, "color", color);
  lines::node(out, "coord", coord);
  lines::value(out, "colorIndex", colorIndex);
  lines::flag(out, "colorPerVertex", colorPerVertex);
  // Here -1 parts one polyline from the next, so [0, 1, -1, 2, 3] is two separate segments.
  lines::value(out, "coordIndex", coordIndex);
  return close(out);
}

// Points have no index lists, so in VRML97 the colours match the points by position, one for each.
UTF8OutputStream& PointSet::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::node(out, "color", color);
  lines::node(out, "coord", coord);
  return close(out);
}

UTF8OutputStream& ElevationGrid::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::node(out, "color", color);
  lines::node(out, "normal", normal);
  lines::node(out, "texCoord", texCoord);
  // The number of heights is not compared with the dimensions written below. VRML97 expects
  // xDimension times zDimension of them, so a grid of 3 by 2 needs 6, and the caller keeps the two
  // in step.
  lines::value(out, "height", height);
  lines::flag(out, "ccw", ccw);
  lines::flag(out, "colorPerVertex", colorPerVertex);
  lines::number(out, "creaseAngle", creaseAngle);
  lines::flag(out, "normalPerVertex", normalPerVertex);
  lines::flag(out, "solid", solid);
  lines::count(out, "xDimension", xDimension);
  lines::number(out, "xSpacing", xSpacing);
  lines::count(out, "zDimension", zDimension);
  lines::number(out, "zSpacing", zSpacing);
  return close(out);
}

UTF8OutputStream& Extrusion::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  // An empty list is left out instead of printed as [], since a missing field makes the reader use
  // its default and [] would state an empty one. The same holds for the three lists that follow.
  if (!crossSection.empty()) lines::value(out, "crossSection", crossSection);
  if (!scale.empty()) lines::value(out, "scale", scale);
  // This line has always stood two blanks in, whatever the nesting; readers
  // skip white space, so it is kept as files have it.
  if (!orientation.empty()) out << "  orientation " << orientation << '\n';
  if (!spine.empty()) lines::value(out, "spine", spine);
  lines::flag(out, "beginCap", beginCap);
  lines::flag(out, "ccw", ccw);
  lines::flag(out, "convex", convex);
  lines::number(out, "creaseAngle", creaseAngle);
  lines::flag(out, "endCap", endCap);
  lines::flag(out, "solid", solid);
  return close(out);
}

// Fills only what is empty and leaves the rest, so it can be called again without harm to values
// already set. With all four defaults the shape is a square of 2 by 2 swept one unit up the y
// axis.
void Extrusion::set_defaults_if_unset() {
  // The last point repeats the first to close the outline; four points alone would leave one side
  // open.
  if (crossSection.empty()) crossSection = {{1, 1}, {1, -1}, {-1, -1}, {-1, 1}, {1, 1}};
  // A single rotation, like the single scale below, serves for every spine point, so neither list
  // has to grow with the spine.
  if (orientation.empty()) orientation = {Rotation{{0, 0, 1}, 0}};
  if (scale.empty()) scale = {{1, 1}};
  if (spine.empty()) spine = {{0, 0, 0}, {0, 1, 0}};
}

UTF8OutputStream& Box::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::value(out, "size", size);
  return close(out);
}

UTF8OutputStream& Cone::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::number(out, "bottomRadius", bottomRadius);
  lines::number(out, "height", height);
  lines::flag(out, "side", side);
  lines::flag(out, "bottom", bottom);
  return close(out);
}

UTF8OutputStream& Cylinder::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::number(out, "radius", radius);
  lines::number(out, "height", height);
  lines::flag(out, "bottom", bottom);
  lines::flag(out, "side", side);
  lines::flag(out, "top", top);
  return close(out);
}

UTF8OutputStream& Sphere::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::number(out, "radius", radius);
  return close(out);
}

// Four members can be missing from the output, each when it is empty; the flags and numbers are
// printed in any case.
UTF8OutputStream& FontStyle::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  if (!family.empty()) lines::value(out, "family", family);
  if (!justify.empty()) lines::value(out, "justify", justify);
  if (!language.empty()) lines::value(out, "language", language);
  if (!style.empty()) lines::value(out, "style", style);
  lines::flag(out, "horizontal", horizontal);
  lines::flag(out, "leftToRight", leftToRight);
  lines::number(out, "size", size);
  lines::number(out, "spacing", spacing);
  lines::flag(out, "topToBottom", topToBottom);
  return close(out);
}

// The language is not filled in, so when empty it stays out of the output even after this call.
// Family and justify are lists and print in brackets, as in family ["SERIF"], while style is a
// single string.
void FontStyle::set_defaults_if_unset() {
  if (family.empty()) family = {kFontFamilySerif};
  if (justify.empty()) justify = {kJustifyBegin};
  if (style.empty()) style = kFontStylePlain;
}

UTF8OutputStream& Text::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::value(out, "string", string);
  // The mark follows a reference as well, unlike in lines::child, so it needs comment_mark_after:
  // a full node ends in }#fontStyle and a reference reads USE fs #fontStyle. The line end belongs
  // to the last string because the comment runs up to it.
  fontStyle.write(lines::name(out, "fontStyle")) << comment_mark_after(fontStyle) << "fontStyle\n";
  lines::value(out, "length", length);
  lines::number(out, "maxExtent", maxExtent);
  return close(out);
}

}  // namespace VRML
}  // namespace vesk
