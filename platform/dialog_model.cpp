/*
 * Keeps a dialog's controls as strings and indices in a map keyed by name, with a separate list of
 * names for their order. The setters used by the dialog's own code change a control without
 * running its action. A user's change goes through user_sets, which checks that the control is
 * enabled and the text fits its kind, stores the value and then runs the control's action. That
 * action may call back into the model, for instance to stop_modal, which only records a flag and a
 * code for the modal loop to read.
 */
#include "platform/dialog_model.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace platform {

namespace {

// The whole of text as one finite number (a user's entry: nothing else on it).
bool parse_finite(const std::string& text, double& value) {
  if (text.empty()) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  // strtod stops at the first character it can't use, so "12 cm" leaves end short of the text's
  // end and is refused. "1e999" sets ERANGE, while "inf" and "nan" parse without an error and need
  // the isfinite test. The output is written only on success.
  const double v = std::strtod(begin, &end);
  if (end != begin + text.size() || errno == ERANGE || !std::isfinite(v)) return false;
  value = v;
  return true;
}

// The whole of text as an int.
bool parse_index(const std::string& text, int& index) {
  if (text.empty()) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  // A long may be wider than an int: 3000000000 fits in 64 bits without ERANGE, so the int range
  // is checked separately.
  const long v = std::strtol(begin, &end, 10);
  if (end != begin + text.size() || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  index = int(v);
  return true;
}

// Lets items() return a reference even for an unknown name; the static outlives every caller.
const std::vector<std::string>& no_items() {
  static const std::vector<std::string> empty;
  return empty;
}

}  // namespace

DialogModel::DialogModel(std::string name) : name_(std::move(name)) {}

void DialogModel::add_control(const std::string& name, ControlKind kind) {
  // A replaced control keeps its first place in the order. Listing its name again would make
  // describe() show it twice.
  if (!controls_.count(name)) order_.push_back(name);
  Control c;
  c.kind = kind;
  if (kind == ControlKind::number_field || kind == ControlKind::slider ||
      kind == ControlKind::check_box)
    c.value = "0";
  controls_[name] = c;
}

void DialogModel::add_slider(const std::string& name, double minimum, double maximum) {
  add_control(name, ControlKind::slider);
  Control& c = controls_[name];
  c.minimum = minimum;
  c.maximum = maximum;
  // Overwrites the "0" from add_control, which may lie outside the range, as in a slider from 5 to
  // 10.
  c.value = format_number(minimum);
}

void DialogModel::add_choice(const std::string& name, ControlKind kind, int count) {
  add_control(name, kind);
  Control& c = controls_[name];
  c.count = count > 0 ? count : 0;
  c.selected = c.count > 0 ? 0 : -1;
}

void DialogModel::add_button(const std::string& name, std::function<void()> action) {
  add_control(name, ControlKind::button);
  controls_[name].action = std::move(action);
}

bool DialogModel::has_control(const std::string& name) const { return find(name) != nullptr; }

void DialogModel::set_action(const std::string& name, std::function<void()> action) {
  if (Control* c = find(name)) c->action = std::move(action);
}

DialogModel::Control* DialogModel::find(const std::string& name) {
  auto it = controls_.find(name);
  return it == controls_.end() ? nullptr : &it->second;
}

const DialogModel::Control* DialogModel::find(const std::string& name) const {
  auto it = controls_.find(name);
  return it == controls_.end() ? nullptr : &it->second;
}

void DialogModel::set_text(const std::string& name, const std::string& text) {
  if (Control* c = find(name)) c->value = text;
}

std::string DialogModel::text(const std::string& name) const {
  const Control* c = find(name);
  return c ? c->value : std::string();
}

void DialogModel::set_number(const std::string& name, double value) {
  Control* c = find(name);
  if (!c) return;
  // The negated comparison also holds for NaN, which becomes the minimum; written as value <
  // minimum, NaN would pass both tests.
  if (c->kind == ControlKind::slider) {
    // A slider shows no value outside its range (and no NaN).
    if (!(value >= c->minimum)) value = c->minimum;
    if (value > c->maximum) value = c->maximum;
  }
  c->value = format_number(value);
}

double DialogModel::number(const std::string& name) const {
  const Control* c = find(name);
  return c ? std::strtod(c->value.c_str(), nullptr) : 0.0;
}

void DialogModel::set_integer(const std::string& name, long value) {
  set_number(name, double(value));
}

int DialogModel::integer(const std::string& name) const {
  const double v = number(name);
  // NaN and out-of-range values are handled before the cast, because converting them to int is
  // undefined. Otherwise the cast drops the fraction: -2.7 gives -2.
  if (!(v == v)) return 0;
  if (v >= double(INT_MAX)) return INT_MAX;
  if (v <= double(INT_MIN)) return INT_MIN;
  return int(v);
}

void DialogModel::set_state(const std::string& name, bool on) {
  if (Control* c = find(name)) c->value = on ? "1" : "0";
}

bool DialogModel::state(const std::string& name) const {
  const Control* c = find(name);
  return c && c->value == "1";
}

void DialogModel::set_items(const std::string& name, const std::vector<std::string>& items) {
  Control* c = find(name);
  if (!c) return;
  c->items = items;
  c->count = int(items.size());
  // A selection that still fits is kept by index, even if another item now stands there. With
  // index 2 selected, a new list of two items clears it to -1.
  if (c->selected >= c->count) c->selected = -1;
}

const std::vector<std::string>& DialogModel::items(const std::string& name) const {
  const Control* c = find(name);
  return c ? c->items : no_items();
}

void DialogModel::select(const std::string& name, int index) {
  Control* c = find(name);
  if (!c) return;
  c->selected = index >= 0 && index < c->count ? index : -1;
}

int DialogModel::selected(const std::string& name) const {
  const Control* c = find(name);
  return c ? c->selected : -1;
}

void DialogModel::set_enabled(const std::string& name, bool enabled) {
  if (Control* c = find(name)) c->enabled = enabled;
}

bool DialogModel::enabled(const std::string& name) const {
  const Control* c = find(name);
  return c && c->enabled;
}

// Each case validates before it stores, so a refused value leaves the control as it was. The
// action runs last and therefore reads the new value.
bool DialogModel::user_sets(const std::string& name, const std::string& value) {
  Control* c = find(name);
  if (!c || !c->enabled) return false;
  double number = 0.0;
  int index = 0;
  switch (c->kind) {
    case ControlKind::text_field:
      c->value = value;
      break;
    case ControlKind::number_field:
      if (!parse_finite(value, number)) return false;
      c->value = format_number(number);
      break;
    case ControlKind::slider:
      if (!parse_finite(value, number)) return false;
      // Clamped, not refused: 15 on a slider from 0 to 10 is stored as "10" and the call still
      // succeeds.
      set_number(name, number);
      break;
    case ControlKind::check_box:
      if (value != "0" && value != "1") return false;
      c->value = value;
      break;
    case ControlKind::combo_box:
      // An index outside the list stands for a text typed over the list:
      // nothing is selected then.
      if (!parse_index(value, index)) return false;
      c->selected = index >= 0 && index < c->count ? index : -1;
      break;
    case ControlKind::radio_matrix:
    case ControlKind::tab_view:
      // Unlike a combo box, an index out of range is refused here, so the current cell or tab
      // stays selected.
      if (!parse_index(value, index) || index < 0 || index >= c->count) return false;
      c->selected = index;
      break;
    case ControlKind::button:
      break;
  }
  // The action may replace controls: run a copy.
  if (c->action) {
    // Replacing this control from inside its action would destroy the stored function while it
    // runs. For the same reason c is not used after the call.
    const std::function<void()> action = c->action;
    action();
  }
  return true;
}

void DialogModel::stop_modal(int code) {
  stopped_ = true;
  modal_code_ = code;
}

std::vector<std::string> DialogModel::describe() const {
  std::vector<std::string> fields;
  for (const std::string& name : order_) {
    // at() throws for a missing name; add_control keeps this from happening by adding to order_
    // and controls_ together.
    const Control& c = controls_.at(name);
    switch (c.kind) {
      case ControlKind::button:
        // Also skips the enabled check below, so a disabled button leaves no trace in the result.
        continue;
      case ControlKind::combo_box:
      case ControlKind::radio_matrix:
      case ControlKind::tab_view:
        fields.push_back(name + "=" + std::to_string(c.selected));
        break;
      default:
        fields.push_back(name + "=" + c.value);
    }
    if (!c.items.empty()) {
      std::string joined;
      for (std::size_t i = 0; i < c.items.size(); ++i) joined += (i ? "|" : "") + c.items[i];
      fields.push_back(name + ".items=" + joined);
    }
    if (!c.enabled) fields.push_back(name + ".enabled=0");
  }
  return fields;
}

std::string DialogModel::format_number(double value) {
  if (!std::isfinite(value)) return value != value ? "nan" : (value > 0 ? "inf" : "-inf");
  char text[64];
  // Without a precision argument to_chars picks the shortest form that reads back exactly, at most
  // 24 characters for a double, so the buffer can't run out. It writes no terminating zero, hence
  // the string is built up to r.ptr.
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
  return std::string(text, r.ptr);
}

}  // namespace platform
