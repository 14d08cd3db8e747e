// Numbers in the text of files and settings, read and written in one form
// whatever locale the host process has set: a '.' for the decimal point and
// no digit grouping. The host may call setlocale (which moves the decimal
// point of strtod and printf) or std::locale::global (which moves it for
// every stream made afterwards); neither may change what a file says.
#pragma once

#include <ios>

namespace vesk {

// strtod and strtold as they read in the "C" locale: leading white space,
// a sign, decimal or hexadecimal digits with an exponent, "inf", "nan".
// `end`, when given, points just after the number read, or at `text` when
// there is none (the answer is then 0). Out of range as strtod: +-HUGE_VAL
// or a value towards 0.
double text_to_double(const char* text, char** end = nullptr);
long double text_to_long_double(const char* text, char** end = nullptr);

// Makes `stream` read and write numbers as the "C" locale does, whatever
// the global C++ locale was when the stream was made. For every stream that
// reads or writes the numbers of a file.
void use_classic_numbers(std::ios& stream);

}  // namespace vesk
