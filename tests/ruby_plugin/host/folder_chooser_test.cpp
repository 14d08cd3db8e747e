#include "host/folder_chooser.h"

#include "dialog_test_support.h"

namespace {

// A scripted window system records what was shown.
using FolderChooser = DialogTest;

}  // namespace

TEST_F(FolderChooser, FolderChooserGivesTheChoiceOrNothing) {
  use_script({"folder /home/me/Türkçe klasör", "cancel", "ok"});
  std::string out = "unchanged";
  EXPECT_TRUE(browse_for_folder("Choose", out));
  EXPECT_EQ(out, "/home/me/Türkçe klasör");
  out = "unchanged";
  EXPECT_FALSE(browse_for_folder("Choose", out));
  EXPECT_FALSE(browse_for_folder("Choose", out));
  EXPECT_FALSE(browse_for_folder("Choose", out));  // script used up
  EXPECT_EQ(out, "unchanged");
}
