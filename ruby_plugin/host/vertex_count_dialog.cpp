/*
 * Asks for a vertex count in a modal window and reduces the answer to a small unsigned number. The
 * controller carries the count into the field through fill and takes the edited value out through
 * read_back, with -1 meaning that nothing changes.
 */
#include "host/vertex_count_dialog.h"

#include "bezier/bezier3d.h"

void BezierNumVertsDialog::set_numverts(int count) { window_.set_integer("numverts", count); }

int BezierNumVertsDialog::get_numverts() const { return window_.integer("numverts"); }

void BezierNumVertsController::build(platform::DialogModel& window) {
  window.add_control("numverts", platform::ControlKind::number_field);
  add_stop_button(window, "ok", 1);
  add_stop_button(window, "cancel", 0);
}

void BezierNumVertsController::fill(platform::DialogModel& window) {
  BezierNumVertsDialog(window).set_numverts(count_);
}

void BezierNumVertsController::read_back(platform::DialogModel& window) {
  answer_ = BezierNumVertsDialog(window).get_numverts();
}

int BezierNumVertsController::show(int count) {
  count_ = count;
  answer_ = -1;
  // 1 is the code build gives the OK button; Cancel has 0.
  if (run_modal_dialog() != 1) return -1;
  return answer_ >= 0 && answer_ != count ? answer_ : -1;
}

int vkw_ask_number_of_vertices(int count) {
  BezierNumVertsController controller;
  return controller.show(count);
}

unsigned Bezier3D::ask_number_of_vertices(int count) {
  const int answer = vkw_ask_number_of_vertices(count);
  if (answer < 0) return 0;
  // Caps the count at 15, so 40 gives 15; a typed 0 and no answer both give 0.
  return answer >= 16 ? 15u : unsigned(answer);
}
