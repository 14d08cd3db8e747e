// The field line every node writer repeats: indentation, field name, blank,
// value, line end. Shared by the node catalogue's sources only.
#pragma once

#include "vesk/object_pointer.h"
#include "vesk/vrml/node.h"

namespace vesk {
namespace VRML {
namespace lines {

inline UTF8OutputStream& name(UTF8OutputStream& out, const char* field) {
  indent(out);
  return out << field << " ";
}

template <typename V>
void value(UTF8OutputStream& out, const char* field, const V& v) {
  name(out, field) << v << '\n';
}

inline void number(UTF8OutputStream& out, const char* field, float v) { write_float(name(out, field), v) << '\n'; }
inline void integer(UTF8OutputStream& out, const char* field, int32_t v) { write_int(name(out, field), v) << '\n'; }
inline void count(UTF8OutputStream& out, const char* field, uint32_t v) { write_unsigned(name(out, field), v) << '\n'; }
inline void flag(UTF8OutputStream& out, const char* field, bool v) { write_bool(name(out, field), v) << '\n'; }

// A value node held by the parent (always present): the node in place.
inline void node(UTF8OutputStream& out, const char* field, const Node& child) {
  child.write(name(out, field)) << '\n';
}

// An optional child: the node in place or NULL. With a comment, a child
// written in full is followed by "#<field>" on its closing brace's line.
template <typename T>
void child(UTF8OutputStream& out, const char* field, const ObjectPointer<T>& holder, bool comment) {
  name(out, field);
  const T* node = holder.get();
  if (node == nullptr) {
    out << "NULL\n";
    return;
  }
  node->write(out);
  if (comment && node->use_name.empty()) out << "#" << field;
  out << '\n';
}

}  // namespace lines
}  // namespace VRML
}  // namespace vesk
