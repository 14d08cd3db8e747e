/*
 * Drives the scripted and the headless window system through the calls a program would make, then
 * checks how window_system() picks between them. A script feeds answers to the folder chooser one
 * by one, while alerts and cursor changes are recorded as lines of text. The selection test
 * changes process-wide environment variables and the installed system, so its steps depend on
 * their order.
 */
#include "platform/window_system.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/headless_window_system.h"
#include "platform/scripted_window_system.h"
#include "platform/system_log.h"
#include "scratch_folder.h"

using platform::ScriptedWindowSystem;

namespace {

std::shared_ptr<const platform::CursorImage> some_cursor() {
  return std::make_shared<platform::CursorImage>();
}

}  // namespace

TEST(ScriptedWindowSystem, AnswersTheFolderChooserInOrder) {
  // The comment and the blank line use up no answer, so six calls meet five answers. "ok" and a
  // bare "folder" both count as a refusal. In the fourth answer the script holds a backslash and
  // an n, which become a newline, and the trailing carriage return is dropped.
  ScriptedWindowSystem ui({"# a comment", "", "folder /home/me/My Photos", "cancel", "ok",
                           "folder /tmp/odd\\nname\\\\x\r", "folder"},
                          "");
  struct Case {
    bool chosen;
    const char* folder;
  };
  const Case cases[] = {{true, "/home/me/My Photos"}, {false, "unchanged"}, {false, "unchanged"},
                        {true, "/tmp/odd\nname\\x"},  {false, "unchanged"},
                        {false, "unchanged"}};  // the last: the script is used up
  for (const Case& c : cases) {
    // Preset so that a refusal which still wrote to the output would show.
    std::string folder = "unchanged";
    EXPECT_EQ(ui.choose_folder("Pick", folder), c.chosen);
    EXPECT_EQ(folder, c.folder);
  }
  EXPECT_EQ(ui.shown()[0], "choose-folder\tPick\tfolder\t/home/me/My Photos");
  EXPECT_EQ(ui.shown()[1], "choose-folder\tPick\tcancel");
  // The record escapes the path again, which keeps each entry on one line with tabs only between
  // fields.
  EXPECT_EQ(ui.shown()[3], "choose-folder\tPick\tfolder\t/tmp/odd\\nname\\\\x");
}

TEST(ScriptedWindowSystem, RecordsWhatWasShownIntoItsFile) {
  ScratchFolder scratch;
  const std::string record = scratch / "shown.txt";
  ScriptedWindowSystem ui({}, record);
  ui.show_alert("Korvu", "50% done\tnow\nsee");
  ui.push_cursor(some_cursor());
  ui.push_cursor(some_cursor());
  ui.pop_cursor();
  ui.pop_cursor();
  ui.pop_cursor();  // on an empty stack: nothing to give back
  EXPECT_EQ(ui.cursors().depth(), 0u);
  // The number is the depth after the call, so the pop on an empty stack is still recorded, with
  // 0. The file is read while ui is alive, so the lines must be written out by then.
  EXPECT_EQ(read_bytes(record),
            "alert\tKorvu\t50% done\\tnow\\nsee\n"
            "cursor-push\t1\ncursor-push\t2\ncursor-pop\t1\ncursor-pop\t0\ncursor-pop\t0\n");
}

TEST(ScriptedWindowSystem, UnreadableScriptCancelsEverything) {
  auto ui = ScriptedWindowSystem::from_file("/nonexistent/script", "");
  std::string folder = "unchanged";
  EXPECT_FALSE(ui->choose_folder("Pick", folder));
  EXPECT_EQ(folder, "unchanged");
}

TEST(HeadlessWindowSystem, AlertGoesToStandardErrorAndTheLog) {
  std::vector<std::string> logged;
  platform::set_system_log_observer([&](const std::string& text) { logged.push_back(text); });
  platform::HeadlessWindowSystem ui;
  testing::internal::CaptureStderr();
  ui.show_alert("Korvu", "100% %s");
  const std::string err = testing::internal::GetCapturedStderr();
  // The observer refers to the local vector, so it is removed before an ASSERT can leave the test.
  platform::set_system_log_observer(nullptr);
  EXPECT_EQ(err, "Korvu: 100% %s\n");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "Korvu: 100% %s");
  std::string folder = "unchanged";
  EXPECT_FALSE(ui.choose_folder("Pick", folder));
  EXPECT_EQ(folder, "unchanged");
}

TEST(WindowSystemSelection, FollowsTheScriptVariable) {
  ScratchFolder scratch;
  write_bytes(scratch / "one", "folder /one\n");
  // The second line stays unread, so the later refusal cannot come from a used-up script.
  write_bytes(scratch / "two", "folder /two\nfolder /two-again\n");
  ::unsetenv("KORVU_UI_RECORD");

  ::unsetenv("KORVU_UI_SCRIPT");
  EXPECT_NE(dynamic_cast<platform::HeadlessWindowSystem*>(&platform::window_system()), nullptr);

  ::setenv("KORVU_UI_SCRIPT", (scratch / "one").c_str(), 1);
  std::string folder;
  EXPECT_TRUE(platform::window_system().choose_folder("t", folder));
  EXPECT_EQ(folder, "/one");
  EXPECT_FALSE(platform::window_system().choose_folder("t", folder));  // used up, not re-read

  ::setenv("KORVU_UI_SCRIPT", (scratch / "two").c_str(), 1);
  EXPECT_TRUE(platform::window_system().choose_folder("t", folder));
  EXPECT_EQ(folder, "/two");

  ::setenv("KORVU_UI_SCRIPT", "", 1);
  EXPECT_FALSE(platform::window_system().choose_folder("t", folder));
  EXPECT_EQ(folder, "/two");

  // An installed system wins over the environment until it is removed.
  ::setenv("KORVU_UI_SCRIPT", (scratch / "one").c_str(), 1);
  auto installed = std::make_unique<ScriptedWindowSystem>(std::vector<std::string>{"cancel"}, "");
  // Taken before the move, which hands ownership over and leaves installed empty.
  auto* raw = installed.get();
  platform::set_window_system(std::move(installed));
  EXPECT_EQ(&platform::window_system(), raw);
  platform::set_window_system(nullptr);
  // The variable held other values since "one" was used up, so that script starts again from its
  // first line.
  EXPECT_TRUE(platform::window_system().choose_folder("t", folder));
  EXPECT_EQ(folder, "/one");
  ::unsetenv("KORVU_UI_SCRIPT");
}
