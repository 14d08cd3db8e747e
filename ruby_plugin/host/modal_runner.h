// What every modal dialog shares: the parent window it attaches to, the
// window loaded from its resource file, and the modal run itself. A dialog
// supplies its controls (its outlets and buttons), how they are filled from
// the data it edits and how they are read back after OK.
#pragma once

#include <string>

#include "platform/dialog_model.h"

// Whether the application has a window a dialog can attach to.
bool find_active_window();

class DialogWindowController {
 public:
  explicit DialogWindowController(std::string nib_name) : nib_name_(std::move(nib_name)) {}
  virtual ~DialogWindowController() = default;

  // The modal run: -1 (one line in the system log, nothing shown) when there
  // is no parent window or the dialog's resource file is missing; otherwise
  // the code of the button that ended it, 1 for OK or Save, 0 for Cancel.
  // Only OK reads the controls back.
  int run_modal_dialog();

 protected:
  // Adds the dialog's controls and buttons to window.
  virtual void build(platform::DialogModel& window) = 0;
  // Fills the controls from the data being edited.
  virtual void fill(platform::DialogModel& window) = 0;
  // Reads the controls back into the data (after OK only).
  virtual void read_back(platform::DialogModel& window) = 0;

 private:
  std::string nib_name_;
};

// The buttons of a dialog: each stops the modal loop with its code.
void add_stop_button(platform::DialogModel& window, const std::string& name, int code);
