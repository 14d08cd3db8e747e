/*
 * Checks how temporary file names are made and how an image is copied into the private temporary
 * folder. Name parts and source paths come from the caller, so the tests pin down that neither can
 * steer a file out of that folder. They work on the real file system and remove the files they
 * create, because a leftover could disturb a later run.
 */
#include "host/temporary_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "scratch_folder.h"
#include "platform/system_log.h"

TEST(TempFileName, FreshPrivateFileInThePrivateFolder) {
  const std::string folder = get_temp_directory();
  ASSERT_FALSE(folder.empty());
  std::string first, second;
  ASSERT_TRUE(get_temp_file_name("tex", ".png", first));
  ASSERT_TRUE(get_temp_file_name("tex", ".png", second));
  EXPECT_NE(first, second);
  // The folder string already ends in its separator, so what follows it must be the prefix, a
  // number of at most ten digits without leading zeros, and the suffix.
  const std::regex pattern("tex(0|[1-9][0-9]{0,9})\\.png");
  for (const std::string& name : {first, second}) {
    ASSERT_EQ(name.compare(0, folder.size(), folder), 0) << name;
    EXPECT_TRUE(std::regex_match(name.substr(folder.size()), pattern)) << name;
    EXPECT_EQ(file_mode(name), 0600u);
    ::unlink(name.c_str());
  }
}

TEST(TempFileName, PartsThatCouldLeaveTheFolderAreRefused) {
  const std::string folder = get_temp_directory();
  for (const auto& parts : {std::pair<std::string, std::string>{"../../x", ""},
                            {"", "/../../etc/x"},
                            {"a/b", ".png"},
                            {std::string("a\0b", 3), ""}}) {
    // Starting from a non-empty value proves that a refusal clears the output.
    std::string out = "stale";
    EXPECT_FALSE(get_temp_file_name(parts.first, parts.second, out)) << parts.first << parts.second;
    EXPECT_EQ(out, "");
  }
  std::string out;
  ASSERT_TRUE(get_temp_file_name("", "", out));  // both empty: just a number
  EXPECT_TRUE(std::regex_match(out.substr(folder.size()), std::regex("[0-9]{1,10}")));
  ::unlink(out.c_str());
}

// Both slash and backslash separate components. Only the last one counts, so ".." in the middle is
// harmless, while a final "." or ".." gives an empty name.
TEST(TemporaryCopyName, LastComponentOnly) {
  const struct {
    const char* source;
    const char* name;
  } cases[] = {
      {"/Users/a/photos/img.jpg", "img.jpg"},
      {"img.jpg", "img.jpg"},
      {"C:\\work\\img.JPG", "img.JPG"},
      {"/a/b.c/img", "img"},
      {"/a/../photo", "photo"},
      {"/a/..", ""},
      {"..", ""},
      {"/a/.", ""},
      {"/a/", ""},
      {"", ""},
      {".hidden", ".hidden"},
  };
  for (const auto& c : cases) EXPECT_EQ(temporary_copy_name(c.source), c.name) << c.source;
}

TEST(CopyImageToTemporaryFolder, CopiesInsideTheFolderAndLogsTheDestination) {
  ScratchFolder scratch;
  std::filesystem::create_directories(scratch / "sub");
  write_bytes(scratch / "photo", "pixels");
  std::vector<std::string> logged;
  platform::set_system_log_observer([&](const std::string& text) { logged.push_back(text); });
  std::string out;
  const bool copied = copy_image_to_temporary_folder(scratch / "sub/../photo", out);
  // The observer captures a local vector by reference, so it is removed before an assertion can
  // leave the test early.
  platform::set_system_log_observer(nullptr);
  ASSERT_TRUE(copied);
  EXPECT_EQ(out, get_temp_directory() + "photo");
  EXPECT_EQ(read_bytes(out), "pixels");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], out);
  ::unlink(out.c_str());
}

TEST(CopyImageToTemporaryFolder, APlantedLinkIsNotFollowed) {
  ScratchFolder scratch;
  write_bytes(scratch / "victim", "untouched");
  write_bytes(scratch / "img.jpg", "new image");
  const std::string planted = get_temp_directory() + "img.jpg";
  // symlink fails if the name is already taken, so an img.jpg left in the folder would stop the
  // test here.
  ASSERT_EQ(::symlink((scratch / "victim").c_str(), planted.c_str()), 0);
  std::string out;
  EXPECT_TRUE(copy_image_to_temporary_folder(scratch / "img.jpg", out));
  EXPECT_EQ(out, planted);
  EXPECT_EQ(read_bytes(scratch / "victim"), "untouched");
  EXPECT_FALSE(std::filesystem::is_symlink(planted));
  EXPECT_EQ(read_bytes(planted), "new image");
  ::unlink(planted.c_str());
}

// A copy that fails still reports where the file would have gone, while a source without a usable
// name reports an empty path.
TEST(CopyImageToTemporaryFolder, FailuresKeepTheDestinationPath) {
  std::string out;
  EXPECT_FALSE(copy_image_to_temporary_folder("/nonexistent/dir/img.jpg", out));
  EXPECT_EQ(out, get_temp_directory() + "img.jpg");
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(copy_image_to_temporary_folder("/a/..", out));
  EXPECT_EQ(out, "");
}
