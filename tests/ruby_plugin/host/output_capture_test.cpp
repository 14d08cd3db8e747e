/*
 * Checks that a capture sends C++ streams, C stdio and raw descriptor writes to one log file
 * between a first and a last line, and gives them back on stop. OutputCapture holds a single
 * process-wide capture, so a test that starts one has to stop it before it ends. StreamState is
 * compared before and after to show that nothing stayed redirected.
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

#include "scratch_folder.h"

namespace {

// Device and inode of what a descriptor points at.
std::pair<dev_t, ino_t> file_of(int fd) {
  // The number stays 1 or 2 when a descriptor is redirected, so the file behind it is what tells.
  // A closed descriptor gives 0, 0.
  struct stat st;
  if (::fstat(fd, &st) != 0) return {0, 0};
  return {st.st_dev, st.st_ino};
}

// Everything a capture changes, to check that it is all given back.
struct StreamState {
  std::streambuf* buffers[4];
  std::pair<dev_t, ino_t> descriptors[2];
  // Takes a snapshot at the moment of construction, so StreamState() == before compares now with
  // then.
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
  const ScratchFolder scratch;
  const std::string log = scratch / "run.log";
  const StreamState before;
  OutputCapture::start(log, false);
  ASSERT_TRUE(OutputCapture::is_open);
  std::cout << "cout line" << std::endl;
  std::printf("printf line\n");
  // stdio keeps its own buffer; without this flush the line could land after the cerr line, which
  // does not wait in that buffer.
  std::fflush(stdout);
  std::cerr << "cerr line\n";
  std::fprintf(stderr, "fprintf line\n");
  std::clog << "clog line" << std::endl;
  ASSERT_EQ(::write(2, "raw fd 2\n", 9), 9);
  std::printf("unflushed printf\n");  // stop flushes it before the last line
  OutputCapture::stop();
  EXPECT_FALSE(OutputCapture::is_open);
  EXPECT_TRUE(StreamState() == before);
  EXPECT_EQ(read_bytes(log),
            "LOG BEGIN\ncout line\nprintf line\ncerr line\nfprintf line\nclog line\nraw fd 2\n"
            "unflushed printf\nLOG END\n");
}

TEST(OutputCapture, AppendKeepsOldContentTruncateEmpties) {
  const ScratchFolder scratch;
  const std::string& dir = scratch.path();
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
    // A new name per case keeps the missing logs really missing.
    const std::string log = dir + "/case" + std::to_string(n++) + ".log";
    if (c.exists) write_bytes(log, "old\n");
    OutputCapture::start(log, c.append);
    std::cout << "x" << std::endl;
    OutputCapture::stop();
    EXPECT_EQ(read_bytes(log), c.expected) << log;
  }
}

TEST(OutputCapture, SecondStartWhileOpenChangesNothing) {
  const ScratchFolder scratch;
  const std::string& dir = scratch.path();
  OutputCapture::start(dir + "/first.log", false);
  OutputCapture::start(dir + "/second.log", false);
  std::cout << "x" << std::endl;
  OutputCapture::stop();
  OutputCapture::stop();  // a stop while closed changes nothing
  EXPECT_EQ(read_bytes(dir + "/first.log"), "LOG BEGIN\nx\nLOG END\n");
  // The ignored start must not even create its file.
  EXPECT_NE(::access((dir + "/second.log").c_str(), F_OK), 0);
}

TEST(OutputCapture, UnusableLogLeavesTheStreamsAsTheyWere) {
  const ScratchFolder scratch;
  const std::string& dir = scratch.path();
  write_bytes(dir + "/victim", "precious");
  // The target is an ordinary file, so a start that followed the link would empty victim when not
  // appending.
  ASSERT_EQ(::symlink((dir + "/victim").c_str(), (dir + "/link.log").c_str()), 0);
  // Opening a pipe for writing normally blocks until there is a reader, so this one must be turned
  // down without waiting.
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
  EXPECT_EQ(read_bytes(dir + "/victim"), "precious");
}

TEST(OutputCapture, StopLeavesStreamsThatWerePointedElsewhere) {
  const ScratchFolder scratch;
  const std::string log = scratch / "run.log";
  std::streambuf* original = std::cout.rdbuf();
  std::stringbuf elsewhere;
  OutputCapture::start(log, false);
  std::cout.rdbuf(&elsewhere);
  OutputCapture::stop();
  EXPECT_EQ(std::cout.rdbuf(), &elsewhere);
  // stop writes its last line through std::cout, wherever that points by then, so the line is
  // missing from the log.
  EXPECT_EQ(elsewhere.str(), "LOG END\n");
  // elsewhere is a local, so cout must let go of it before the test returns.
  std::cout.rdbuf(original);
  EXPECT_EQ(read_bytes(log), "LOG BEGIN\n");
}

}  // namespace
