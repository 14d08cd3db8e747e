// The question for the number of vertices of a Bezier curve: one integer
// field, OK and Cancel.
#pragma once

#include "host/modal_runner.h"

// The window's controls: the field numverts.
class BezierNumVertsDialog {
 public:
  explicit BezierNumVertsDialog(platform::DialogModel& window) : window_(window) {}
  void set_numverts(int count);
  int get_numverts() const;

 private:
  platform::DialogModel& window_;
};

class BezierNumVertsController : public DialogWindowController {
 public:
  BezierNumVertsController() : DialogWindowController("BezierNumVerts") {}

  // Asks with count in the field. The new count when OK gave one that is 0 or
  // more and differs from count; -1 otherwise (Cancel, a negative or the
  // unchanged count, no window).
  int show(int count);

 protected:
  void build(platform::DialogModel& window) override;
  void fill(platform::DialogModel& window) override;
  void read_back(platform::DialogModel& window) override;

 private:
  int count_ = 0;
  int answer_ = -1;
};

// Runs the question for count: the new count, or -1.
int vkw_ask_number_of_vertices(int count);
