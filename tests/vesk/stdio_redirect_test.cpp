#include "vesk/stdio_redirect.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <algorithm>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "vesk/file_streams.h"

namespace vesk {
namespace {

std::string scratch_file(const char* name) {
  std::string base = KORVU_BINARY_DIR "/test-tmp";
  ::mkdir(base.c_str(), 0755);
  std::string pattern = base + "/redirect-XXXXXX";
  std::vector<char> dir(pattern.begin(), pattern.end());
  dir.push_back('\0');
  return std::string(::mkdtemp(dir.data())) + "/" + name;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Points the four standard streams at string buffers for one test, so that
// "their earlier destination" is something the test can read.
class StandardStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    old_[0] = std::cout.rdbuf(&out_);
    old_[1] = std::cerr.rdbuf(&err_);
    old_[2] = std::clog.rdbuf(&log_);
    old_[3] = std::cin.rdbuf(&in_);
  }
  void TearDown() override {
    std::cout.rdbuf(old_[0]);
    std::cerr.rdbuf(old_[1]);
    std::clog.rdbuf(old_[2]);
    std::cin.rdbuf(old_[3]);
  }
  std::stringbuf out_, err_, log_, in_{"typed words"};
  std::streambuf* old_[4];
};

TEST_F(StandardStreams, CapturesAllOutputIntoOneFileAndRestores) {
  const std::string path = scratch_file("all.log");
  {
    StandardInputOutput<FileStream> io;
    io.streams[0].open(path, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
    io.capture();
    std::cout << "one\n";
    std::cerr << "two\n";
    std::clog << "three" << std::endl;
    std::streambuf* saved_out = io.saved[0];
    io.capture();  // a second capture keeps the first saved buffers
    EXPECT_EQ(io.saved[0], saved_out);
    io.restore();
    EXPECT_FALSE(io.is_captured());
    std::cout << "after";
    std::string word;
    std::cin >> word;
    EXPECT_EQ(word, "typed");
  }
  EXPECT_EQ(read_file(path), "one\ntwo\nthree\n");
  EXPECT_EQ(out_.str(), "after");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(StandardStreams, ModeZeroLeavesTheErrorStreamAlone) {
  const std::string path = scratch_file("out.log");
  StandardInputOutput<FileStream> io;
  io.mode = 0;
  io.streams[0].open(path, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
  io.capture();
  std::cout << "to file" << std::flush;
  std::cerr << "to terminal";
  io.restore();
  io.streams[0].close();
  EXPECT_EQ(read_file(path), "to file");
  EXPECT_EQ(err_.str(), "to terminal");
}

TEST_F(StandardStreams, RestoreLeavesAStreamThatWasPointedElsewhere) {
  const std::string path = scratch_file("x.log");
  std::stringbuf elsewhere;
  {
    StandardInputOutput<FileStream> io;
    io.streams[0].open(path, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
    io.capture();
    std::cout.rdbuf(&elsewhere);
  }  // destruction restores the others
  EXPECT_EQ(std::cout.rdbuf(), &elsewhere);
  EXPECT_EQ(std::cerr.rdbuf(), &err_);
  std::cout.rdbuf(&out_);
}

TEST_F(StandardStreams, NeverCapturedObjectTouchesNothing) {
  { StandardInputOutput<FileStream> io; }
  EXPECT_EQ(std::cout.rdbuf(), &out_);
  EXPECT_EQ(std::cerr.rdbuf(), &err_);
  EXPECT_EQ(std::clog.rdbuf(), &log_);
  EXPECT_EQ(std::cin.rdbuf(), &in_);
  StandardInputOutput<FileStream> inert;
  inert.mode = 255;
  inert.capture();
  EXPECT_FALSE(inert.is_captured());
  EXPECT_EQ(std::cout.rdbuf(), &out_);
}

// Objects that capture are often freed by a garbage collector, in no
// particular order. Whatever order three nested captures end in (the middle
// one leaving the error streams alone), every stream ends up on its own
// buffer again, never on one of theirs, which no longer exist; while some
// still run, output goes to the latest of them.
TEST_F(StandardStreams, NestedCapturesMayEndInAnyOrder) {
  // Compared as addresses: printing a stream buffer would read from it.
  const auto address = [](std::streambuf* buffer) { return static_cast<const void*>(buffer); };
  int order[3] = {0, 1, 2};
  int rounds = 0;
  do {
    std::unique_ptr<StandardInputOutput<FileStream>> io[3];
    std::streambuf* buffer[3];
    for (int i = 0; i < 3; ++i) {
      io[i] = std::make_unique<StandardInputOutput<FileStream>>();
      if (i == 1) io[i]->mode = 0;
      io[i]->streams[0].open(scratch_file("nested.log"),
                             std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
      io[i]->capture();
      buffer[i] = io[i]->streams[0].rdbuf();
    }
    for (int step = 0; step < 3; ++step) {
      io[order[step]].reset();
      int latest = -1, latest_for_errors = -1;
      for (int i = 0; i < 3; ++i) {
        if (!io[i]) continue;
        latest = i;
        if (i != 1) latest_for_errors = i;
      }
      std::streambuf* const out = latest < 0 ? &out_ : buffer[latest];
      std::streambuf* const err = latest_for_errors < 0 ? &err_ : buffer[latest_for_errors];
      std::streambuf* const log = latest_for_errors < 0 ? &log_ : buffer[latest_for_errors];
      std::streambuf* const in = latest < 0 ? &in_ : buffer[latest];
      ASSERT_EQ(address(std::cout.rdbuf()), address(out)) << "round " << rounds << " step " << step;
      ASSERT_EQ(address(std::cerr.rdbuf()), address(err)) << "round " << rounds << " step " << step;
      ASSERT_EQ(address(std::clog.rdbuf()), address(log)) << "round " << rounds << " step " << step;
      ASSERT_EQ(address(std::cin.rdbuf()), address(in)) << "round " << rounds << " step " << step;
    }
    std::cout << "back ";
    std::cerr << "back ";
    ++rounds;
  } while (std::next_permutation(order, order + 3));
  EXPECT_EQ(rounds, 6);
  EXPECT_EQ(out_.str(), "back back back back back back ");
  EXPECT_EQ(err_.str(), "back back back back back back ");
}

}  // namespace
}  // namespace vesk
