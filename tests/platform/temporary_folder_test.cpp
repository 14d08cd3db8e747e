/*
 * Checks the private temporary folder and the exclusive creation of private files against the real
 * file system. Repeated calls return the same folder while it exists with mode 0700, and a folder
 * that was removed or opened up leads to a new one. Both folder tests act on that shared folder,
 * so each begins by asking for the current one.
 */
#include "platform/temporary_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "scratch_folder.h"

TEST(PrivateTemporaryFolder, IsOursAloneAndMadeAgainWhenGone) {
  const std::string folder = platform::private_temporary_folder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_EQ(file_mode(folder), 0700u);
  EXPECT_EQ(platform::private_temporary_folder(), folder);

  ASSERT_EQ(::rmdir(folder.c_str()), 0);
  const std::string again = platform::private_temporary_folder();
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(file_mode(again), 0700u);
}

TEST(PrivateTemporaryFolder, AFolderOpenedUpIsReplaced) {
  const std::string folder = platform::private_temporary_folder();
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  // The opened folder still exists, so the replacement needs another name, and the old one is
  // removed by hand below.
  const std::string replacement = platform::private_temporary_folder();
  EXPECT_NE(replacement, folder);
  EXPECT_EQ(file_mode(replacement), 0700u);
  ::rmdir(folder.c_str());
}

TEST(PrivateFile, RefusesAnyExistingEntryAndNeverFollowsALink) {
  ScratchFolder scratch;
  const std::string fresh = scratch / "fresh";
  const int fd = platform::create_private_file(fresh);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(file_mode(fresh), 0600u);
  EXPECT_EQ(platform::create_private_file(fresh), -1);

  const std::string victim = scratch / "victim";
  write_bytes(victim, "keep");
  const std::string planted = scratch / "planted";
  ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
  EXPECT_EQ(platform::create_private_file(planted), -1);
  const std::string dangling = scratch / "dangling";
  // Creation through this link would make "nowhere", so its absence shows the link was not
  // followed.
  ASSERT_EQ(::symlink((scratch / "nowhere").c_str(), dangling.c_str()), 0);
  EXPECT_EQ(platform::create_private_file(dangling), -1);
  EXPECT_FALSE(std::filesystem::exists(scratch / "nowhere"));
  EXPECT_EQ(read_bytes(victim), "keep");
}
