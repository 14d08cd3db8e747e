// The controls of one dialog window as plain values, so a dialog's logic can
// fill them, react to the user's changes and read them back without a real
// window: the window system shows the model (or plays a script on it).
//
// Every control has a name (its outlet) and a kind. Fields, sliders and check
// boxes hold a text value; combo boxes, radio matrices and tab views hold a
// selected index (combo boxes also their items); buttons hold nothing. A
// control may carry an action, run when the user changes it (a slider moved,
// a field edited, a button pressed).
//
// A modal loop runs until an action stops it with a code (stop_modal).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace platform {

enum class ControlKind {
  text_field,    // any text
  number_field,  // a finite number
  slider,        // a finite number kept inside [minimum, maximum]
  check_box,     // state 0 or 1
  combo_box,     // items and a selected index (-1: none)
  radio_matrix,  // one cell selected among count
  tab_view,      // one tab selected among count
  button,        // an action only
};

class DialogModel {
 public:
  explicit DialogModel(std::string name);

  // The dialog's resource name ("BezierNumVerts", ...).
  const std::string& name() const { return name_; }

  // Adds a control; a name used twice replaces the earlier control.
  void add_control(const std::string& name, ControlKind kind);
  void add_slider(const std::string& name, double minimum, double maximum);
  void add_choice(const std::string& name, ControlKind kind, int count);  // matrix or tab view
  void add_button(const std::string& name, std::function<void()> action);
  bool has_control(const std::string& name) const;

  // The action the control runs when the user changes it.
  void set_action(const std::string& name, std::function<void()> action);

  // Values as the dialog's code sets and reads them. Unknown names read as
  // empty or 0 and are ignored when set. A slider clamps what it is given;
  // number readers give 0 for a text without a leading number.
  void set_text(const std::string& name, const std::string& text);
  std::string text(const std::string& name) const;
  void set_number(const std::string& name, double value);
  double number(const std::string& name) const;
  void set_integer(const std::string& name, long value);
  int integer(const std::string& name) const;  // truncated toward zero, clamped to int
  void set_state(const std::string& name, bool on);
  bool state(const std::string& name) const;
  void set_items(const std::string& name, const std::vector<std::string>& items);
  const std::vector<std::string>& items(const std::string& name) const;
  void select(const std::string& name, int index);  // out of range: no selection (-1)
  int selected(const std::string& name) const;
  void set_enabled(const std::string& name, bool enabled);
  bool enabled(const std::string& name) const;

  // The user changes the control to value (the text a user could type or
  // pick: a number, 0/1 for a check box, an index for a combo box, matrix or
  // tab view; anything for a button) and its action runs. False, and nothing
  // changed, for an unknown or disabled control or a value the control cannot
  // take (a number field or slider refuses what is not one finite number).
  bool user_sets(const std::string& name, const std::string& value);

  // Modal loop state: an action stops the loop with a code.
  void stop_modal(int code);
  bool stopped() const { return stopped_; }
  int modal_code() const { return modal_code_; }

  // The controls as shown now, in the order they were added: "name=value"
  // (value: text, state, or selected index), plus "name.items=a|b" for items
  // and "name.enabled=0" for a disabled control. Buttons are left out.
  std::vector<std::string> describe() const;

  // The shortest decimal text that reads back as value.
  static std::string format_number(double value);

 private:
  struct Control {
    ControlKind kind = ControlKind::text_field;
    std::string value;
    std::vector<std::string> items;
    int selected = -1;
    int count = 0;
    double minimum = 0.0;
    double maximum = 0.0;
    bool enabled = true;
    std::function<void()> action;
  };

  Control* find(const std::string& name);
  const Control* find(const std::string& name) const;

  std::string name_;
  std::vector<std::string> order_;
  std::map<std::string, Control> controls_;
  bool stopped_ = false;
  int modal_code_ = 0;
};

// The content of a borderless modal window that answers clicks (the splash
// window): the window system runs it until a click or a timer closes it.
class ModalWindowContent {
 public:
  virtual ~ModalWindowContent() = default;

  // What the window shows now, as record fields.
  virtual std::vector<std::string> describe() const = 0;
  // A click at (x, y), window coordinates with the origin at the lower left.
  // False when the click closed the window.
  virtual bool click(double x, double y) = 0;
  // Time passes (scheduled timers fire). False when that closed the window.
  virtual bool wait(double seconds) = 0;
  // The window is closed from outside (nobody is left to answer it).
  virtual void dismiss() = 0;
};

}  // namespace platform
