#include "platform/system_log.h"

#include <gtest/gtest.h>

TEST(SystemLog, TextWithFormatDirectivesIsLoggedUnchanged) {
  std::vector<std::string> logged;
  platform::set_system_log_observer([&](const std::string& text) { logged.push_back(text); });
  // Taken as a format, %n would write through a garbage pointer.
  const std::string text = "100% done %s%s%n%x";
  platform::write_system_log(text);
  platform::set_system_log_observer(nullptr);
  platform::write_system_log("not observed");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], text);
}
