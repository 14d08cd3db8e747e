// The VRML97 file layout around the nodes.
#include "vesk/vrml/vrml97_writer.h"

#include <ios>

namespace vesk {
namespace VRML {

namespace {

// Numbers in a VRML file always take the default notation, whatever format
// the stream's owner had set; the owner's format comes back afterwards.
class FileNumberFormat {
 public:
  explicit FileNumberFormat(std::ostream& out)
      : out_(out), flags_(out.flags()), precision_(out.precision()), fill_(out.fill()), width_(out.width()) {
    out.flags(std::ios_base::dec | std::ios_base::skipws);
    out.precision(6);
    out.fill(' ');
    out.width(0);
  }
  ~FileNumberFormat() {
    out_.flags(flags_);
    out_.precision(precision_);
    out_.fill(fill_);
    out_.width(width_);
  }
  FileNumberFormat(const FileNumberFormat&) = delete;
  FileNumberFormat& operator=(const FileNumberFormat&) = delete;

 private:
  std::ostream& out_;
  std::ios_base::fmtflags flags_;
  std::streamsize precision_;
  char fill_;
  std::streamsize width_;
};

}  // namespace

void VRML97Writer::begin(const std::string& title) {
  UTF8OutputStream& out = *out_;
  FileNumberFormat format(out);
  out.indent_step = 2;
  out.indent_level = 0;
  out << std::string("#VRML V") + kVersion + " utf8 " + title + "\n";
  push_comment("Written by KorvuExt\nVRML97, UTF-8 text");
}

void VRML97Writer::push_comment(const std::string& text) {
  // A CR would end the comment as surely as an LF, leaving the rest of the
  // line to be read as scene text, so every kind of line end starts a new
  // comment line.
  std::string comment;
  comment.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      comment += "\n# ";
    } else {
      comment += c;
    }
  }
  *out_ << "# " << comment << "\n";
}

UTF8OutputStream& VRML97Writer::push_node(const ChildNode& node) {
  UTF8OutputStream& out = *out_;
  FileNumberFormat format(out);
  node.write(out) << comment_mark_after(node) << node.node_name() << "\n\n";
  return out;
}

}  // namespace VRML
}  // namespace vesk
