// The Script node: declarations are formatted once, into UTF-8, when they
// are added, and written out unchanged, so every character of a name or a
// node's strings is encoded exactly once.
#include "vesk/vrml/script.h"

#include <sstream>

#include "field_lines.h"

namespace vesk {
namespace VRML {

namespace {

// Formats one declaration through a fresh stream (indentation level 0, the
// default number format), so a node in it is indented from the left margin
// whatever the depth at which the Script is later written.
class Declaration {
 public:
  // Starts the text with the type and name, as in "SFInt32 count ", and leaves the stream ready
  // for the value. The type indexes field_type_names directly, so it must be a real field type.
  Declaration(FieldType type, const std::string& name) : stream_(&text_) {
    stream_ << field_type_names[type] << " " << name << " ";
  }
  UTF8OutputStream& value() { return stream_; }
  std::string text() const { return text_.str(); }

 private:
  // Must stay declared before stream_: members are built in this order, and the stream is given
  // the buffer's address.
  std::stringbuf text_;
  UTF8OutputStream stream_;
};

// Serves the types whose << already yields VRML text. Single bool, float and int values use the
// write_ functions instead, which settle forms such as TRUE.
template <typename V>
std::string declare(FieldType type, const std::string& name, const V& value) {
  Declaration d(type, name);
  d.value() << value;
  return d.text();
}

}  // namespace

// Like the other add functions, this stores finished text, so a later change to the value does not
// reach the script. Names are not compared: adding one twice gives two declarations, so the caller
// adds each once.
void Script::add_field_SFBool(const std::string& name, const bool& value) {
  Declaration d(SFBool, name);
  write_bool(d.value(), value);
  fields_.push_back(d.text());
}

void Script::add_field_SFColor(const std::string& name, const RGBColorFloat& value) {
  fields_.push_back(declare(SFColor, name, value));
}

void Script::add_field_SFFloat(const std::string& name, const float& value) {
  Declaration d(SFFloat, name);
  write_float(d.value(), value);
  fields_.push_back(d.text());
}

void Script::add_field_SFImage(const std::string& name, const PixelImage& value) {
  fields_.push_back(declare(SFImage, name, value));
}

void Script::add_field_SFInt32(const std::string& name, const int& value) {
  Declaration d(SFInt32, name);
  write_int(d.value(), value);
  fields_.push_back(d.text());
}

// Declares a node field that starts out without a node, as in "SFNode target NULL".
void Script::add_field_SFNode(const std::string& name) { fields_.push_back(declare(SFNode, name, "NULL")); }

void Script::add_field_SFNode(const std::string& name, const Node& value) {
  Declaration d(SFNode, name);
  // A named node is only referred to, so its DEF must come earlier in the file than the Script.
  // With def_name "Cam" the text is "SFNode view USE Cam"; a node without a name is written in
  // place.
  if (!value.def_name.empty()) {
    d.value() << "USE " << value.def_name;
  } else {
    value.write(d.value());
  }
  fields_.push_back(d.text());
}

void Script::add_field_SFRotation(const std::string& name, const Rotation& value) {
  fields_.push_back(declare(SFRotation, name, value));
}

void Script::add_field_SFTime(const std::string& name, const float& value) {
  Declaration d(SFTime, name);
  write_float(d.value(), value);
  fields_.push_back(d.text());
}

void Script::add_field_SFVec2f(const std::string& name, const Point2D& value) {
  fields_.push_back(declare(SFVec2f, name, value));
}

void Script::add_field_SFVec3f(const std::string& name, const Point3D& value) {
  fields_.push_back(declare(SFVec3f, name, value));
}

void Script::add_field_MFColor(const std::string& name, const MultipleField<RGBColorFloat>& value) {
  fields_.push_back(declare(MFColor, name, value));
}

void Script::add_field_MFFloat(const std::string& name, const MultipleField<float>& value) {
  fields_.push_back(declare(MFFloat, name, value));
}

void Script::add_field_MFInt32(const std::string& name, const MultipleField<int>& value) {
  fields_.push_back(declare(MFInt32, name, value));
}

// Nodes are written by their own write, so a named one carries its DEF here instead of becoming a
// reference. An empty list gives [], and an empty slot gives NULL so that the entries after it
// keep their positions.
void Script::add_field_MFNode(const std::string& name, const MultipleField<AnyNode>& value) {
  Declaration d(MFNode, name);
  UTF8OutputStream& out = d.value();
  out << "[";
  for (std::size_t i = 0; i < value.size(); ++i) {
    // The comma goes before every entry but the first, which leaves none trailing.
    if (i) out << ", ";
    if (const Node* node = value[i].get()) {
      node->write(out);
    } else {
      out << "NULL";
    }
  }
  out << "]";
  fields_.push_back(d.text());
}

void Script::add_field_MFRotation(const std::string& name, const MultipleField<Rotation>& value) {
  fields_.push_back(declare(MFRotation, name, value));
}

void Script::add_field_MFTime(const std::string& name, const MultipleField<float>& value) {
  fields_.push_back(declare(MFTime, name, value));
}

void Script::add_field_MFVec2f(const std::string& name, const MultipleField<Point2D>& value) {
  fields_.push_back(declare(MFVec2f, name, value));
}

void Script::add_field_MFVec3f(const std::string& name, const MultipleField<Point3D>& value) {
  fields_.push_back(declare(MFVec3f, name, value));
}

UTF8OutputStream& Script::write(UTF8OutputStream& out) const {
  if (!open(out)) return out;
  lines::flag(out, "directOutput", directOutput);
  lines::flag(out, "mustEvaluate", mustEvaluate);
  // Declarations appear in the order in which they were added. Indentation applies to the first
  // line of each; further lines of a node keep the indentation they were formatted with.
  for (const std::string& field : fields_) {
    indent(out);
    out << "field ";
    // The bytes are passed through as they are; going through << would put text that is already
    // encoded through the encoding step again.
    out.write(field.data(), std::streamsize(field.size()));  // already UTF-8
    out << '\n';
  }
  // Events carry a type and a name but no value, as in "eventIn SFBool start".
  for (const ScriptEvent& event : eventIn) lines::value(out, "eventIn", event);
  for (const ScriptEvent& event : eventOut) lines::value(out, "eventOut", event);
  lines::value(out, "url", url);
  return close(out);
}

}  // namespace VRML
}  // namespace vesk
