// The VRML97 Script node: its flags, its URL list, its typed events and its
// field declarations, each declaration turned into text when it is added.
#pragma once

#include <string>
#include <vector>

#include "vesk/vrml/node.h"
#include "vesk/vrml/values.h"

namespace vesk {
namespace VRML {

class Script : public ChildNode {
 public:
  const char* node_name() const override { return "Script"; }
  // directOutput, mustEvaluate, one "field" line per declaration, one
  // "eventIn"/"eventOut" line per event, then url.
  UTF8OutputStream& write(UTF8OutputStream& out) const override;

  // Each appends the declaration "<type> <name> <value>" in call order (a
  // name declared twice is declared twice). Values are written as the field
  // would be; a node is copied as its text, so no reference to it is kept.
  // There is no string-valued field here.
  void add_field_SFBool(const std::string& name, const bool& value);
  void add_field_SFColor(const std::string& name, const RGBColorFloat& value);
  void add_field_SFFloat(const std::string& name, const float& value);
  void add_field_SFImage(const std::string& name, const PixelImage& value);
  void add_field_SFInt32(const std::string& name, const int& value);
  // Value NULL.
  void add_field_SFNode(const std::string& name);
  // A node with a DEF name is declared as "USE <name>", any other in full.
  void add_field_SFNode(const std::string& name, const Node& value);
  void add_field_SFRotation(const std::string& name, const Rotation& value);
  void add_field_SFTime(const std::string& name, const float& value);
  void add_field_SFVec2f(const std::string& name, const Point2D& value);
  void add_field_SFVec3f(const std::string& name, const Point3D& value);
  void add_field_MFColor(const std::string& name, const MultipleField<RGBColorFloat>& value);
  void add_field_MFFloat(const std::string& name, const MultipleField<float>& value);
  void add_field_MFInt32(const std::string& name, const MultipleField<int>& value);
  // Every node in full (a DEF name stays a DEF here); an empty entry NULL.
  void add_field_MFNode(const std::string& name, const MultipleField<AnyNode>& value);
  void add_field_MFRotation(const std::string& name, const MultipleField<Rotation>& value);
  void add_field_MFTime(const std::string& name, const MultipleField<float>& value);
  void add_field_MFVec2f(const std::string& name, const MultipleField<Point2D>& value);
  void add_field_MFVec3f(const std::string& name, const MultipleField<Point3D>& value);

  // The declarations made so far, already in their UTF-8 file form.
  const std::vector<std::string>& fields() const { return fields_; }

  MultipleField<ScriptEvent> eventIn;   // events the script receives
  MultipleField<ScriptEvent> eventOut;  // events the script sends
  MultipleField<VRMLString> url;
  bool directOutput = false;
  bool mustEvaluate = false;

 private:
  std::vector<std::string> fields_;
};

}  // namespace VRML
}  // namespace vesk
