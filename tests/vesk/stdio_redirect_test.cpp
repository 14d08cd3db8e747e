#include "vesk/stdio_redirect.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <iterator>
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

}  // namespace
}  // namespace vesk
