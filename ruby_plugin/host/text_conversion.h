// Conversions between the module's UTF-8 texts and the texts the system
// takes. This system's paths and platform strings are UTF-8 bytes already, so
// the conversions copy, checking what the platform would refuse.
#pragma once

#include <cstddef>
#include <string>

// out is cleared; for a non-empty path that fits the platform's path buffer
// (1024 bytes with its terminator) and holds no NUL, out receives the path.
void convert_utf8_path_to_localsystem_path(const std::string& path, std::string& out);

// out receives text unchanged.
void convert_utf8_to_locale(const std::string& text, std::string& out);

// out is cleared and receives the UTF-8 bytes of a platform string. Returns
// the number of characters converted; 0 for an empty string or one that is
// not valid UTF-8 (out then stays empty).
std::size_t toUtf8String(const std::string& platform_text, std::string& out);
