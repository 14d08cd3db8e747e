// Decodes arbitrary bytes as UTF-8 text, both as wide strings and as words
// of Latin-1 bytes, and checks that what was decoded survives a round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "vesk/utf8_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::wstring wide;
  vesk::read_from_utf8_buffer(bytes, wide);
  std::string again;
  vesk::write_to_utf8_buffer(wide, again);
  std::wstring back;
  vesk::read_from_utf8_buffer(again, back);
  if (back != wide) std::abort();

  std::istringstream source(bytes);
  vesk::UTF8InputStream in(source.rdbuf());
  std::string word;
  while (in >> word) {
    std::ostringstream sink;
    vesk::UTF8OutputStream out(sink.rdbuf());
    out << word;
  }
  return 0;
}
