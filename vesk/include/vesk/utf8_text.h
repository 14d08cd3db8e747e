// UTF-8 text streams for files other programs read (VRML scenes, DXF
// drawings). The program's own strings are byte strings whose bytes are
// Latin-1 characters; these streams turn them into UTF-8 on the way out and
// back into bytes on the way in. Wide strings hold one code point per element.
#pragma once

#include <cstdint>
#include <fstream>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>

#include "vesk/atomic_file.h"

namespace vesk {

// Appends each code point of `text` to `utf8` in the up-to-six-byte form of
// RFC 2279 (`utf8` is cleared first). Code points of 0x80000000 and above
// are dropped.
void write_to_utf8_buffer(const std::wstring& text, std::string& utf8);

// Decodes `utf8` into code points (`text` is cleared first). Sequences are
// taken by their lead byte without validation; a stray continuation byte
// (0x80..0xBF) and the bytes 0xFE, 0xFF are not lead bytes and read as U+FFFD. A sequence cut off by
// the end of the input reads as U+FFFD too. The result ends at the first
// zero code point.
void read_from_utf8_buffer(const std::string& utf8, std::wstring& text);

// Output text stream that writes byte strings as UTF-8 (each byte one Latin-1
// character) and keeps an indentation level for nested output. Single chars
// are written unchanged; numbers use the standard formatting of the classic
// ("C") locale, whatever the global locale is.
class UTF8OutputStream : public virtual std::ostream {
 public:
  explicit UTF8OutputStream(std::streambuf* buffer);
  UTF8OutputStream(const UTF8OutputStream&) = delete;
  UTF8OutputStream& operator=(const UTF8OutputStream&) = delete;

  UTF8OutputStream& operator<<(const std::string& text);
  UTF8OutputStream& operator<<(const char* text);
  UTF8OutputStream& operator<<(char byte);
  UTF8OutputStream& operator<<(unsigned short value);
  UTF8OutputStream& operator<<(const std::wstring& text);
  UTF8OutputStream& operator<<(UTF8OutputStream& (*manipulator)(UTF8OutputStream&)) {
    return manipulator(*this);
  }
  UTF8OutputStream& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    manipulator(*this);
    return *this;
  }
  // Everything the standard stream itself can format (numbers, pointers)
  // goes through its own formatting. Types it cannot format are left to
  // their own operators (the DXF groups and sections), which this template
  // would otherwise shadow by matching the derived type exactly.
  template <class T, class = decltype(std::declval<std::ostream&>() << std::declval<const T&>())>
  UTF8OutputStream& operator<<(const T& value) {
    static_cast<std::ostream&>(*this) << value;
    return *this;
  }

  int32_t indent_level = 0;  // blanks written by indent()
  uint8_t indent_step = 2;   // blanks added by indent_inc()

 protected:
  UTF8OutputStream();  // for UTF8OutputFile, which sets its own buffer

 private:
  void write_latin1(const char* text, std::size_t length);
  char staging_[512];
};

// Raise and lower the indentation by one step, and write it as blanks.
UTF8OutputStream& indent_inc(UTF8OutputStream& stream);
UTF8OutputStream& indent_dec(UTF8OutputStream& stream);
UTF8OutputStream& indent(UTF8OutputStream& stream);

// A UTF8OutputStream over a file of its own. The text goes to a temporary
// file beside `path` and is renamed into place by close() (or by the
// destructor) only when every write succeeded, so a failed export never
// replaces a good file with a half-written one. A replaced file keeps its
// permissions.
class UTF8OutputFile : public UTF8OutputStream {
 public:
  UTF8OutputFile();
  ~UTF8OutputFile();
  UTF8OutputFile(const UTF8OutputFile&) = delete;
  UTF8OutputFile& operator=(const UTF8OutputFile&) = delete;

  // Starts writing `path`. False (and the stream failed) when the folder
  // cannot take a file or a file is already open.
  bool open(const std::string& path);
  bool is_open() const { return file_.is_open(); }
  // Flushes, closes and puts the file in place. False when anything failed;
  // `path` then keeps its old content.
  bool close();
  // Abandons the file: `path` keeps its old content.
  void discard();

 private:
  std::filebuf file_;
  AtomicFile replacement_;
};

// Input text stream that reads words written by UTF8OutputStream.
class UTF8InputStream : public std::istream {
 public:
  explicit UTF8InputStream(std::streambuf* buffer) : std::istream(buffer) {}

  // Reads one white-space separated word and decodes each UTF-8 sequence to
  // the low byte of its code point (Latin-1 text comes back byte for byte).
  // A stray continuation byte or a cut-off sequence gives '?'.
  UTF8InputStream& operator>>(std::string& text);
  // Reads one word and decodes it with read_from_utf8_buffer.
  UTF8InputStream& operator>>(std::wstring& text);
};

// The standard output and input as UTF-8 text streams, over the buffers the
// standard streams had at load. A console capture does not redirect them.
extern UTF8OutputStream cout_utf8;
extern UTF8InputStream cin_utf8;

}  // namespace vesk
