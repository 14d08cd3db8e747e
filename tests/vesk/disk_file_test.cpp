/*
 * Checks how paths are split, how files are described and identified, and how they are copied,
 * against real files in a scratch folder made anew for each test that needs one. Expected results
 * come from system calls and shell tools such as stat, cp and cmp, so the code under test is not
 * its own judge. The copy tests look at both sides: what a successful copy leaves at the
 * destination, and that a refused one changes neither file. The last test sends a file's content
 * through a binary buffer instead.
 */
#include "vesk/disk_file.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scratch_folder.h"
#include "vesk/binary_buffers.h"
#include "vesk/file_streams.h"
#include "vesk/rnd.h"

namespace vesk {
namespace {

// Gives 0 only if the shell command ran and succeeded. Callers put paths in single quotes, so a
// scratch path must not contain one.
int run(const std::string& command) { return std::system(command.c_str()); }

TEST(FileName, SplitsFolderBaseAndExtension) {
  // The folder keeps its final separator, slash or backslash, and the extension keeps its dot, so
  // the three parts joined give back the path. A name such as .profile is all extension.
  struct Case {
    const char* path;
    const char* folder;
    const char* base;
    const char* extension;
  } cases[] = {
      {"/data/x/photo.jpg", "/data/x/", "photo", ".jpg"},
      {"photo", "", "photo", ""},
      {".profile", "", "", ".profile"},
      {"C:\\dir\\a.b.c", "C:\\dir\\", "a.b", ".c"},
      {"/a.b/c", "/", "a", ".b/c"},  // the dot is looked for first, over the whole path
      {"/data/x/", "/data/x/", "", ""},
      {"dir/archive.tar.gz", "dir/", "archive.tar", ".gz"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    FileName name(c.path);
    EXPECT_EQ(name.folder, c.folder) << c.path;
    EXPECT_EQ(name.base_name, c.base) << c.path;
    EXPECT_EQ(name.extension, c.extension) << c.path;
    EXPECT_EQ(name.path(), c.path);
  }
}

TEST(DiskFile, DescribesRegularFilesOnly) {
  const ScratchFolder scratch;
  const std::string& dir = scratch.path();
  ASSERT_FALSE(dir.empty());
  write_bytes(dir + "/data.bin", "12345");
  // A plain open of a pipe without a writer would block, so describing it must not depend on one.
  ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);

  DiskFile file(dir + "/data.bin");
  EXPECT_EQ(file.status, FILE_REGULAR);
  EXPECT_EQ(file.size, 5u);
  EXPECT_TRUE(file.identity.is_valid());
  EXPECT_GT(file.time, 0);

  struct Case {
    std::string path;
    uint8_t status;
  } others[] = {{dir, FILE_FOLDER}, {dir + "/pipe", FILE_OTHER}, {dir + "/missing.txt", FILE_UNREADABLE}};
  for (const auto& c : others) {
    DiskFile f(c.path);
    EXPECT_EQ(f.status, c.status) << c.path;
    // Only a regular file gets an identity, size and time. Even an existing folder reports zero
    // for the last two, and an unset identity has a device of all one bits.
    EXPECT_FALSE(f.identity.is_valid());
    EXPECT_EQ(f.identity.device, ~uint64_t(0));
    EXPECT_EQ(f.size, 0u);
    EXPECT_EQ(f.time, 0);
  }
  // The name parts come from the path text alone, so they are filled in for a file that does not
  // exist.
  DiskFile missing(dir + "/missing.txt");
  EXPECT_EQ(missing.base_name, "missing");
  EXPECT_EQ(missing.extension, ".txt");
}

// Identity follows the inode, not the content: a hard link is a second name for the same inode,
// while a copy with equal bytes has an inode of its own.
TEST(DiskFile, HardLinkSharesIdentityCopiesDoNot) {
  const ScratchFolder scratch;
  const std::string& dir = scratch.path();
  write_bytes(dir + "/a.txt", "content");
  ASSERT_EQ(::link((dir + "/a.txt").c_str(), (dir + "/link.txt").c_str()), 0);
  ASSERT_EQ(run("cp '" + dir + "/a.txt' '" + dir + "/cp.txt'"), 0);
  ASSERT_TRUE(DiskFile::copy(dir + "/a.txt", dir + "/copy.txt"));

  const DiskFile a(dir + "/a.txt");
  EXPECT_EQ(DiskFile(dir + "/link.txt").identity, a.identity);
  EXPECT_TRUE(is_same_file(dir + "/a.txt", dir + "/link.txt"));
  for (const char* other : {"/cp.txt", "/copy.txt"}) {
    EXPECT_NE(DiskFile(dir + other).identity, a.identity) << other;
    EXPECT_FALSE(is_same_file(dir + "/a.txt", dir + other)) << other;
  }
  EXPECT_FALSE(is_same_file(dir + "/a.txt", dir + "/missing"));
}

TEST(DiskFile, IdentityKeepsTheWholeDeviceAndInode) {
  // Devices and inodes that differ only above 16 or 48 bits stay distinct.
  FileIdentity a, b, c;
  // The devices of a and b differ only in bit 16, and the inodes of a and c only in bit 48. Fields
  // of 16 and 48 bits would make them equal.
  EXPECT_TRUE(file_id_for_64_bit_system(a, 0x10001, 5));
  file_id_for_64_bit_system(b, 0x00001, 5);
  file_id_for_64_bit_system(c, 0x10001, 5 + (uint64_t(1) << 48));
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  // Device 0 with inode 0 is reported as no identity.
  FileIdentity zero;
  EXPECT_FALSE(file_id_for_64_bit_system(zero, 0, 0));
  uint64_t id = 0;
  EXPECT_TRUE(file_id_for_32_bit_system(id, 1, 2));
  // The 32-bit form packs the device into the upper half and the inode into the lower: 1 and 2
  // give 0x100000002.
  EXPECT_EQ(id, 0x100000002u);
}

TEST(DiskFile, CopiesThreeMegabytesExactly) {
  const ScratchFolder scratch;
  const std::string& dir = scratch.path();
  // The extra 17 bytes leave a partial block at the end, which a copy working in whole blocks
  // would lose. The fixed seed repeats the same bytes on each run.
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  Rnd rnd(7);
  for (auto& b : bytes) b = char(rnd.Kiss() & 0xFF);
  write_bytes(dir + "/big.bin", bytes);
  write_bytes(dir + "/out.bin", "previous content");
  ::chmod((dir + "/out.bin").c_str(), 0640);
  ASSERT_TRUE(DiskFile::copy(dir + "/big.bin", dir + "/out.bin"));
  // cmp compares the files independently of the code under test.
  EXPECT_EQ(run("cmp -s '" + dir + "/big.bin' '" + dir + "/out.bin'"), 0);
  struct stat st;
  ASSERT_EQ(::stat((dir + "/out.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // a replaced file keeps its permissions
}

TEST(DiskFile, CopyRefusalsLeaveFilesAlone) {
  const ScratchFolder scratch;
  const std::string& dir = scratch.path();
  write_bytes(dir + "/a.txt", "keep me");
  ASSERT_EQ(::link((dir + "/a.txt").c_str(), (dir + "/link.txt").c_str()), 0);
  ::mkdir((dir + "/folder").c_str(), 0755);
  ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);
  write_bytes(dir + "/dest.txt", "old");

  EXPECT_FALSE(DiskFile::copy(dir + "/a.txt", dir + "/a.txt"));
  // The paths differ but the inode is the same, so comparing names would not be enough: opening
  // the destination for writing would empty the source.
  EXPECT_FALSE(DiskFile::copy(dir + "/a.txt", dir + "/link.txt"));
  EXPECT_EQ(read_bytes(dir + "/a.txt"), "keep me");
  EXPECT_FALSE(DiskFile::copy(dir + "/missing", dir + "/dest.txt"));
  EXPECT_FALSE(DiskFile::copy(dir + "/folder", dir + "/dest.txt"));
  EXPECT_FALSE(DiskFile::copy(dir + "/pipe", dir + "/dest.txt"));  // would block forever
  EXPECT_FALSE(DiskFile::copy(dir + "/a.txt", dir + "/no/such/folder/x"));
  EXPECT_FALSE(DiskFile::copy(dir + "/a.txt", dir + "/folder"));
  // One check covers the failed copies onto dest.txt above: a missing or unsuitable source must be
  // noticed before the destination is touched.
  EXPECT_EQ(read_bytes(dir + "/dest.txt"), "old");

  // An empty source is a valid copy and leaves an empty destination. It is also the sixth entry
  // that the count below expects, after a.txt, link.txt, folder, pipe and dest.txt.
  write_bytes(dir + "/empty", "");
  EXPECT_TRUE(DiskFile::copy(dir + "/empty", dir + "/dest.txt"));
  EXPECT_EQ(DiskFile(dir + "/dest.txt").status, FILE_REGULAR);
  EXPECT_EQ(DiskFile(dir + "/dest.txt").size, 0u);
  // No temporary file is left behind by any of the above.
  EXPECT_EQ(run("test $(ls -A '" + dir + "' | wc -l) -eq 6"), 0);
}

// The destination's kind decides: a pipe stays a pipe (the copy is refused),
// a link is replaced by a file with the usual permissions, whatever its
// target's are.
TEST(DiskFile, CopyOntoSpecialFilesAndLinks) {
  const ScratchFolder scratch;
  const std::string& dir = scratch.path();
  write_bytes(dir + "/source", "private");
  ASSERT_EQ(::chmod((dir + "/source").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);
  EXPECT_FALSE(DiskFile::copy(dir + "/source", dir + "/pipe"));
  struct stat st;
  // lstat looks at the entry itself, so a replaced pipe would show.
  ASSERT_EQ(::lstat((dir + "/pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // The target's mode and content are unlike anything expected at the link, so writing through the
  // link or taking over its target's permissions would be visible.
  write_bytes(dir + "/setuid", "program");
  ASSERT_EQ(::chmod((dir + "/setuid").c_str(), 04777), 0);
  ASSERT_EQ(::symlink("setuid", (dir + "/link").c_str()), 0);
  // With this mask a new file's usual 0666 becomes 0600. The mask belongs to the whole process, so
  // it is put back before the assertion, which could leave the test early.
  const mode_t mask = ::umask(077);
  const bool copied = DiskFile::copy(dir + "/source", dir + "/link");
  ::umask(mask);
  ASSERT_TRUE(copied);
  EXPECT_EQ(file_mode(dir + "/link"), 0600u);
  EXPECT_EQ(file_mode(dir + "/setuid"), 04777u);
  EXPECT_EQ(read_bytes(dir + "/setuid"), "program");
}

TEST(DiskFile, StreamsContentBehindStagedBytes) {
  const ScratchFolder scratch;
  const std::string& dir = scratch.path();
  std::string content(5000, 'x');
  // The alphabet repeats every 26 bytes, which does not divide the 1024 of the buffer, so a lost
  // or swapped block changes the result.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = char('a' + i % 26);
  write_bytes(dir + "/part.bin", content);
  {
    FileOutputStream out(dir + "/all.bin", std::ios::binary);
    BinaryOstreamBuffer buffer;
    // At 1024 bytes the buffer cannot hold the 5000 of the file. The two staged bytes must
    // therefore go out first, or they would land behind the content.
    buffer.set_output_stream(&out, 1024);
    buffer.begin();
    buffer < uint16_t(0x1234);
    buffer < DiskFile(dir + "/part.bin");
    // A missing file adds no bytes and does not disturb the rest.
    buffer < DiskFile(dir + "/missing.bin");
    buffer.end(true);
    // The output file appears under its path only once it is closed, so this has to come before
    // the read below.
    out.close();
  }
  EXPECT_EQ(read_bytes(dir + "/all.bin"), std::string("\x34\x12") + content);
}

}  // namespace
}  // namespace vesk
