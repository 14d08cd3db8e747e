/*
 * Diagnostics go to standard error and ending the process is a separate call, so reporting must
 * come first.
 */
#include "vesk/assert.h"

#include <cstdlib>
#include <iostream>

namespace vesk {

void assert_stop(bool stop) {
  // Static destructors run; those of live locals do not.
  if (stop) std::exit(1);
}

void assert_report(const char* file, int line, const char* kind, const char* expression) {
  std::cerr << file << ":" << line << " " << kind << expression << std::endl;
}

// The caller appends the message and the line end.
std::ostream& VKerror(uint32_t code) { return std::cerr << "ERROR:: " << code << " "; }

std::ostream& VKwarning(uint32_t code) { return std::cerr << "WARNING:: " << code << " "; }

std::string trim(const std::string& text, const std::string& characters) {
  const auto first = text.find_first_not_of(characters);
  // Empty or wholly trimmed text stops here, so `last` below always exists.
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

}  // namespace vesk
