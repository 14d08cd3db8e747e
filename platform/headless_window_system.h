// The window system of a process with no windows: nothing can be asked of a
// user. An alert goes to the standard error stream and the system log, a
// chooser answers as cancelled, and cursors are only kept on the stack. A
// dialog finds no parent window and no other window is shown (the answers of
// the base class).
#pragma once

#include "platform/window_system.h"

namespace platform {

class HeadlessWindowSystem : public WindowSystem {
 public:
  void show_alert(const std::string& title, const std::string& text) override;
  bool choose_folder(const std::string& title, std::string& folder) override;
};

}  // namespace platform
