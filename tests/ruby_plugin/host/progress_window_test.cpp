/*
 * Checks a progress window that stays open while the caller works. A call updates the window's
 * model and then lets the window system run a pass, so Cancel can arrive in the middle of the
 * work; the call then answers false and the window is gone. That answer is the caller's sign to
 * stop, and further calls are harmless but keep answering false until show opens a new window.
 */
#include <cmath>

#include "dialog_test_support.h"
#include "host/progress_window.h"

namespace {

int shown_percent(const ProgressDialog& dialog) {
  // data() is null once the window is gone, so this may only be called while it is open.
  return dialog.data()->window()->model().integer("percent");
}

std::string shown_text(const ProgressDialog& dialog) {
  return dialog.data()->window()->model().text("text");
}

}  // namespace

TEST_F(DialogTest, ProgressShowsRoundedPercentages) {
  ProgressDialog progress;
  EXPECT_TRUE(progress.show());
  // Halves round up and there is no cap at 100: 1e30 stops at the largest 32-bit int, and a NaN
  // shows as 0.
  const std::pair<float, int> cases[] = {{99.4f, 99}, {99.5f, 100},        {49.5f, 50}, {0.0f, 0},
                                         {-0.4f, 0},  {1e30f, 2147483647}, {NAN, 0}};
  for (const auto& c : cases) {
    EXPECT_TRUE(progress.set_percent(c.first));
    EXPECT_EQ(shown_percent(progress), c.second) << c.first;
  }
  EXPECT_TRUE(progress.set_text("Yüzey hesaplanıyor"));
  EXPECT_EQ(shown_text(progress), "Yüzey hesaplanıyor");
  EXPECT_TRUE(progress.clear_screen());
  EXPECT_EQ(shown_text(progress), "");
  EXPECT_EQ(shown_percent(progress), 0);
}

TEST_F(DialogTest, ProgressAfterCancelAnswersFalseAndShowsNothing) {
  // The script lets three passes go by, so Cancel falls in the fourth, which belongs to the second
  // set_percent.
  use_script({"pass 3", "cancel"});
  ProgressDialog progress;
  EXPECT_TRUE(progress.show());            // passes 1 and 2 (launch, then idle)
  EXPECT_TRUE(progress.set_percent(10));   // pass 3
  EXPECT_FALSE(progress.set_percent(20));  // Cancel pressed during this pass
  EXPECT_EQ(progress.data(), nullptr);
  EXPECT_FALSE(progress.set_percent(30));
  EXPECT_FALSE(progress.set_text("more"));
  EXPECT_FALSE(progress.idle());
  EXPECT_FALSE(progress.close());
  EXPECT_EQ(shown("session").size(), 1u);
  ASSERT_EQ(shown("session-end").size(), 1u);
  // 20 is in the model although that call answered false: the value is set before the pass that
  // sees Cancel.
  EXPECT_EQ(shown("session-end")[0], "session-end\tProgressWindow\ttext=\tpercent=20");
  // Calls after a cancel stay quiet, unlike calls on a window that could not open.
  EXPECT_TRUE(log_.empty());
}

TEST_F(DialogTest, ProgressShownTwiceKeepsOneWindowAndResetsIt) {
  ProgressDialog progress;
  EXPECT_TRUE(progress.show());
  const ProgressController* first = progress.data();
  progress.set_text("half");
  progress.set_percent(50);
  EXPECT_TRUE(progress.show());
  // The same controller means that show reused the window and only reset its text and percentage.
  EXPECT_EQ(progress.data(), first);
  EXPECT_EQ(shown_text(progress), "");
  EXPECT_EQ(shown_percent(progress), 0);
  EXPECT_EQ(shown("session").size(), 1u);
  // close answers false even when it closes an open window.
  EXPECT_FALSE(progress.close());
  EXPECT_EQ(shown("session-end").size(), 1u);
  EXPECT_TRUE(progress.show());  // a new window after a close
  EXPECT_EQ(shown("session").size(), 2u);
}

TEST_F(DialogTest, ProgressCancelledInItsFirstPassIsClosed) {
  use_script({"cancel"});
  ProgressDialog progress;
  EXPECT_FALSE(progress.show());
  EXPECT_EQ(progress.data(), nullptr);
  EXPECT_FALSE(progress.set_percent(5));
}

TEST_F(DialogTest, ProgressWithoutWindowLogsEachCall) {
  for (bool headless : {false, true}) {
    log_.clear();
    if (headless) {
      use_headless();
    } else {
      remove_nib("ProgressWindow");
    }
    ProgressDialog progress;
    EXPECT_FALSE(progress.show());
    EXPECT_FALSE(progress.set_text("x"));
    EXPECT_FALSE(progress.set_percent(5));
    EXPECT_FALSE(progress.close());
    // The number tells the calls apart: 1 is show, 2 close, 3 set_text and 4 set_percent.
    EXPECT_EQ(log_, (std::vector<std::string>{
                        "Can not find dialog window 1", "Can not find dialog window 3",
                        "Can not find dialog window 4", "Can not find dialog window 2"}));
  }
  ProgressDialog never_shown;
  EXPECT_FALSE(never_shown.set_percent(5));
  EXPECT_FALSE(never_shown.clear_screen());
  EXPECT_FALSE(never_shown.close());
}
