// Sends the standard output and error streams of C++ code to a sink while
// an object lives: for tests that make thousands of calls whose progress
// and error lines are not their subject (GoogleTest's capture opens a file
// per call).
#pragma once

#include <iostream>
#include <sstream>

struct QuietStreams {
  std::ostringstream sink;
  std::streambuf* out = std::cout.rdbuf(sink.rdbuf());
  std::streambuf* err = std::cerr.rdbuf(sink.rdbuf());
  QuietStreams() = default;
  QuietStreams(const QuietStreams&) = delete;
  QuietStreams& operator=(const QuietStreams&) = delete;
  ~QuietStreams() {
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
  }
};
