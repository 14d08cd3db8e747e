#include "vesk/file_streams.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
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

// Reads what is waiting in a pipe opened without blocking.
std::string drain(int fd) {
  std::string got;
  char block[256];
  ssize_t n;
  while ((n = ::read(fd, block, sizeof block)) > 0) got.append(block, std::size_t(n));
  return got;
}

// A link at the path is replaced by the new file whatever it points at: the
// stream never writes through it, even into a pipe someone is reading.
TEST(FileStreams, OutputNeverWritesThroughALink) {
  const ScratchFolder folder;
  const std::string fifo = folder / "pipe", link = folder / "out.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
  {
    FileOutputStream out(link);
    ASSERT_FALSE(out.fail());
    out << "file";
    EXPECT_TRUE(out.close());
  }
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_bytes(link), "file");
  EXPECT_EQ(drain(reader), "");

  // Appending goes into the file at the path only, never a link's target.
  const std::string victim = folder / "victim", appended = folder / "log";
  write_bytes(victim, "kept");
  ASSERT_EQ(::symlink(victim.c_str(), appended.c_str()), 0);
  FileOutputStream log(appended, std::ios::app);
  EXPECT_TRUE(log.fail());
  EXPECT_EQ(read_bytes(victim), "kept");
  ::close(reader);
}

// A pipe is written in place when someone reads it; one that nobody reads
// fails at once instead of holding the open for ever, and a writer that asks
// for files only refuses pipes altogether.
TEST(FileStreams, PipesAreWrittenOnlyWhenRead) {
  const ScratchFolder folder;
  const std::string fifo = folder / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(run_in_child([&] {
              FileOutputStream out(fifo);
              FileOutputStream appended(fifo, std::ios::app);
              return out.is_open() || appended.is_open() ? 1 : 0;
            }),
            0);

  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  {
    FileOutputStream out(fifo);
    ASSERT_TRUE(out.is_open());
    out << "through";
    EXPECT_TRUE(out.close());
  }
  EXPECT_EQ(drain(reader), "through");
  FileOutputStream files_only;
  files_only.set_regular_files_only(true);
  files_only.open(fifo);
  EXPECT_FALSE(files_only.is_open());
  files_only.clear();
  files_only.open(fifo, std::ios::app);
  EXPECT_FALSE(files_only.is_open());
  ::close(reader);
  struct stat st;
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Reading takes regular files only: a pipe without a writer and an endless
// device are refused at once.
TEST(FileStreams, InputRefusesPipesAndDevices) {
  const ScratchFolder folder;
  const std::string fifo = folder / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(run_in_child([&] {
              FileInputStream from_pipe(fifo);
              FileInputStream from_device("/dev/zero");
              return from_pipe.is_open() || !from_pipe.fail() || from_device.is_open() ? 1 : 0;
            }),
            0);
  write_bytes(folder / "plain", "abc");
  FileInputStream plain(folder / "plain");
  unsigned char got[3] = {};
  EXPECT_EQ(plain.pull_bytes(got, 3), 3u);
  EXPECT_EQ(got[2], 'c');
}

// A relative path is put in place in the folder it was opened in.
TEST(FileStreams, RelativeOutputSurvivesAChangeOfFolder) {
  const ScratchFolder first, second;
  const std::string back = std::filesystem::current_path();
  ASSERT_EQ(::chdir(first.path().c_str()), 0);
  bool placed = false;
  {
    FileOutputStream out("report.txt");
    ASSERT_EQ(::chdir(second.path().c_str()), 0);
    out << "kept";
    placed = out.close();
  }
  ASSERT_EQ(::chdir(back.c_str()), 0);
  EXPECT_TRUE(placed);
  EXPECT_EQ(read_bytes(first / "report.txt"), "kept");
  EXPECT_EQ(folder_entries(first.path()), std::vector<std::string>{"report.txt"});
  EXPECT_TRUE(folder_entries(second.path()).empty());
}

// A child that inherits an open stream and ends writes none of the buffered
// bytes and moves nothing; the parent's close then puts them in place once.
TEST(FileStreams, ForkedChildLeavesTheStreamToItsOpener) {
  const ScratchFolder folder;
  const std::string path = folder / "shared.txt";
  FileOutputStream out(path);
  out << "written once";
  EXPECT_EQ(run_in_child([&] { return out.close() ? 1 : 0; }), 0);
  EXPECT_EQ(run_in_child([&] {
              out.discard();
              return 0;
            }),
            0);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(out.close());
  EXPECT_EQ(read_bytes(path), "written once");
}

