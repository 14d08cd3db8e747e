/*
 * Drives a DialogModel in two ways: straight through its setters and user_sets, and through a
 * ScriptedWindowSystem whose run_modal plays text answers against it. Controls are added first,
 * then entries reach them by name, and the typed getters show what was kept. In the scripted tests
 * an action changes a counter or calls stop_modal, whose number becomes run_modal's result.
 */
#include "platform/dialog_model.h"

#include <gtest/gtest.h>

#include "platform/scripted_window_system.h"

using platform::ControlKind;
using platform::DialogModel;

TEST(DialogModel, UserEntriesAreCheckedByKind) {
  DialogModel d("Test");
  d.add_control("field", ControlKind::number_field);
  d.add_slider("slider", 0, 100);
  d.add_control("box", ControlKind::check_box);
  d.add_control("combo", ControlKind::combo_box);
  d.set_items("combo", {"a", "b"});
  d.add_choice("matrix", ControlKind::radio_matrix, 2);
  d.add_control("locked", ControlKind::text_field);
  d.set_enabled("locked", false);
  struct Case {
    const char* control;
    const char* value;
    bool taken;
  };
  const Case cases[] = {
      {"field", "2.5", true},   {"field", "nan", false}, {"field", "1e999", false},
      {"field", "3x", false},   {"field", "", false},    {"slider", "150", true},
      {"slider", "inf", false}, {"box", "1", true},      {"box", "yes", false},
      {"combo", "1", true},     {"combo", "7", true},    {"combo", "b", false},
      {"matrix", "1", true},    {"matrix", "2", false},  {"matrix", "-1", false},
      {"locked", "x", false},   {"missing", "1", false}};
  // The cases run in order on one model, so the getters below see the last entry taken: field
  // keeps 2.5 through four refusals, while combo goes from 1 to 7.
  for (const Case& c : cases)
    EXPECT_EQ(d.user_sets(c.control, c.value), c.taken) << c.control << "=" << c.value;
  EXPECT_EQ(d.number("field"), 2.5);
  EXPECT_EQ(d.integer("slider"), 100);  // clamped to the slider's range
  EXPECT_TRUE(d.state("box"));
  EXPECT_EQ(d.selected("combo"), -1);  // 7 is past the list: nothing selected
  EXPECT_EQ(d.selected("matrix"), 1);
}

TEST(DialogModel, NumbersReadBackExactly) {
  for (double v : {3.08, 0.1, 15.1, 1.0 / 3.0, -2e-300, 1e21}) {
    const std::string text = DialogModel::format_number(v);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
  EXPECT_EQ(DialogModel::format_number(3.08), "3.08");
  DialogModel d("Test");
  d.add_control("n", ControlKind::number_field);
  d.set_number("n", 1e12);
  // integer() clamps to the int range instead of overflowing, and it drops the fraction towards
  // zero: -7.9 gives -7, where rounding down would give -8.
  EXPECT_EQ(d.integer("n"), 2147483647);
  d.set_number("n", -7.9);
  EXPECT_EQ(d.integer("n"), -7);
}

TEST(ScriptedDialogs, AnswersPlayInOrderUntilAButtonStops) {
  platform::ScriptedWindowSystem ui({"set n=4", "set nothing=1 n=5", "save n=6", "ok"}, "");
  DialogModel d("Test");
  d.add_control("n", ControlKind::number_field);
  int changes = 0;
  d.set_action("n", [&] { ++changes; });
  d.add_button("save", [&] { d.stop_modal(1); });
  d.add_button("cancel", [&] { d.stop_modal(0); });
  EXPECT_EQ(ui.run_modal(d), 1);
  EXPECT_EQ(d.integer("n"), 6);
  // One change each for 4, 5 and 6. The refused name neither counts nor stops the n=5 that follows
  // it in the same answer.
  EXPECT_EQ(changes, 3);
  // Pressing save ends the run, so "ok" stays unplayed.
  EXPECT_EQ(ui.answers_left(), 1u);
  const std::vector<std::string> expected = {
      "dialog\tTest\tn=0", "set\tTest\tn=4",    "refused\tTest\tnothing=1", "set\tTest\tn=5",
      "set\tTest\tn=6",    "press\tTest\tsave", "dialog-end\tTest\t1"};
  EXPECT_EQ(ui.shown(), expected);
}

TEST(ScriptedDialogs, ADialogWithoutButtonsStillEnds) {
  platform::ScriptedWindowSystem ui({"bogus"}, "");
  DialogModel d("Bare");
  // An answer that names no button is used up, and running out of answers ends the dialog with 0.
  EXPECT_EQ(ui.run_modal(d), 0);
  EXPECT_EQ(ui.answers_left(), 0u);
}
