// The VRML97 node model: the root class every node type derives from, the
// abstract bases that say where a node may stand, and the owning entries of
// children lists. Each node writes itself; the node types are declared in
// geometry_nodes.h, grouping_nodes.h, script.h and environment_nodes.h.
#pragma once

#include <string>

#include "vesk/object_pointer.h"
#include "vesk/utf8_text.h"
#include "vesk/vrml/values.h"

namespace vesk {
namespace VRML {

class Node {
 public:
  virtual ~Node() = default;
  // The VRML97 type name, which is also the class name.
  virtual const char* node_name() const = 0;
  // Writes the node at the stream's indentation; no line end follows its
  // closing brace (or its USE reference). Leaves the indentation as found.
  virtual UTF8OutputStream& write(UTF8OutputStream& out) const = 0;

  // When not empty the node is written "DEF name Type { ... }".
  std::string def_name;
  // When not empty the node is written only as "USE name"; the producer
  // keeps it naming a node written earlier with that DEF name.
  std::string use_name;

 protected:
  Node() = default;
  Node(const Node&) = default;
  Node(Node&&) = default;
  Node& operator=(const Node&) = default;
  Node& operator=(Node&&) = default;

  // Writes "USE name" and answers false when the node is a reference;
  // otherwise writes the DEF prefix, the type name and " {\n", raises the
  // indentation and answers true.
  bool open(UTF8OutputStream& out) const;
  // Lowers the indentation and writes the closing brace at it.
  UTF8OutputStream& close(UTF8OutputStream& out) const;
};

// May stand at the top level of a file and in children lists.
class ChildNode : public Node {};
// Stands only in a field of another node: geometry, textures, sound sources.
class NonChildNode : public Node {};
class Geometry : public NonChildNode {};
class Texture : public NonChildNode {};
class Audio : public NonChildNode {};
class Interpolator : public ChildNode {};
class Light : public ChildNode {};
// Anchor and Collision are sensors here too; they carry children lists.
class Sensor : public ChildNode {};

// An entry of a children list (MFNode): owns at most one child node.
using Child = ObjectPointerVectorElement<ChildNode>;
// An entry of a Script's node-list field: owns at most one node of any type.
using AnyNode = ObjectPointerVectorElement<Node>;

// The hash mark that starts a comment written straight after `node`. After
// a USE reference it is " #": readers that take a hash mark as part of a name
// would otherwise read the comment as the end of the referenced name.
const char* comment_mark_after(const Node& node);

// A children list: "[]" when empty, otherwise "[", each child on its own
// lines one step deeper followed by "#item <i> <type>", and "]" at the
// field's indentation. An entry without a node is written "NULL".
UTF8OutputStream& operator<<(UTF8OutputStream& out, const MultipleField<Child>& children);

}  // namespace VRML
}  // namespace vesk
