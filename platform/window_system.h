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
#include "platform/dialog_model.h"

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

  // Dialog windows. The answers given here are those of a system without
  // windows: no parent for a dialog, no window shown.

  // Whether an application window is there for a dialog to attach to.
  virtual bool has_parent_window() { return false; }

  // Shows dialog as a child of the front window and runs its modal loop until
  // one of its actions stops it (DialogModel::stop_modal); returns that code.
  virtual int run_modal(DialogModel& dialog) {
    dialog.stop_modal(0);
    return 0;
  }

  // A modal session: the window takes input only during run_modal_session,
  // one pass over the user's pending actions, and returns at once. begin is
  // false when no window could be shown (then no pass or end follows).
  virtual bool begin_modal_session(DialogModel&) { return false; }
  virtual void run_modal_session(DialogModel&) {}
  virtual void end_modal_session(DialogModel&) {}

  // Shows a borderless window over every other and runs it modally until its
  // content closes it. False when no window could be shown.
  virtual bool run_modal_window(ModalWindowContent&) { return false; }

 protected:
  CursorStack cursors_;
};

// The process-wide window system (see above).
WindowSystem& window_system();

// Installs system as the process-wide one, whatever the environment says
// (unit tests); nullptr goes back to the environment's choice.
void set_window_system(std::unique_ptr<WindowSystem> system);

}  // namespace platform
