// Assertions that report and carry on, error and warning line starters, and
// trim. Nothing here throws: a failed assertion is logged and the next
// statement runs.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace vesk {

// Ends the process with status 1 when stop is true; otherwise returns.
void assert_stop(bool stop);

// Writes "<file>:<line>  ASSERT failed <expression>" (or ASSERT_ONCE) to the
// standard error stream and flushes it.
void assert_report(const char* file, int line, const char* kind, const char* expression);

// Starts "ERROR:: <code> " / "WARNING:: <code> " on the standard error stream;
// the caller appends its message and the line end.
std::ostream& VKerror(uint32_t code);
std::ostream& VKwarning(uint32_t code);

// The text without leading and trailing characters from the set; empty when
// nothing else remains.
std::string trim(const std::string& text, const std::string& characters);

}  // namespace vesk

#define VKfalse false

#define ASSERT(expression) ASSERT_AS(expression, #expression)

// ASSERT reported under the given text: for checks whose message names the
// caller-facing expression rather than the one the code tests.
#define ASSERT_AS(expression, text)                                       \
  do {                                                                    \
    if (!(expression)) {                                                  \
      ::vesk::assert_report(__FILE__, __LINE__, " ASSERT failed ", text); \
      ::vesk::assert_stop(false);                                         \
    }                                                                     \
  } while (0)

// Reports only the first failure at its place: for faults that would repeat
// for every row of an image.
#define ASSERT_ONCE(expression)                                                       \
  do {                                                                                \
    static bool vesk_assert_once_reported = false;                                    \
    if (!(expression) && !vesk_assert_once_reported) {                                \
      vesk_assert_once_reported = true;                                               \
      ::vesk::assert_report(__FILE__, __LINE__, " ASSERT_ONCE failed ", #expression); \
      ::vesk::assert_stop(false);                                                     \
    }                                                                                 \
  } while (0)
