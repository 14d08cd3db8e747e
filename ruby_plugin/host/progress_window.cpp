/*
 * Drives a modal progress window from a computation that keeps calling into it. ProgressDialog
 * owns the controller, the controller owns the window, and the window holds plain pointers back to
 * both. The handle's public operations end in idle, which runs one pass of the session, so a
 * cancel can arrive inside any of them. The Cancel button and close take the same route: the
 * dialog lets go of the controller, the session ends, and idle answers false.
 */
#include "host/progress_window.h"

#include <climits>
#include <cmath>

#include "host/alerts.h"
#include "host/nib_paths.h"
#include "platform/window_system.h"

// ---- Window ----------------------------------------------------------------

ProgressWindow::ProgressWindow() : model_("ProgressWindow") {
  model_.add_control("text", platform::ControlKind::text_field);
  model_.add_control("percent", platform::ControlKind::number_field);
  // The callback keeps this window's address, so the window must not be copied or moved; the
  // controller holds it by pointer.
  model_.add_button("cancel", [this] { cancel_button_clicked(); });
}

void ProgressWindow::set_text(const std::string& text) { model_.set_text("text", text); }

void ProgressWindow::set_percent(int percent) { model_.set_integer("percent", percent); }

void ProgressWindow::cancel_button_clicked() {
  ProgressDialog* dialog = progress_dialog_;
  // Cleared before the call, so a repeated cancel finds no dialog and cannot make it forget a
  // newer controller.
  progress_dialog_ = nullptr;
  if (dialog) dialog->forget_controller();
  // The controller, which owns this window, is still alive here because forget_controller moved it
  // to closed_ instead of deleting it.
  if (controller_) controller_->end_modal_session();
}

// ---- Controller ------------------------------------------------------------

ProgressController::ProgressController() {
  if (is_readable_file(get_nib_path("ProgressWindow"))) {
    window_ = std::make_unique<ProgressWindow>();
    window_->set_controller(this);
  }
}

// Runs before window_ is destroyed, so the session ends while its model still exists.
ProgressController::~ProgressController() { end_modal_session(); }

bool ProgressController::begin_modal_session() {
  if (!window_) return false;
  in_session_ = platform::window_system().begin_modal_session(window_->model());
  return in_session_;
}

void ProgressController::end_modal_session() {
  if (!in_session_) return;
  // Cleared before the call, so a nested or repeated end returns at once.
  in_session_ = false;
  platform::window_system().end_modal_session(window_->model());
}

void ProgressController::run_modal_session() {
  if (in_session_) platform::window_system().run_modal_session(window_->model());
}

bool ProgressController::launch(ProgressDialog* dialog) {
  if (window_) {
    window_->set_text("");
    // Set before the first pass, since that pass can already deliver a cancel.
    window_->set_progress_dialog(dialog);
    if (begin_modal_session()) {
      run_modal_session();
      return true;
    }
    // No window could be shown: the controller is as one without a window.
    window_.reset();
  }
  VKNSLog("Can not find dialog window 1");
  return false;
}

// ---- Glue ------------------------------------------------------------------

ProgressController* vkw_show_progress_window(ProgressController* controller,
                                             ProgressDialog* dialog) {
  if (controller) {
    if (ProgressWindow* window = controller->window()) {
      window->set_text("");
      window->set_percent(0);
    }
    return controller;
  }
  // Ownership passes to the caller, even when launch fails; show puts the pointer into data_.
  controller = new ProgressController();
  controller->launch(dialog);
  return controller;
}

bool vkw_progress_window_idle(ProgressController* controller) {
  if (!controller || !controller->window()) return false;
  // A cancel in this pass moves the controller from data_ to closed_, so the pointer stays valid
  // for the next line.
  controller->run_modal_session();
  // Cancel during the pass ends the session: the window is gone.
  return controller->in_session();
}

void vkw_set_progress_window_text(ProgressController* controller, const std::string& text) {
  if (!controller) return;
  if (ProgressWindow* window = controller->window())
    window->set_text(text);
  else
    VKNSLog("Can not find dialog window 3");
}

void vkw_set_progress_window_percent(ProgressController* controller, float percent) {
  if (!controller) return;
  ProgressWindow* window = controller->window();
  if (!window) {
    VKNSLog("Can not find dialog window 4");
    return;
  }
  // Adding in double keeps the 0.5 exact for large floats: 49.5 gives 50, 49.4 gives 49 and -0.5
  // gives 0.
  const double shown = std::floor(double(percent) + 0.5);
  // NaN and out-of-range values must not reach the integer conversion.
  int value = 0;
  // Comparisons with NaN are false, so it falls through all three branches and shows 0; 1e20 shows
  // INT_MAX.
  if (shown >= double(INT_MAX))
    value = INT_MAX;
  else if (shown <= double(INT_MIN))
    value = INT_MIN;
  else if (shown == shown)
    value = int(shown);
  window->set_percent(value);
}

void vkw_close_progress_window(ProgressController* controller) {
  if (!controller) return;
  if (ProgressWindow* window = controller->window())
    window->cancel_button_clicked();
  else
    VKNSLog("Can not find dialog window 2");
}

// ---- Handle ----------------------------------------------------------------

ProgressDialog::ProgressDialog() = default;
ProgressDialog::~ProgressDialog() = default;

// Leaves data_ empty, so later calls do nothing and return false until show makes a new
// controller.
void ProgressDialog::forget_controller() { closed_ = std::move(data_); }

bool ProgressDialog::idle() const { return vkw_progress_window_idle(data_.get()); }

// During a new controller's first pass data_ is still empty, so a cancel there has nothing to
// move; the check after the reset does it instead. A controller without a window stays in data_,
// and later calls of show reuse it without another attempt to open one.
bool ProgressDialog::show() {
  ProgressController* controller = vkw_show_progress_window(data_.get(), this);
  if (controller != data_.get()) {
    // A different pointer means data_ was empty; a controller cancelled earlier is released only
    // now.
    closed_.reset();
    data_.reset(controller);
    // Cancelled during its first pass, before this handle held it.
    if (controller->window() && !controller->in_session()) forget_controller();
  }
  return idle();
}

bool ProgressDialog::set_text(const std::string& text) {
  vkw_set_progress_window_text(data_.get(), text);
  return idle();
}

bool ProgressDialog::set_percent(float percent) {
  vkw_set_progress_window_percent(data_.get(), percent);
  return idle();
}

bool ProgressDialog::clear_screen() {
  vkw_set_progress_window_text(data_.get(), "");
  // The result can be dropped: after a cancel here data_ is empty, the percent call does nothing
  // and the last idle returns false.
  idle();
  vkw_set_progress_window_percent(data_.get(), 0.0f);
  return idle();
}

bool ProgressDialog::close() {
  vkw_close_progress_window(data_.get());
  return idle();
}
