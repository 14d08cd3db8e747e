#include "vesk/file_streams.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using vesk::FileInputStream;
using vesk::FileOutputStream;
using vesk::FileStream;

namespace {

std::string scratch_folder() {
  const char* root = std::getenv("KORVU_TEST_TMP");
  std::string base = root != nullptr && *root != '\0' ? root : "/tmp";
  // Make every missing folder on the way, as mkdir -p does.
  for (std::string::size_type at = 1; at != std::string::npos; at = base.find('/', at + 1)) {
    ::mkdir(base.substr(0, at).c_str(), 0700);
  }
  ::mkdir(base.c_str(), 0700);
  std::string pattern = base + "/file_streams-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  return ::mkdtemp(name.data()) != nullptr ? std::string(name.data()) : std::string();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

const unsigned char* bytes_of(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

TEST(FileStreams, PullPastTheEndReturnsWhatIsThere) {
  const std::string folder = scratch_folder();
  ASSERT_FALSE(folder.empty());
  write_file(folder + "/four", "abcd");
  FileInputStream in(folder + "/four");
  ASSERT_FALSE(in.fail());
  EXPECT_TRUE(in.is_file());
  unsigned char buffer[10] = {};
  EXPECT_EQ(in.pull_bytes(buffer, 10), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "abcd");
  EXPECT_TRUE(in.eof());
  EXPECT_EQ(in.pull_bytes(buffer, 10), 0u);

  FileStream both(folder + "/four");
  ASSERT_FALSE(both.fail());
  EXPECT_EQ(both.pull_bytes(buffer, 10), 4u);
  EXPECT_EQ(both.pull_bytes(buffer, 10), 0u);
}

// A file in a folder that does not exist cannot be opened: the stream is in
// its fail state, begin() still answers true, and nothing is created.
TEST(FileStreams, MissingFolderLeavesEveryStreamFailed) {
  const std::string folder = scratch_folder();
  ASSERT_FALSE(folder.empty());
  const std::string path = folder + "/no-such-folder/file";
  FileInputStream in(path);
  FileOutputStream out(path);
  FileStream both(path, std::ios::binary | std::ios::trunc);
  EXPECT_TRUE(in.fail());
  EXPECT_TRUE(out.fail());
  EXPECT_TRUE(both.fail());
  EXPECT_TRUE(in.begin());
  EXPECT_TRUE(out.begin());
  EXPECT_TRUE(both.begin());
  out.push_bytes(bytes_of("x"), 1);
  EXPECT_FALSE(out.close());
  EXPECT_TRUE(folder_entries(folder).empty());

  // A folder where a file should go is refused as well.
  FileOutputStream onto_folder(folder);
  EXPECT_TRUE(onto_folder.fail());
}

TEST(FileStreams, EndDoesNotCloseTheFile) {
  const std::string folder = scratch_folder();
  ASSERT_FALSE(folder.empty());
  const std::string path = folder + "/out";
  {
    FileOutputStream out(path);
    ASSERT_FALSE(out.fail());
    out.begin();
    out.push_bytes(bytes_of("one "), 4);
    out.end(true);
    EXPECT_TRUE(out.is_open());
    out.push_bytes(bytes_of("two"), 3);
    EXPECT_TRUE(out.close());
  }
  EXPECT_EQ(read_file(path), "one two");

  FileStream log(folder + "/log", std::ios::binary | std::ios::trunc);
  ASSERT_FALSE(log.fail());
  log.push_bytes(bytes_of("a"), 1);
  log.end(true);
  log.push_bytes(bytes_of("b"), 1);
  log.flush();
  EXPECT_EQ(read_file(folder + "/log"), "ab");
}

// The old file stays whole until the new one is complete; an abandoned
// write leaves it untouched and no temporary file behind.
TEST(FileStreams, OutputReplacesAFileOnlyWhenComplete) {
  const std::string folder = scratch_folder();
  ASSERT_FALSE(folder.empty());
  const std::string path = folder + "/image.bin";
  write_file(path, "good old content");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  {
    FileOutputStream out(path);
    ASSERT_FALSE(out.fail());
    out.push_bytes(bytes_of("half"), 4);
    out.flush();
    EXPECT_EQ(read_file(path), "good old content");
    out.discard();
  }
  EXPECT_EQ(read_file(path), "good old content");
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"image.bin"});

  {
    FileOutputStream out(path);
    out << "new content";
    EXPECT_EQ(read_file(path), "good old content");
  }
  EXPECT_EQ(read_file(path), "new content");
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"image.bin"});
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST(FileStreams, AppendWritesInPlace) {
  const std::string folder = scratch_folder();
  ASSERT_FALSE(folder.empty());
  const std::string path = folder + "/log.txt";
  write_file(path, "first\n");
  {
    FileOutputStream out(path, std::ios::app);
    ASSERT_FALSE(out.fail());
    out.push_bytes(bytes_of("second\n"), 7);
    out.flush();
    EXPECT_EQ(read_file(path), "first\nsecond\n");
  }
  EXPECT_EQ(read_file(path), "first\nsecond\n");
}

TEST(FileStreams, NewFileGetsTheUsualPermissions) {
  const std::string folder = scratch_folder();
  ASSERT_FALSE(folder.empty());
  const mode_t mask = ::umask(022);
  {
    FileOutputStream out(folder + "/fresh");
    out << "x";
  }
  ::umask(mask);
  struct stat status {};
  ASSERT_EQ(::stat((folder + "/fresh").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
}
