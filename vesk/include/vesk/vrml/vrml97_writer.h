// Writes a VRML97 file's text: the header line and comment block, comments,
// and top-level nodes each followed by "#<type>" and an empty line. The
// writer does not own its stream; its owner points it at one (by default
// the standard output) and opens and closes the file itself.
#pragma once

#include <string>
#include <vector>

#include "vesk/utf8_text.h"
#include "vesk/vrml/node.h"
#include "vesk/vrml/values.h"

namespace vesk {
namespace VRML {

class VRML97Writer {
 public:
  VRML97Writer() = default;

  // Points the writer at `out`, which must outlive its use here.
  void set_stream(UTF8OutputStream& out) { out_ = &out; }
  UTF8OutputStream& stream() const { return *out_; }

  // "#VRML V2.0 utf8 <title>", a short comment block; the indentation
  // starts at the left margin with steps of 2. Called once, first.
  void begin(const std::string& title);
  // One "# " comment line per line of `text` (lines end at LF, CR or CRLF).
  void push_comment(const std::string& text);
  // The node at the current indentation, then "#<type>\n\n".
  UTF8OutputStream& push_node(const ChildNode& node);

  // Each operation writes numbers in the file's format (6 significant
  // digits, general notation) and gives the stream back its own format
  // afterwards.

  // Routes between named nodes; nothing writes them yet.
  std::vector<Route> routes;

 private:
  UTF8OutputStream* out_ = &cout_utf8;
};

}  // namespace VRML
}  // namespace vesk
