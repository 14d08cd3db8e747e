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
#define ASSERT_AS(expression, text) ASSERT_AT(expression, __FILE__, __LINE__, text)

// ASSERT reported at a fixed place: the source path and line that the
// system's logs have always named for this check, whichever file and line
// of this tree hold it now.
#define ASSERT_AT(expression, path, line, text)                     \
  do {                                                              \
    if (!(expression)) {                                            \
      ::vesk::assert_report(path, line, " ASSERT failed ", text);   \
      ::vesk::assert_stop(false);                                   \
    }                                                               \
  } while (0)

// ASSERT under a fixed source path, at this line: for checks whose path the
// system's logs have always named but whose line follows this tree.
#define ASSERT_IN(expression, path) ASSERT_AT(expression, path, __LINE__, #expression)

// Reports only the first failure at its place: for faults that would repeat
// for every row of an image.
#define ASSERT_ONCE(expression) ASSERT_ONCE_AT(expression, __FILE__, __LINE__, #expression)

#define ASSERT_ONCE_AT(expression, path, line, text)                            \
  do {                                                                          \
    static bool vesk_assert_once_reported = false;                              \
    if (!(expression) && !vesk_assert_once_reported) {                          \
      vesk_assert_once_reported = true;                                         \
      ::vesk::assert_report(path, line, " ASSERT_ONCE failed ", text);          \
      ::vesk::assert_stop(false);                                               \
    }                                                                           \
  } while (0)
