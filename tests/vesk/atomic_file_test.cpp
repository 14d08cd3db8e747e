#include "vesk/atomic_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "scratch_folder.h"

namespace vesk {
namespace {

std::size_t entries_in(const std::string& folder) {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++n;
  }
  return n;
}

TEST(AtomicFile, TargetKeepsItsOldContentUntilCommit) {
  const ScratchFolder scratch;
  const std::string target = scratch / "data.bin";
  write_bytes(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

  AtomicFile file;
  ASSERT_TRUE(file.open(target, 0666));
  EXPECT_FALSE(file.open(target, 0666));  // one file at a time
  ASSERT_TRUE(file.write("new content", 11));
  EXPECT_EQ(read_bytes(target), "old");
  EXPECT_EQ(entries_in(scratch.path()), 2u);
  ASSERT_TRUE(file.commit(true));
  EXPECT_EQ(read_bytes(target), "new content");
  EXPECT_EQ(file_mode(target), 0640u);  // the replaced file's permissions
  EXPECT_EQ(entries_in(scratch.path()), 1u);
  EXPECT_FALSE(file.commit());  // nothing open any more
}

TEST(AtomicFile, DiscardAndDestructionLeaveTheTargetAlone) {
  const ScratchFolder scratch;
  const std::string target = scratch / "data.bin";
  write_bytes(target, "old");
  {
    AtomicFile file;
    ASSERT_TRUE(file.open(target));
    ASSERT_TRUE(file.write("new", 3));
    file.discard();
    EXPECT_FALSE(file.is_open());
    EXPECT_FALSE(file.write("x", 1));
  }
  {
    AtomicFile file;
    ASSERT_TRUE(file.open(target));
    ASSERT_TRUE(file.write("new", 3));
  }  // abandoned without a commit
  EXPECT_EQ(read_bytes(target), "old");
  EXPECT_EQ(entries_in(scratch.path()), 1u);
}

TEST(AtomicFile, RefusedTargetsLeaveNothingBehind) {
  const ScratchFolder scratch;
  std::filesystem::create_directories(scratch / "folder");
  write_bytes(scratch / "folder/inside", "kept");

  AtomicFile file;
  EXPECT_FALSE(file.open(scratch / "missing/data.bin"));
  EXPECT_FALSE(file.open(""));
  EXPECT_FALSE(file.open(scratch / "folder/"));
  // A folder standing at the target cannot be replaced by a file.
  ASSERT_TRUE(file.open(scratch / "folder"));
  ASSERT_TRUE(file.write("x", 1));
  EXPECT_FALSE(file.commit());
  EXPECT_EQ(read_bytes(scratch / "folder/inside"), "kept");
  EXPECT_EQ(entries_in(scratch.path()), 1u);
}

TEST(AtomicFile, NewFilesLinksLongNamesAndFolderDescriptors) {
  const ScratchFolder scratch;
  const mode_t mask = ::umask(022);
  AtomicFile file;
  ASSERT_TRUE(file.open(scratch / "private", 0600));
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(file_mode(scratch / "private"), 0600u);
  ASSERT_TRUE(file.open(scratch / "shared", 0666));
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(file_mode(scratch / "shared"), 0644u);  // less the umask
  ::umask(mask);

  // A link at the target is replaced, never written through.
  write_bytes(scratch / "victim", "untouched");
  ASSERT_EQ(::symlink((scratch / "victim").c_str(), (scratch / "link").c_str()), 0);
  ASSERT_TRUE(file.open(scratch / "link"));
  ASSERT_TRUE(file.write("written", 7));
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(read_bytes(scratch / "victim"), "untouched");
  EXPECT_FALSE(std::filesystem::is_symlink(scratch / "link"));
  EXPECT_EQ(read_bytes(scratch / "link"), "written");

  // The longest name a folder takes still gets a temporary file beside it.
  const std::string longest(255, 'n');
  ASSERT_TRUE(file.open(scratch / longest));
  ASSERT_TRUE(file.commit());
  EXPECT_TRUE(std::filesystem::exists(scratch / longest));

  const int folder = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_TRUE(file.open("relative", 0600, folder));
  ASSERT_TRUE(file.write("in the folder", 13));
  ASSERT_TRUE(file.commit());
  ::close(folder);
  EXPECT_EQ(read_bytes(scratch / "relative"), "in the folder");
  EXPECT_EQ(entries_in(scratch.path()), 6u);
}

}  // namespace
}  // namespace vesk
