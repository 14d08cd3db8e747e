// Redirection of the standard C++ streams (std::cout, std::cerr, std::clog,
// std::cin) into a file stream and back. Only the stream buffers change: the
// C library's stdout and stderr, and therefore printf, are not touched here
// (the console capture does that at the descriptor level).
#pragma once

#include <cstdint>
#include <iostream>
#include <streambuf>

namespace vesk {

namespace stdio_redirect_detail {

// One capture's hold on the standard streams (cout, cerr, clog, cin): which
// of them it redirected, the buffer it put on each and the buffer it found
// there, which it gives back.
struct Hold {
  bool held[4] = {false, false, false, false};
  std::streambuf* installed[4] = {nullptr, nullptr, nullptr, nullptr};
  std::streambuf** saved = nullptr;
  Hold* earlier = nullptr;
  Hold* later = nullptr;
};

// The most recent of the captures that hold streams now, linked to the
// earlier ones. A plain pointer, never destroyed: captures that end during
// exit still find it.
inline Hold* latest_hold = nullptr;

}  // namespace stdio_redirect_detail

// T is a standard file stream (FileStream); the owner opens streams[0] on
// the log file before calling capture(). All three output targets start as
// the first stream's buffer, so everything lands in one file.
//
// Captures may nest and may end in any order (objects that capture are often
// freed by a garbage collector, in no particular order). When one ends while
// a later capture holds a stream, the later one saved this one's buffer as
// the stream's old destination: it is handed this one's saved buffer instead,
// so no stream is ever given back a buffer that has since been destroyed.
template <class T>
class StandardInputOutput {
 public:
  enum : uint8_t {
    REDIRECT_NOTHING = 255,
    REDIRECT_OUTPUT_AND_INPUT = 0,  // any other value: output, error, log and input
  };

  StandardInputOutput() {
    for (auto& target : targets) target = streams[0].rdbuf();
    hold_.saved = saved;
  }
  ~StandardInputOutput() {
    restore();
    for (int i = 2; i >= 0; --i) streams[i].close();
  }
  StandardInputOutput(const StandardInputOutput&) = delete;
  StandardInputOutput& operator=(const StandardInputOutput&) = delete;

  bool is_captured() const { return captured_; }

  // Points the standard streams at their targets, keeping the old buffers.
  // Nothing when already captured or when the mode redirects nothing.
  void capture() {
    if (is_captured() || mode == REDIRECT_NOTHING) return;
    take(std::cout, 0, targets[0]);
    if (mode != REDIRECT_OUTPUT_AND_INPUT) {
      take(std::cerr, 1, targets[1]);
      take(std::clog, 2, targets[2]);
    }
    take(std::cin, 3, targets[0]);
    captured_ = true;
    hold_.earlier = stdio_redirect_detail::latest_hold;
    if (hold_.earlier) hold_.earlier->later = &hold_;
    stdio_redirect_detail::latest_hold = &hold_;
  }

  // Gives the standard streams their old buffers back. A stream that someone
  // else has pointed elsewhere since the capture is left where it is; if that
  // someone is a later capture, it gives back this capture's old buffer in
  // place of this one's.
  void restore() {
    if (!is_captured()) return;
    give_back(std::cout, 0);
    give_back(std::cerr, 1);
    give_back(std::clog, 2);
    give_back(std::cin, 3);
    if (hold_.earlier) hold_.earlier->later = hold_.later;
    if (hold_.later)
      hold_.later->earlier = hold_.earlier;
    else
      stdio_redirect_detail::latest_hold = hold_.earlier;
    hold_.earlier = hold_.later = nullptr;
    for (auto& s : saved) s = nullptr;
    for (auto& b : hold_.installed) b = nullptr;
    for (auto& h : hold_.held) h = false;
    captured_ = false;
  }

  uint8_t mode = 1;
  T streams[3];
  std::streambuf* saved[4] = {nullptr, nullptr, nullptr, nullptr};  // cout, cerr, clog, cin
  std::streambuf* targets[3];                                       // cout, cerr, clog

 private:
  template <class S>
  void take(S& stream, int index, std::streambuf* target) {
    saved[index] = stream.rdbuf(target);
    hold_.installed[index] = target;
    hold_.held[index] = true;
  }

  template <class S>
  void give_back(S& stream, int index) {
    if (!hold_.held[index]) return;
    std::streambuf* const mine = hold_.installed[index];
    if (stream.rdbuf() == mine) {
      stream.rdbuf(saved[index]);
      return;
    }
    for (auto* other = hold_.later; other; other = other->later) {
      if (other->held[index] && other->saved[index] == mine) {
        other->saved[index] = saved[index];
        return;
      }
    }
  }

  stdio_redirect_detail::Hold hold_;
  bool captured_ = false;
};

}  // namespace vesk
