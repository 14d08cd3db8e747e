// The window system the host services talk to: alerts, choosers and the
// cursor stack. This OS has no host application window, so two
// implementations stand behind it: a headless one (the default) and a
// scripted one that answers from a file and records what was shown (tests).
//
// The process-wide instance follows the environment: while KORVU_UI_SCRIPT
// names a script file it is the scripted one (recording into the file named by
// KORVU_UI_RECORD, when set); otherwise it is the headless one.
#pragma once

#include <memory>
#include <string>

#include "platform/cursor_stack.h"

namespace platform {

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // Shows a modal alert with title, text (as it is, no format) and one "OK"
  // button; returns once it has been dismissed.
  virtual void show_alert(const std::string& title, const std::string& text) = 0;

  // Runs a modal chooser for one folder under title. True with folder set to
  // the chosen path on OK with a choice; false, folder untouched, otherwise.
  virtual bool choose_folder(const std::string& title, std::string& folder) = 0;

  // Shows cursor until the matching pop_cursor.
  virtual void push_cursor(std::shared_ptr<const CursorImage> cursor) {
    cursors_.push(std::move(cursor));
  }
  // Gives back the cursor shown before the last push (nothing when none).
  virtual void pop_cursor() { cursors_.pop(); }

  const CursorStack& cursors() const { return cursors_; }

 protected:
  CursorStack cursors_;
};

// The process-wide window system (see above).
WindowSystem& window_system();

// Installs system as the process-wide one, whatever the environment says
// (unit tests); nullptr goes back to the environment's choice.
void set_window_system(std::unique_ptr<WindowSystem> system);

}  // namespace platform
