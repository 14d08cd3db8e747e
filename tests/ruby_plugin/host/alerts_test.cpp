#include "host/alerts.h"

#include "dialog_test_support.h"

namespace {

// A scripted window system records what was shown.
using Alerts = DialogTest;

}  // namespace

TEST_F(Alerts, AlertsShowTheirTextUnchanged) {
  ErrorMessage("Curve network", "50% of %s failed %n");
  message_box("plain");
  const std::vector<std::string> expected = {"alert\tCurve network\t50% of %s failed %n",
                                             "alert\tKorvu\tplain"};
  EXPECT_EQ(ui_->shown(), expected);
}
