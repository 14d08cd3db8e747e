// Redirection of the standard C++ streams (std::cout, std::cerr, std::clog,
// std::cin) into a file stream and back. Only the stream buffers change: the
// C library's stdout and stderr, and therefore printf, are not touched here
// (the console capture does that at the descriptor level).
#pragma once

#include <cstdint>
#include <iostream>
#include <streambuf>

namespace vesk {

// T is a standard file stream (FileStream); the owner opens streams[0] on
// the log file before calling capture(). All three output targets start as
// the first stream's buffer, so everything lands in one file.
template <class T>
class StandardInputOutput {
 public:
  enum : uint8_t {
    REDIRECT_NOTHING = 255,
    REDIRECT_OUTPUT_AND_INPUT = 0,  // any other value: output, error, log and input
  };

  StandardInputOutput() {
    for (auto& target : targets) target = streams[0].rdbuf();
  }
  ~StandardInputOutput() {
    restore();
    for (int i = 2; i >= 0; --i) streams[i].close();
  }
  StandardInputOutput(const StandardInputOutput&) = delete;
  StandardInputOutput& operator=(const StandardInputOutput&) = delete;

  bool is_captured() const { return saved[0] != nullptr; }

  // Points the standard streams at their targets, keeping the old buffers.
  // Nothing when already captured or when the mode redirects nothing.
  void capture() {
    if (is_captured() || mode == REDIRECT_NOTHING) return;
    saved[0] = std::cout.rdbuf(targets[0]);
    if (mode != REDIRECT_OUTPUT_AND_INPUT) {
      saved[1] = std::cerr.rdbuf(targets[1]);
      saved[2] = std::clog.rdbuf(targets[2]);
    }
    saved[3] = std::cin.rdbuf(targets[0]);
  }

  // Gives the standard streams their old buffers back. A stream that someone
  // else has pointed elsewhere since the capture is left where it is.
  void restore() {
    if (!is_captured() || mode == REDIRECT_NOTHING) return;
    give_back(std::cout, 0, targets[0]);
    if (mode != REDIRECT_OUTPUT_AND_INPUT) {
      give_back(std::cerr, 1, targets[1]);
      give_back(std::clog, 2, targets[2]);
    }
    give_back(std::cin, 3, targets[0]);
    for (auto& s : saved) s = nullptr;
  }

  uint8_t mode = 1;
  T streams[3];
  std::streambuf* saved[4] = {nullptr, nullptr, nullptr, nullptr};  // cout, cerr, clog, cin
  std::streambuf* targets[3];                                       // cout, cerr, clog

 private:
  template <class S>
  void give_back(S& stream, int index, std::streambuf* target) {
    if (saved[index] && stream.rdbuf() == target) stream.rdbuf(saved[index]);
  }
};

}  // namespace vesk
