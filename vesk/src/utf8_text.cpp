// Latin-1 byte strings and wide strings to UTF-8 and back.
#include "vesk/utf8_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <locale>

#include "vesk/file_descriptor.h"

namespace vesk {

namespace {

const wchar_t kReplacement = wchar_t(0xFFFD);

// Length of the sequence a lead byte starts, or 0 for a byte that cannot
// start one (a continuation byte 0x80..0xBF, or 0xFE, 0xFF).
std::size_t sequence_length(unsigned char lead) {
  // Five and six byte forms are accepted because write_to_utf8_buffer emits them for codes from
  // 0x200000 up.
  if (lead < 0x80) return 1;
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  if (lead < 0xFC) return 5;
  if (lead < 0xFE) return 6;
  return 0;  // 0xFE and 0xFF start nothing: they would give code points past 31 bits
}

// Marker bits to subtract from a lead byte, indexed by sequence length; decode_one returns before
// it would use entries 0 and 1.
const unsigned char kLeadBase[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

// Decodes the sequence at text[i]; false when the lead byte is a stray
// continuation byte, the sequence runs past the end, or a following byte is
// not a continuation byte. `used` is always at least 1 so callers advance.
bool decode_one(const std::string& text, std::size_t i, uint32_t& code, std::size_t& used) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  const std::size_t n = sequence_length(lead);
  used = 1;
  if (n == 0) return false;
  if (n == 1) {
    code = lead;
    return true;
  }
  // Callers keep i below the size, so the subtraction cannot wrap.
  if (text.size() - i < n) return false;
  // For 0xC3 0xA9 the lead leaves 3, and (3 << 6) | 0x29 gives 0xE9.
  uint32_t value = uint32_t(lead - kLeadBase[n]);
  for (std::size_t k = 1; k < n; ++k) {
    const unsigned char c = static_cast<unsigned char>(text[i + k]);
    // Returning with used still 1 makes the caller resume at the very next byte, so a plain letter
    // after a broken lead is kept.
    if ((c & 0xC0) != 0x80) return false;
    value = (value << 6) | uint32_t(c - 0x80);
  }
  code = value;
  used = n;
  return true;
}

}  // namespace

void write_to_utf8_buffer(const std::wstring& text, std::string& utf8) {
  utf8.clear();
  utf8.reserve(text.size() * 6);
  for (wchar_t wc : text) {
    // Where wchar_t is signed, a negative value becomes 0x80000000 or more here and is dropped by
    // the last branch.
    const uint32_t c = static_cast<uint32_t>(wc);
    int continuation;
    unsigned char lead;
    if (c < 0x80) {
      utf8.push_back(char(c));
      continue;
    } else if (c < 0x800) {
      continuation = 1;
      lead = 0xC0;
    } else if (c < 0x10000) {
      continuation = 2;
      lead = 0xE0;
    } else if (c < 0x200000) {
      continuation = 3;
      lead = 0xF0;
    } else if (c < 0x4000000) {
      continuation = 4;
      lead = 0xF8;
    } else if (c < 0x80000000u) {
      continuation = 5;
      lead = 0xFC;
    } else {
      continue;
    }
    // The lead takes the top bits and each following byte six more: 0x20AC gives 0xE2, 0x82, 0xAC.
    utf8.push_back(char(lead | (c >> (6 * continuation))));
    for (int k = continuation - 1; k >= 0; --k) utf8.push_back(char(0x80 | ((c >> (6 * k)) & 0x3F)));
  }
}

void read_from_utf8_buffer(const std::string& utf8, std::wstring& text) {
  text.clear();
  std::size_t i = 0;
  while (i < utf8.size()) {
    uint32_t code = 0;
    std::size_t used = 1;
    const wchar_t c = decode_one(utf8, i, code, used) ? wchar_t(code) : kReplacement;
    // A zero code ends the text, whether it came as a 0x00 byte or as 0xC0 0x80.
    if (c == 0) break;
    text.push_back(c);
    i += used;
  }
}

// Numbers in files other programs read take the classic form, whatever
// global locale the host set before the stream was made.
UTF8OutputStream::UTF8OutputStream(std::streambuf* buffer) : std::ostream(buffer) {
  imbue(std::locale::classic());
}

UTF8OutputStream::UTF8OutputStream() : std::ostream(nullptr) { imbue(std::locale::classic()); }

// Each byte is taken as a Latin-1 code, so 0xE9 becomes 0xC3 0xA9, and text already in UTF-8 would
// be encoded twice.
void UTF8OutputStream::write_latin1(const char* text, std::size_t length) {
  std::size_t staged = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      staging_[staged++] = char(b);
    } else {
      staging_[staged++] = char(0xC0 | (b >> 6));
      staging_[staged++] = char(0x80 | (b & 0x3F));
    }
    // One input byte adds at most two, so the staged count peaks at 508 before it is written out.
    if (staged > 506) {
      write(staging_, std::streamsize(staged));
      staged = 0;
    }
  }
  if (staged) write(staging_, std::streamsize(staged));
}

UTF8OutputStream& UTF8OutputStream::operator<<(const std::string& text) {
  write_latin1(text.data(), text.size());
  return *this;
}

UTF8OutputStream& UTF8OutputStream::operator<<(const char* text) {
  if (text) write_latin1(text, std::char_traits<char>::length(text));
  return *this;
}

// The byte goes out unconverted, unlike the string forms, so a lone char of 0x80 or more is not
// turned into UTF-8.
UTF8OutputStream& UTF8OutputStream::operator<<(char byte) {
  put(byte);
  return *this;
}

UTF8OutputStream& UTF8OutputStream::operator<<(unsigned short value) {
  static_cast<std::ostream&>(*this) << static_cast<unsigned>(value);
  return *this;
}

UTF8OutputStream& UTF8OutputStream::operator<<(const std::wstring& text) {
  std::string utf8;
  write_to_utf8_buffer(text, utf8);
  write(utf8.data(), std::streamsize(utf8.size()));
  return *this;
}

UTF8OutputStream& indent_inc(UTF8OutputStream& stream) {
  stream.indent_level += stream.indent_step;
  return stream;
}

UTF8OutputStream& indent_dec(UTF8OutputStream& stream) {
  stream.indent_level -= stream.indent_step;
  return stream;
}

// Writes the current level in spaces; a level at or below zero writes none.
UTF8OutputStream& indent(UTF8OutputStream& stream) {
  for (int32_t i = 0; i < stream.indent_level; ++i) stream.put(' ');
  return stream;
}

UTF8OutputFile::UTF8OutputFile() : std::ostream(nullptr), UTF8OutputStream() {
  // Bases are constructed before members, so file_ can only be attached here. Attaching it also
  // clears the bad state left by the null buffer.
  rdbuf(&file_);
}

// An open file is committed here unless discard ran first, and the result is lost; call close to
// learn whether it succeeded.
UTF8OutputFile::~UTF8OutputFile() {
  if (is_open()) close();
}

bool UTF8OutputFile::open(const std::string& path) {
  if (file_.is_open() || !replacement_.open(path)) {
    setstate(std::ios_base::failbit);
    return false;
  }
  // file_ gets its own descriptor, so closing it leaves the one in replacement_ open for the
  // commit. The minimum of 3 stays clear of the standard streams.
  const int copy = ::fcntl(replacement_.fd(), F_DUPFD_CLOEXEC, 3);
  if (copy < 0 || !attach_descriptor(file_, copy, std::ios_base::out | std::ios_base::binary)) {
    if (copy >= 0) ::close(copy);
    replacement_.discard();
    setstate(std::ios_base::failbit);
    return false;
  }
  clear();
  return true;
}

bool UTF8OutputFile::close() {
  if (!file_.is_open()) {
    setstate(std::ios_base::failbit);
    return false;
  }
  flush();
  // The order matters: flush exposes write errors to good(), closing file_ hands over its last
  // bytes, and only then is the replacement committed. A failure flag still set from earlier
  // output also prevents the commit.
  const bool written = good() && file_.close() != nullptr;
  const bool placed = written && replacement_.commit();
  if (!placed) {
    file_.close();
    replacement_.discard();
    setstate(std::ios_base::failbit);
  }
  return placed;
}

// Abandons the output without setting failbit; does nothing when no file is open.
void UTF8OutputFile::discard() {
  if (!file_.is_open()) return;
  file_.close();
  replacement_.discard();
}

UTF8InputStream& UTF8InputStream::operator>>(std::string& text) {
  std::string word;
  static_cast<std::istream&>(*this) >> word;
  text.clear();
  std::size_t i = 0;
  while (i < word.size()) {
    uint32_t code = 0;
    std::size_t used = 1;
    // A code up to 0xFF returns as its Latin-1 byte; a malformed byte gives a question mark.
    const char c = decode_one(word, i, code, used) ? char(code & 0xFF) : '?';
    if (c == 0) break;
    text.push_back(c);
    i += used;
  }
  return *this;
}

UTF8InputStream& UTF8InputStream::operator>>(std::wstring& text) {
  // A failed read leaves word empty, so text ends up empty too.
  std::string word;
  static_cast<std::istream&>(*this) >> word;
  read_from_utf8_buffer(word, text);
  return *this;
}

// These share the buffers of std::cout and std::cin but keep their own format and error state. The
// buffer is taken once, so redirecting std::cout later does not affect cout_utf8.
UTF8OutputStream cout_utf8(std::cout.rdbuf());
UTF8InputStream cin_utf8(std::cin.rdbuf());

}  // namespace vesk
