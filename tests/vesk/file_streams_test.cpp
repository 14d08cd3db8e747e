#include "vesk/file_streams.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "scratch_folder.h"

using vesk::FileInputStream;
using vesk::FileOutputStream;
using vesk::FileStream;

namespace {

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
  const ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());
  write_bytes(folder / "four", "abcd");
  FileInputStream in(folder / "four");
  ASSERT_FALSE(in.fail());
  EXPECT_TRUE(in.is_file());
  unsigned char buffer[10] = {};
  EXPECT_EQ(in.pull_bytes(buffer, 10), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "abcd");
  EXPECT_TRUE(in.eof());
  EXPECT_EQ(in.pull_bytes(buffer, 10), 0u);

  FileStream both(folder / "four");
  ASSERT_FALSE(both.fail());
  EXPECT_EQ(both.pull_bytes(buffer, 10), 4u);
  EXPECT_EQ(both.pull_bytes(buffer, 10), 0u);
}

// A file in a folder that does not exist cannot be opened: the stream is in
// its fail state, begin() still answers true, and nothing is created.
TEST(FileStreams, MissingFolderLeavesEveryStreamFailed) {
  const ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string path = folder / "no-such-folder/file";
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
  EXPECT_TRUE(folder_entries(folder.path()).empty());

  // A folder where a file should go is refused as well.
  FileOutputStream onto_folder(folder.path());
  EXPECT_TRUE(onto_folder.fail());
}

TEST(FileStreams, EndDoesNotCloseTheFile) {
  const ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string path = folder / "out";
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
  EXPECT_EQ(read_bytes(path), "one two");

  FileStream log(folder / "log", std::ios::binary | std::ios::trunc);
  ASSERT_FALSE(log.fail());
  log.push_bytes(bytes_of("a"), 1);
  log.end(true);
  log.push_bytes(bytes_of("b"), 1);
  log.flush();
  EXPECT_EQ(read_bytes(folder / "log"), "ab");
}

// The old file stays whole until the new one is complete; an abandoned
// write leaves it untouched and no temporary file behind.
TEST(FileStreams, OutputReplacesAFileOnlyWhenComplete) {
  const ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string path = folder / "image.bin";
  write_bytes(path, "good old content");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  {
    FileOutputStream out(path);
    ASSERT_FALSE(out.fail());
    out.push_bytes(bytes_of("half"), 4);
    out.flush();
    EXPECT_EQ(read_bytes(path), "good old content");
    out.discard();
  }
  EXPECT_EQ(read_bytes(path), "good old content");
  EXPECT_EQ(folder_entries(folder.path()), std::vector<std::string>{"image.bin"});

  {
    FileOutputStream out(path);
    out << "new content";
    EXPECT_EQ(read_bytes(path), "good old content");
  }
  EXPECT_EQ(read_bytes(path), "new content");
  EXPECT_EQ(folder_entries(folder.path()), std::vector<std::string>{"image.bin"});
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST(FileStreams, AppendWritesInPlace) {
  const ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string path = folder / "log.txt";
  write_bytes(path, "first\n");
  {
    FileOutputStream out(path, std::ios::app);
    ASSERT_FALSE(out.fail());
    out.push_bytes(bytes_of("second\n"), 7);
    out.flush();
    EXPECT_EQ(read_bytes(path), "first\nsecond\n");
  }
  EXPECT_EQ(read_bytes(path), "first\nsecond\n");
}

TEST(FileStreams, NewFileGetsTheUsualPermissions) {
  const ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const mode_t mask = ::umask(022);
  {
    FileOutputStream out(folder / "fresh");
    out << "x";
  }
  ::umask(mask);
  struct stat status {};
  ASSERT_EQ(::stat((folder / "fresh").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
}
