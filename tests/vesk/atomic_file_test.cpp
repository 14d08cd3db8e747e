#include "vesk/atomic_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "child_process.h"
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

// What the new file's permissions come from: only a regular file standing at
// the path itself passes its own on, never the special bits, and never the
// target of a link, which may be anyone's file.
TEST(AtomicFile, PermissionsComeFromTheFileAtThePathItselfOnly) {
  const ScratchFolder scratch;
  const mode_t mask = ::umask(022);
  struct Case {
    const char* what;
    mode_t old_mode;     // of the file at the path, or of the link's target
    bool through_link;
    unsigned expected;
  };
  const Case cases[] = {
      {"plain file", 0640, false, 0640},
      {"setuid file", 04755, false, 0755},
      {"setgid sticky file", 03775, false, 0775},
      {"link to a setuid world-writable file", 04777, true, 0644},
      {"link to a private file", 0600, true, 0644},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = scratch / ("target" + std::to_string(n));
    const std::string path = c.through_link ? scratch / ("link" + std::to_string(n)) : target;
    ++n;
    write_bytes(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), c.old_mode), 0);
    if (c.through_link) {
      ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    }
    AtomicFile file;
    ASSERT_TRUE(file.open(path, 0666));
    ASSERT_TRUE(file.write("new", 3));
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(file_mode(path), c.expected);
    EXPECT_EQ(read_bytes(path), "new");
    if (c.through_link) {
      EXPECT_EQ(file_mode(target), unsigned(c.old_mode));
      EXPECT_EQ(read_bytes(target), "old");
    }
  }
  ::umask(mask);
}

// While it is written the temporary file is the owner's alone, whatever the
// umask, and it gets its final permissions only when complete.
TEST(AtomicFile, TemporaryFileIsPrivateUntilCommit) {
  const ScratchFolder scratch;
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const mode_t mask = ::umask(002);
  AtomicFile file;
  ASSERT_TRUE(file.open(scratch / "shared.txt", 0666));
  ::umask(mask);
  ASSERT_TRUE(file.write("secret in progress", 18));
  const std::string temporary = file.temporary_path();
  EXPECT_EQ(file_mode(temporary), 0600u);
  if (can_take_second_user()) {
    const int opened = run_in_child(
        [&] {
          const int fd = ::open(temporary.c_str(), O_RDONLY);
          const int fw = ::open(temporary.c_str(), O_WRONLY);
          return fd < 0 && fw < 0 ? 0 : 1;
        },
        20, true);
    EXPECT_EQ(opened, 0) << "another user opened the temporary file";
  } else {
    std::printf("second user not tried: the test does not run as root\n");
  }
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(file_mode(scratch / "shared.txt"), 0664u);
}

// A device, pipe or socket at the path is refused and left as it stands;
// only a link (replaced) or a missing name takes a new file.
TEST(AtomicFile, RefusesToReplaceSpecialFiles) {
  const ScratchFolder scratch;
  const std::string fifo = scratch / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  AtomicFile file;
  EXPECT_FALSE(file.open(fifo));
  struct stat st;
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(entries_in(scratch.path()), 1u);
}

// A relative path stays in the folder it named when it was opened, whatever
// the current folder is by the time the file is committed or discarded.
TEST(AtomicFile, RelativePathSurvivesAChangeOfFolder) {
  const ScratchFolder first, second;
  const std::string back = std::filesystem::current_path();
  ASSERT_EQ(::chdir(first.path().c_str()), 0);
  AtomicFile kept, dropped;
  const bool opened = kept.open("out.txt") && dropped.open("dropped.txt");
  ASSERT_EQ(::chdir(second.path().c_str()), 0);
  const bool written = opened && kept.write("x", 1) && kept.commit();
  dropped.discard();
  ASSERT_EQ(::chdir(back.c_str()), 0);
  ASSERT_TRUE(written);
  EXPECT_EQ(read_bytes(first / "out.txt"), "x");
  EXPECT_EQ(entries_in(first.path()), 1u);
  EXPECT_EQ(entries_in(second.path()), 0u);
}

// A forked child that ends neither puts its parent's file in place nor
// removes it: the parent still commits it.
TEST(AtomicFile, ForkedChildLeavesTheFileToItsOpener) {
  const ScratchFolder scratch;
  AtomicFile file;
  ASSERT_TRUE(file.open(scratch / "data"));
  ASSERT_TRUE(file.write("parent", 6));
  EXPECT_EQ(run_in_child([&] { return file.commit() ? 1 : 0; }), 0);
  EXPECT_EQ(run_in_child([&] {
              file.discard();
              return 0;
            }),
            0);
  EXPECT_FALSE(std::filesystem::exists(scratch / "data"));
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(read_bytes(scratch / "data"), "parent");
}

}  // namespace
}  // namespace vesk
