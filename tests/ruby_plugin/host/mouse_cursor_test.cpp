/*
 * Checks that the wait cursor is on the stack at most once, that undoing it leaves other cursors
 * in place, and that its image is looked up under the plug-in folder. MouseCursor is used without
 * an object, so what it keeps can outlive a test; the fixture therefore gives each test a new
 * scripted window system and undoes the cursor afterwards. The loaders count their calls in
 * g_loads, which a test must zero before it relies on the count.
 */
#include "host/mouse_cursor.h"

#include <gtest/gtest.h>

#include "host/plugin_folder.h"
#include "platform/scripted_window_system.h"

namespace {

int g_loads = 0;
std::string g_loaded_path;

bool loader_that_succeeds(const std::string& path, platform::CursorImage& image) {
  ++g_loads;
  g_loaded_path = path;
  image.width = image.height = 32;
  image.rgba.assign(32 * 32 * 4, 0);
  return true;
}

bool loader_that_fails(const std::string&, platform::CursorImage&) {
  ++g_loads;
  return false;
}

// Each test talks to a scripted window system of its own.
class HostWindows : public testing::Test {
 protected:
  void use_script(std::vector<std::string> lines) {
    auto ui = std::make_unique<platform::ScriptedWindowSystem>(lines, "");
    ui_ = ui.get();
    platform::set_window_system(std::move(ui));
  }
  void SetUp() override { use_script({}); }
  void TearDown() override {
    // The pop has to come while the window system that got the push is still installed, or the
    // pushed cursor would carry over into the next test.
    MouseCursor::setCursor(0);
    MouseCursor::set_image_loader(nullptr);
    platform::set_window_system(nullptr);
  }

  platform::ScriptedWindowSystem* ui_ = nullptr;
};

}  // namespace

TEST_F(HostWindows, WaitCursorIsNeverStackedTwice) {
  MouseCursor::set_image_loader(loader_that_succeeds);
  g_loads = 0;
  EXPECT_EQ(MouseCursor::setCursor(0), 0);  // nothing pushed yet: nothing to undo
  EXPECT_TRUE(ui_->shown().empty());
  EXPECT_EQ(MouseCursor::setCursor(1), 0);
  // A second nonzero value takes the old cursor off before pushing again, so the depth stays at 1
  // and the record reads push, pop, push.
  EXPECT_EQ(MouseCursor::setCursor(7), 0);
  EXPECT_EQ(ui_->cursors().depth(), 1u);
  ASSERT_NE(ui_->cursors().top(), nullptr);
  // The loader sets no hot spot; 16 is half of the 32-pixel image, its centre.
  EXPECT_EQ(ui_->cursors().top()->hot_spot_x, 16);
  EXPECT_EQ(ui_->cursors().top()->hot_spot_y, 16);
  EXPECT_EQ(g_loads, 1);  // made once, then kept
  EXPECT_EQ(MouseCursor::setCursor(0), 0);
  EXPECT_EQ(ui_->cursors().depth(), 0u);
  EXPECT_EQ(MouseCursor::pushed_count(), 0u);
  const std::vector<std::string> expected = {"cursor-push\t1", "cursor-pop\t0", "cursor-push\t1",
                                             "cursor-pop\t0"};
  EXPECT_EQ(ui_->shown(), expected);
}

TEST_F(HostWindows, WaitCursorLeavesOtherCursorsAlone) {
  MouseCursor::set_image_loader(loader_that_succeeds);
  ui_->push_cursor(std::make_shared<platform::CursorImage>());  // someone else's
  MouseCursor::setCursor(1);
  MouseCursor::setCursor(1);
  EXPECT_EQ(ui_->cursors().depth(), 2u);
  MouseCursor::setCursor(0);
  // The second call finds no cursor of its own left and must not pop the foreign one.
  MouseCursor::setCursor(0);
  EXPECT_EQ(ui_->cursors().depth(), 1u);
}

TEST_F(HostWindows, AnImageThatDoesNotLoadPushesNothingAndIsTriedAgain) {
  set_plugin_foldername("/Applications/Host/Plugins");
  MouseCursor::set_image_loader(loader_that_fails);
  g_loads = 0;
  MouseCursor::setCursor(1);
  MouseCursor::setCursor(1);
  // A failed load is not remembered, so both calls reach the loader.
  EXPECT_EQ(g_loads, 2);
  EXPECT_EQ(ui_->cursors().depth(), 0u);
  EXPECT_EQ(MouseCursor::pushed_count(), 0u);
  MouseCursor::set_image_loader(loader_that_succeeds);
  MouseCursor::setCursor(1);
  EXPECT_EQ(g_loaded_path, "/Applications/Host/Plugins/korvu/wait_cursor.png");
  EXPECT_EQ(ui_->cursors().depth(), 1u);
}

TEST_F(HostWindows, CursorPathsBuildOnThePluginFolder) {
  set_plugin_foldername("");
  EXPECT_EQ(get_cursor_path("wait_cursor.png"), "/korvu/wait_cursor.png");
  set_plugin_foldername("/Applications/Host/Plugins");
  EXPECT_EQ(get_cursor_path("wait_cursor.png"), "/Applications/Host/Plugins/korvu/wait_cursor.png");
  std::string folder;
  get_plugin_foldername(folder);
  EXPECT_EQ(folder, "/Applications/Host/Plugins");
}
