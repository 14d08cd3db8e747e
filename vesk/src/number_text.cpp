// Locale-independent number text: the C library's own conversions bound to
// a "C" locale object, so the answers are exactly those of strtod in the
// "C" locale (the form every file of this system has been written in).
#include "vesk/number_text.h"

#include <locale.h>
#include <stdlib.h>

#include <locale>

namespace vesk {

namespace {

// Made once and never freed: the conversions may run until the process
// ends. Null only when the C library could not make it (out of memory).
locale_t c_numbers() {
  static const locale_t numbers = ::newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
  return numbers;
}

}  // namespace

double text_to_double(const char* text, char** end) {
  const locale_t numbers = c_numbers();
  return numbers ? ::strtod_l(text, end, numbers) : ::strtod(text, end);
}

long double text_to_long_double(const char* text, char** end) {
  const locale_t numbers = c_numbers();
  return numbers ? ::strtold_l(text, end, numbers) : ::strtold(text, end);
}

void use_classic_numbers(std::ios& stream) { stream.imbue(std::locale::classic()); }

}  // namespace vesk
