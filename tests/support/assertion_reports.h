// Reading the assertion lines a call wrote on the standard error stream:
// "<path>:<line>  ASSERT failed <text>", one a line.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>
#include <vector>

namespace assertion_reports {

// One expected line; a line number of 0 stands for any number.
struct Report {
  int line;
  std::string text;
};

// The end of the report line that starts at `at`, or npos when none starts
// there.
inline std::size_t report_end(const std::string& err, std::size_t at, const std::string& path, const Report& r) {
  const std::string head = path + ":";
  if (err.compare(at, head.size(), head) != 0) return std::string::npos;
  std::size_t digits = at + head.size();
  while (digits < err.size() && std::isdigit(static_cast<unsigned char>(err[digits]))) ++digits;
  const std::string number = err.substr(at + head.size(), digits - at - head.size());
  if (number.empty() || (r.line && number != std::to_string(r.line))) return std::string::npos;
  const std::string tail = "  ASSERT failed " + r.text + "\n";
  if (err.compare(digits, tail.size(), tail) != 0) return std::string::npos;
  return digits + tail.size();
}

// err is exactly these lines, in this order.
inline bool reports_exactly(const std::string& err, const std::string& path, const std::vector<Report>& lines) {
  std::size_t at = 0;
  for (const Report& r : lines) {
    at = report_end(err, at, path, r);
    if (at == std::string::npos) return false;
  }
  return at == err.size();
}

// err holds the line among others.
inline bool reports(const std::string& err, const std::string& path, const Report& r) {
  for (std::size_t at = 0; at < err.size(); at = err.find('\n', at) + 1) {
    if (report_end(err, at, path, r) != std::string::npos) return true;
    if (err.find('\n', at) == std::string::npos) break;
  }
  return false;
}

}  // namespace assertion_reports
