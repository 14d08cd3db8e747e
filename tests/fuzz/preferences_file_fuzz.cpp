// Preferences files are read as they stand on disk, edited by hand or cut
// short. Parsing must never fail, and what it reads must survive being
// written back and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/preferences_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto values = platform::parse_preferences(text);
  const std::string written = platform::format_preferences(values);
  if (platform::parse_preferences(written) != values) std::abort();
  if (platform::format_preferences(platform::parse_preferences(written)) != written) std::abort();
  return 0;
}
