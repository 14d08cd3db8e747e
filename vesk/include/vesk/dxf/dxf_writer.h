// Writes a DXF drawing (dxf_model.h) as ASCII DXF text: a group is two lines,
// the code in decimal, then the value; every line ends in a single line
// feed and nothing is indented.
//
// Text values are written in Windows-1252, the code page release 12 readers
// assume when a drawing names none. Bytes of the model's strings are Latin-1
// characters: those that Windows-1252 does not hold (0x80..0x9F) are written
// as \U+00XX, and line breaks inside a value are dropped, since a line feed
// would end the value early.
#pragma once

#include <ios>
#include <string>

#include "vesk/dxf/dxf_model.h"
#include "vesk/utf8_text.h"

namespace vesk {
namespace DXF {

class DXFWriter {
 public:
  // Borrows stream, which the caller opens before begin() and closes after
  // end().
  explicit DXFWriter(UTF8OutputStream& stream) : stream_(stream) {}

  // Sets reals to 10 significant digits in the default notation, decimal
  // integers, and writes the opening comment. The stream's own format is
  // kept and put back by end().
  void begin();
  // One 999 group per line of text.
  void push_comment(const std::string& text);
  // Writes the end marker (no line feed after EOF) and restores the format
  // the stream had before begin().
  void end();

  UTF8OutputStream& stream() { return stream_; }

 private:
  UTF8OutputStream& stream_;
  std::ios_base::fmtflags saved_flags_ = std::ios_base::dec;
  std::streamsize saved_precision_ = 6;
  bool begun_ = false;
};

// The text of a group value as it goes into the file (see above).
std::string encode_text(const std::string& latin1);

// One group: the code line and the value line.
void write_group(UTF8OutputStream& stream, int code, const std::string& text);
void write_group(UTF8OutputStream& stream, int code, int32_t value);
void write_group(UTF8OutputStream& stream, int code, float value);
// The value as an unsigned 32-bit number in upper-case hexadecimal.
void write_handle_group(UTF8OutputStream& stream, int code, uint32_t value);

template <int C, int32_t D>
UTF8OutputStream& operator<<(UTF8OutputStream& stream, const Int<C, D>& group) {
  write_group(stream, C, group.value());
  return stream;
}
template <int C, int32_t D>
UTF8OutputStream& operator<<(UTF8OutputStream& stream, const IntHex<C, D>& group) {
  write_handle_group(stream, C, static_cast<uint32_t>(group.value()));
  return stream;
}
template <int C, int N, int M>
UTF8OutputStream& operator<<(UTF8OutputStream& stream, const Float<C, N, M>& group) {
  write_group(stream, C, group.value());
  return stream;
}
template <int C1, int C2>
UTF8OutputStream& operator<<(UTF8OutputStream& stream, const Float2D<C1, C2>& group) {
  return stream << group.x << group.y;
}
template <int C1, int C2, int C3>
UTF8OutputStream& operator<<(UTF8OutputStream& stream, const Float3D<C1, C2, C3>& group) {
  return stream << group.x << group.y << group.z;
}
template <int C1, int C2, int C3, int C4>
UTF8OutputStream& operator<<(UTF8OutputStream& stream, const Int4D<C1, C2, C3, C4>& group) {
  return stream << group.a << group.b << group.c << group.d;
}
template <int C>
UTF8OutputStream& operator<<(UTF8OutputStream& stream, const String<C>& group) {
  write_group(stream, C, group.value());
  return stream;
}

// A whole section, table, table record, entity or object with its framing
// and common groups.
UTF8OutputStream& operator<<(UTF8OutputStream& stream, const Section& section);
UTF8OutputStream& operator<<(UTF8OutputStream& stream, const Table& table);
UTF8OutputStream& operator<<(UTF8OutputStream& stream, const TableEntry& record);
UTF8OutputStream& operator<<(UTF8OutputStream& stream, const Entity& entity);
UTF8OutputStream& operator<<(UTF8OutputStream& stream, const Object& object);

}  // namespace DXF
}  // namespace vesk
