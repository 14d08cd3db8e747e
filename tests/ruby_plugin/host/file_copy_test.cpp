/*
 * Checks comparing, copying and deleting files against real entries in a scratch folder that each
 * test makes for itself. Known byte patterns, links, a pipe and folders go in, and the tests look
 * both at the return value and at what is left on disk, since a refused call must also leave the
 * old content alone. Replacing or deleting a link acts on the link and leaves its target as it
 * was.
 */
#include "host/file_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "scratch_folder.h"

namespace {

std::string pattern_bytes(std::size_t size, unsigned seed = 7) {
  std::string bytes(size, '\0');
  // i * 31 alone repeats every 256 bytes; i / 251 shifts the pattern so that blocks differ. With
  // seed 7, byte 0 is 119 and byte 256 is 120, so a block copied twice or out of place shows up.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = char((i * 31 + seed * 17 + i / 251) & 0xFF);
  return bytes;
}

}  // namespace

TEST(CompareFiles, EqualOnlyForTheSameNonEmptyBytes) {
  ScratchFolder scratch;
  const std::string base = pattern_bytes(3000);
  std::string last_differs = base;
  // Only the lowest bit of byte 2999 changes, so a comparison that stops early would call the
  // files equal.
  last_differs.back() ^= 1;
  write_bytes(scratch / "a3000", base);
  write_bytes(scratch / "b3000", base);
  write_bytes(scratch / "c3000", last_differs);
  write_bytes(scratch / "empty1", "");
  write_bytes(scratch / "empty2", "");
  // These four are prefixes of the same bytes, so the pairs built from them differ in length
  // alone.
  write_bytes(scratch / "p1024", base.substr(0, 1024));
  write_bytes(scratch / "p2048", base.substr(0, 2048));
  write_bytes(scratch / "p1500", base.substr(0, 1500));
  write_bytes(scratch / "p1600", base.substr(0, 1600));
  std::filesystem::create_directories(scratch / "folder");

  // Two empty files count as not identical, and so does a folder compared with itself: true means
  // that there was content and it matched.
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"a3000", "b3000", true},   {"a3000", "a3000", true},   {"a3000", "c3000", false},
      {"empty1", "empty2", false}, {"missing", "a3000", false}, {"a3000", "missing", false},
      {"p1024", "p2048", false},  {"p2048", "p1024", false},  {"p1500", "p1600", false},
      {"folder", "folder", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(files_are_identical(scratch / c.a, scratch / c.b), c.equal) << c.a << " " << c.b;
}

TEST(CopyFile, CopiesEveryByteAndLeavesNoTemporaryFile) {
  ScratchFolder scratch;
  const std::string bytes = pattern_bytes(2500) + pattern_bytes(70000, 3);
  write_bytes(scratch / "source", bytes);
  write_bytes(scratch / "existing", "old content that is longer than nothing");
  ASSERT_TRUE(copy_file_replacing(scratch / "source", scratch / "copy"));
  ASSERT_TRUE(copy_file_replacing(scratch / "source", scratch / "existing"));
  EXPECT_EQ(read_bytes(scratch / "copy"), bytes);
  EXPECT_EQ(read_bytes(scratch / "existing"), bytes);
  // source, copy and existing make three; a temporary file left behind would be a fourth.
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 3u);
}

TEST(CopyFile, AFailedCopyLeavesTheDestinationAsItWas) {
  ScratchFolder scratch;
  write_bytes(scratch / "dest", "precious");
  write_bytes(scratch / "source", "new");
  // Opening a pipe for reading normally blocks while it has no writer, so a lost check would hang
  // this test rather than fail it.
  ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(scratch / "dir");
  ASSERT_EQ(::symlink((scratch / "dest").c_str(), (scratch / "link-to-dest").c_str()), 0);

  const struct {
    std::string source;
    std::string destination;
  } refused[] = {
      {scratch / "missing", scratch / "dest"},       // nothing to read
      {scratch / "fifo", scratch / "dest"},          // would block, never a file
      {scratch / "dir", scratch / "dest"},           // a folder
      {scratch / "dest", scratch / "dest"},          // onto itself
      {scratch / "dest", scratch / "link-to-dest"},  // onto itself through a link
      {scratch / "source", scratch / "dir"},         // a folder stands there
      {scratch / "source", scratch / "no/such/folder/dest"},
  };
  for (const auto& c : refused) EXPECT_FALSE(copy_file_replacing(c.source, c.destination)) << c.source;
  EXPECT_EQ(read_bytes(scratch / "dest"), "precious");
  EXPECT_TRUE(std::filesystem::is_directory(scratch / "dir"));
  // Missing parent folders are not created on the way to a refusal.
  EXPECT_FALSE(std::filesystem::exists(scratch / "no"));
}

TEST(CopyFile, ALinkAtTheDestinationIsReplacedNotWrittenThrough) {
  ScratchFolder scratch;
  write_bytes(scratch / "victim", "untouched");
  write_bytes(scratch / "source", "copied");
  ASSERT_EQ(::symlink((scratch / "victim").c_str(), (scratch / "dest").c_str()), 0);
  ASSERT_TRUE(copy_file_replacing(scratch / "source", scratch / "dest"));
  EXPECT_EQ(read_bytes(scratch / "victim"), "untouched");
  EXPECT_FALSE(std::filesystem::is_symlink(scratch / "dest"));
  EXPECT_EQ(read_bytes(scratch / "dest"), "copied");
}

TEST(CopyFile, AReplacedFileKeepsItsModeAndAnEmptySourceCopies) {
  ScratchFolder scratch;
  write_bytes(scratch / "source", "");
  write_bytes(scratch / "dest", "old");
  // Set outright, so the umask has no say in the starting mode.
  ASSERT_EQ(::chmod((scratch / "dest").c_str(), 0640), 0);
  ASSERT_TRUE(copy_file_replacing(scratch / "source", scratch / "dest"));
  EXPECT_EQ(file_mode(scratch / "dest"), 0640u);
  EXPECT_EQ(read_bytes(scratch / "dest"), "");
  // private does not exist yet, so its mode comes from the third argument instead of from an old
  // file.
  ASSERT_TRUE(copy_file_replacing(scratch / "source", scratch / "private", 0600));
  EXPECT_EQ(file_mode(scratch / "private"), 0600u);
}

TEST(DeleteFile, RemovesOnlyTheEntryNamed) {
  ScratchFolder scratch;
  write_bytes(scratch / "target", "stays");
  write_bytes(scratch / "plain", "goes");
  ASSERT_EQ(::symlink((scratch / "target").c_str(), (scratch / "link").c_str()), 0);
  std::filesystem::create_directories(scratch / "dir");
  EXPECT_TRUE(delete_file_entry(scratch / "plain"));
  EXPECT_TRUE(delete_file_entry(scratch / "link"));
  EXPECT_FALSE(delete_file_entry(scratch / "missing"));
  EXPECT_FALSE(delete_file_entry(scratch / "dir"));
  EXPECT_FALSE(delete_file_entry(""));
  EXPECT_FALSE(std::filesystem::exists(scratch / "plain"));
  // exists would follow the link to target, so the link itself is asked for.
  EXPECT_FALSE(std::filesystem::is_symlink(scratch / "link"));
  EXPECT_EQ(read_bytes(scratch / "target"), "stays");
  EXPECT_TRUE(std::filesystem::is_directory(scratch / "dir"));
}
