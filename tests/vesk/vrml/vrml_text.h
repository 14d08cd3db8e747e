// Writes VRML values and nodes into a string, for the VRML writer tests.
#pragma once

#include <sstream>
#include <string>

#include "vesk/utf8_text.h"

class TextStream {
 public:
  TextStream() : out(&buffer) {}
  std::string text() const { return buffer.str(); }

 private:
  std::stringbuf buffer;

 public:
  vesk::UTF8OutputStream out;
};

// The text a value or node writes at top level on a fresh stream.
template <typename Writable>
std::string text_of(const Writable& value) {
  TextStream s;
  s.out << value;
  return s.text();
}

template <typename NodeType>
std::string node_text(const NodeType& node) {
  TextStream s;
  node.write(s.out);
  return s.text();
}
