/*
 * Runs OutputCapture against real files and checks that C++ streams, C stdio and raw descriptor
 * writes share one log, and that stop gives the streams back. Tests that need files make a fresh
 * directory with scratch_dir, call start, write, call stop, and then compare the log byte for
 * byte. StreamState snapshots taken before and after show any stream or descriptor left
 * redirected. The capture is global rather than an object, so a test that leaves it open would
 * affect those after it.
 */
#include "host/output_capture.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string scratch_dir() {
  std::string base = KORVU_BINARY_DIR "/test-tmp";
  ::mkdir(base.c_str(), 0755);
  std::string pattern = base + "/capture-XXXXXX";
  // mkdtemp overwrites the X's in its argument, so it needs a writable, null-terminated copy of
  // the pattern.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  return ::mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Device and inode of what a descriptor points at.
std::pair<dev_t, ino_t> file_of(int fd) {
  struct stat st;
  // Redirecting keeps the numbers 1 and 2 but changes the file behind them, hence the comparison
  // by device and inode. A closed descriptor gives {0, 0}.
  if (::fstat(fd, &st) != 0) return {0, 0};
  return {st.st_dev, st.st_ino};
}

// Everything a capture changes, to check that it is all given back.
struct StreamState {
  std::streambuf* buffers[4];
  std::pair<dev_t, ino_t> descriptors[2];
  StreamState()
      : buffers{std::cout.rdbuf(), std::cerr.rdbuf(), std::clog.rdbuf(), std::cin.rdbuf()},
        descriptors{file_of(1), file_of(2)} {}
  bool operator==(const StreamState& o) const {
    for (int i = 0; i < 4; ++i)
      if (buffers[i] != o.buffers[i]) return false;
    return descriptors[0] == o.descriptors[0] && descriptors[1] == o.descriptors[1];
  }
};

TEST(OutputCapture, ClosedAtLoad) {
  EXPECT_FALSE(OutputCapture::is_open);
  EXPECT_FALSE(OutputCapture::outputs.is_captured());
}

TEST(OutputCapture, CppAndCOutputLandInOrderBetweenTheFramingLines) {
  const std::string log = scratch_dir() + "/run.log";
  const StreamState before;
  OutputCapture::start(log, false);
  ASSERT_TRUE(OutputCapture::is_open);
  std::cout << "cout line" << std::endl;
  std::printf("printf line\n");
  // stdio may hold this line in its own buffer; without the flush it could land after the cerr
  // line, which takes another route.
  std::fflush(stdout);
  std::cerr << "cerr line\n";
  std::fprintf(stderr, "fprintf line\n");
  std::clog << "clog line" << std::endl;
  // Bypasses the buffers of both libraries, so it reaches the log only if descriptor 2 itself is
  // redirected.
  ASSERT_EQ(::write(2, "raw fd 2\n", 9), 9);
  std::printf("unflushed printf\n");  // stop flushes it before the last line
  OutputCapture::stop();
  EXPECT_FALSE(OutputCapture::is_open);
  EXPECT_TRUE(StreamState() == before);
  EXPECT_EQ(read_file(log),
            "LOG BEGIN\ncout line\nprintf line\ncerr line\nfprintf line\nclog line\nraw fd 2\n"
            "unflushed printf\nLOG END\n");
}

TEST(OutputCapture, AppendKeepsOldContentTruncateEmpties) {
  const std::string dir = scratch_dir();
  struct Case {
    bool exists;
    bool append;
    const char* expected;
  } cases[] = {
      {true, true, "old\nLOG BEGIN\nx\nLOG END\n"},
      {true, false, "LOG BEGIN\nx\nLOG END\n"},
      {false, true, "LOG BEGIN\nx\nLOG END\n"},  // appending to a missing log creates it
      {false, false, "LOG BEGIN\nx\nLOG END\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own name, so a log left by one case cannot exist already for the next.
    const std::string log = dir + "/case" + std::to_string(n++) + ".log";
    if (c.exists) write_file(log, "old\n");
    OutputCapture::start(log, c.append);
    std::cout << "x" << std::endl;
    OutputCapture::stop();
    EXPECT_EQ(read_file(log), c.expected) << log;
  }
}

TEST(OutputCapture, SecondStartWhileOpenChangesNothing) {
  const std::string dir = scratch_dir();
  OutputCapture::start(dir + "/first.log", false);
  OutputCapture::start(dir + "/second.log", false);
  std::cout << "x" << std::endl;
  OutputCapture::stop();
  OutputCapture::stop();  // a stop while closed changes nothing
  EXPECT_EQ(read_file(dir + "/first.log"), "LOG BEGIN\nx\nLOG END\n");
  EXPECT_NE(::access((dir + "/second.log").c_str(), F_OK), 0);
}

TEST(OutputCapture, UnusableLogLeavesTheStreamsAsTheyWere) {
  const std::string dir = scratch_dir();
  write_file(dir + "/victim", "precious");
  ASSERT_EQ(::symlink((dir + "/victim").c_str(), (dir + "/link.log").c_str()), 0);
  // Opening a pipe for writing normally blocks until a reader appears, so start has to refuse this
  // one without waiting.
  ASSERT_EQ(::mkfifo((dir + "/pipe.log").c_str(), 0600), 0);
  ::mkdir((dir + "/folder.log").c_str(), 0755);
  const std::string refused[] = {dir + "/link.log", dir + "/missing/run.log", dir + "/pipe.log",
                                 dir + "/folder.log", ""};
  const StreamState before;
  for (const auto& path : refused) {
    for (bool append : {false, true}) {
      OutputCapture::start(path, append);
      EXPECT_FALSE(OutputCapture::is_open) << path;
      EXPECT_TRUE(StreamState() == before) << path;
    }
  }
  EXPECT_EQ(read_file(dir + "/victim"), "precious");
}

TEST(OutputCapture, StopLeavesStreamsThatWerePointedElsewhere) {
  const std::string log = scratch_dir() + "/run.log";
  std::streambuf* original = std::cout.rdbuf();
  std::stringbuf elsewhere;
  OutputCapture::start(log, false);
  std::cout.rdbuf(&elsewhere);
  OutputCapture::stop();
  EXPECT_EQ(std::cout.rdbuf(), &elsewhere);
  // The closing line is written through std::cout, so it follows the new buffer and the log keeps
  // only its first line.
  EXPECT_EQ(elsewhere.str(), "LOG END\n");
  // Must come before elsewhere is destroyed, or std::cout would keep a dangling buffer.
  std::cout.rdbuf(original);
  EXPECT_EQ(read_file(log), "LOG BEGIN\n");
}

}  // namespace
