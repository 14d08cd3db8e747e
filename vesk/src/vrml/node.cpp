// What every node shares: opening and closing, and the children list.
#include "vesk/vrml/node.h"

namespace vesk {
namespace VRML {

// Frames each node's text and numbers its children. A false return from open means the node is
// complete as a reference: the caller must neither write fields nor call close, which would lower
// an indentation that was never raised.
bool Node::open(UTF8OutputStream& out) const {
  if (!use_name.empty()) {
    out << "USE " << use_name;
    return false;
  }
  if (!def_name.empty()) out << "DEF " << def_name << " ";
  out << node_name() << " {\n";
  indent_inc(out);
  return true;
}

UTF8OutputStream& Node::close(UTF8OutputStream& out) const {
  indent_dec(out);
  indent(out);
  return out << "}";
}

// The blank keeps the mark apart from the name after USE; a closing brace needs none.
const char* comment_mark_after(const Node& node) { return node.use_name.empty() ? "#" : " #"; }

UTF8OutputStream& operator<<(UTF8OutputStream& out, const MultipleField<Child>& children) {
  if (children.empty()) return out << "[]";
  out << "[\n";
  indent_inc(out);
  for (std::size_t i = 0; i < children.size(); ++i) {
    indent(out);
    const ChildNode* child = children[i].get();
    // An empty slot still prints, so later items keep their index.
    if (child == nullptr) {
      out << "NULL#item ";
      write_unsigned(out, uint32_t(i)) << '\n';
      continue;
    }
    child->write(out) << comment_mark_after(*child) << "item ";
    write_unsigned(out, uint32_t(i)) << " " << child->node_name() << '\n';
  }
  indent_dec(out);
  indent(out);
  return out << "]";
}

}  // namespace VRML
}  // namespace vesk
