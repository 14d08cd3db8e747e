/*
 * Checks texts and copies them byte for byte, since both sides use UTF-8. The path conversion
 * reports refusal only through an empty out, while toUtf8String also returns a character count
 * taken from a strict decoder.
 */
#include "host/text_conversion.h"

namespace {

constexpr std::size_t kPathBufferSize = 1024;

// Characters in text when it is well-formed UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF); 0 otherwise.
std::size_t count_utf8_characters(const std::string& text) {
  // Counts sequences, not bytes: the loop header adds one per pass while the body moves i by the
  // sequence length, so 61 C3 A9 gives 2.
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length;
    unsigned long code;
    if (c < 0x80) { length = 1; code = c; }
    else if ((c & 0xE0) == 0xC0) { length = 2; code = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { length = 3; code = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { length = 4; code = c & 0x07; }
    else return 0;
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return 0;
      code = (code << 6) | (d & 0x3F);
    }
    // Smallest code that needs each length, indexed by length. C0 80 decodes to 0 with length 2,
    // which is below 0x80, so it is refused.
    static const unsigned long kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    i += length;
  }
  return count;
}

}  // namespace

void convert_utf8_path_to_localsystem_path(const std::string& path, std::string& out) {
  out.clear();
  // The terminator needs a byte too, so 1023 bytes is the longest path accepted.
  if (path.empty() || path.size() >= kPathBufferSize || path.find('\0') != std::string::npos)
    return;
  out = path;
}

void convert_utf8_to_locale(const std::string& text, std::string& out) { out = text; }

std::size_t toUtf8String(const std::string& platform_text, std::string& out) {
  out.clear();
  const std::size_t count = count_utf8_characters(platform_text);
  if (count > 0) out = platform_text;
  return count;
}
