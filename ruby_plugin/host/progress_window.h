// A progress window for a long computation on the host's thread: a line of
// text, a percentage and a Cancel button. The window runs in a modal session
// that takes the user's input only during the computation's calls, each of
// which ends with one pass of it and answers whether the window is still
// open: false tells the computation that the user cancelled.
#pragma once

#include <memory>
#include <string>

#include "platform/dialog_model.h"

class ProgressController;

// The handle the computation holds.
class ProgressDialog {
 public:
  ProgressDialog();
  ~ProgressDialog();
  ProgressDialog(const ProgressDialog&) = delete;
  ProgressDialog& operator=(const ProgressDialog&) = delete;

  // Opens the window, or empties its text and percentage when it is open.
  bool show();
  // One pass of the window's session.
  bool idle() const;
  bool set_text(const std::string& text);  // UTF-8
  // Shows percent rounded half up to an integer (49.5 shows 50).
  bool set_percent(float percent);
  // Empty text and 0 percent.
  bool clear_screen();
  // Closes the window as Cancel does (then false).
  bool close();

  // The controller of the open window; none when no window was opened or it
  // was closed. A controller whose window failed to open is kept (its calls
  // log that the window is missing) but never reports the window open.
  ProgressController* data() const { return data_.get(); }

 private:
  friend class ProgressWindow;
  // Cancel: forgets the controller. It is kept alive until the next show or
  // the end of the handle, since Cancel runs inside one of its passes.
  void forget_controller();

  std::unique_ptr<ProgressController> data_;
  std::unique_ptr<ProgressController> closed_;
};

// The window: the field text, the integer control percent and the dialog
// that opened it.
class ProgressWindow {
 public:
  ProgressWindow();
  void set_text(const std::string& text);
  void set_percent(int percent);
  void set_progress_dialog(ProgressDialog* dialog) { progress_dialog_ = dialog; }
  // Clears the dialog's controller, closes the window and ends its session.
  void cancel_button_clicked();

  platform::DialogModel& model() { return model_; }
  void set_controller(ProgressController* controller) { controller_ = controller; }

 private:
  platform::DialogModel model_;
  ProgressDialog* progress_dialog_ = nullptr;
  ProgressController* controller_ = nullptr;
};

class ProgressController {
 public:
  // Loads the window from its resource file ("ProgressWindow"); a missing
  // file leaves the controller without a window.
  ProgressController();
  ~ProgressController();

  // Gives the window to dialog and begins its session with one pass. False
  // ("Can not find dialog window 1" in the system log) without a window.
  bool launch(ProgressDialog* dialog);
  bool begin_modal_session();
  void end_modal_session();
  void run_modal_session();

  ProgressWindow* window() const { return window_.get(); }
  bool in_session() const { return in_session_; }

 private:
  std::unique_ptr<ProgressWindow> window_;
  bool in_session_ = false;
};

// The glue between the handle and its controller (none: nothing happens).
ProgressController* vkw_show_progress_window(ProgressController* controller,
                                             ProgressDialog* dialog);
bool vkw_progress_window_idle(ProgressController* controller);
void vkw_set_progress_window_text(ProgressController* controller, const std::string& text);
void vkw_set_progress_window_percent(ProgressController* controller, float percent);
void vkw_close_progress_window(ProgressController* controller);
