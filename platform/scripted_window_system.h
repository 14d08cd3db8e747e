// A window system that plays a script instead of a user, for tests.
//
// Script file: one answer per line, used in order by whatever asks next;
// blank lines and lines starting with '#' are skipped. An answer is a word,
// optionally followed by one space and the rest of the line, in which \n, \t
// and \\ stand for a line end, a tab and a backslash:
//   folder /home/me/photos   the folder chooser answers OK with this folder
//   ok                       OK with nothing chosen
//   cancel                   cancelled
// A used-up script answers every question as cancelled.
//
// Dialogs take answers until one of them ends the dialog:
//   set <control>=<value> ...  the user changes each control in turn (its
//                              action runs): a number, 0/1 for a check box,
//                              an index for a combo box, matrix or tab view
//                              (values hold no spaces)
//   ok [<control>=<value> ...] the changes as for set, then the OK button
//                              (the Save button of a dialog without OK)
//   save [...]                 the same, Save first
//   cancel [...]               the changes, then the Cancel button
// Any other answer, or a used-up script, presses Cancel.
// A window in a modal session (the progress window) takes one answer per
// pass: "pass <n>" lets n passes (default 1) go by without input; set, ok,
// save and cancel act as above; any other answer is used up doing nothing.
// A used-up script leaves the window alone.
// A borderless modal window (the splash) takes:
//   click <x> <y>              a click in window coordinates (origin lower left)
//   wait <seconds>             time passes, so its timers may fire
// Any other answer, or a used-up script, closes the window from outside.
//
// Record: one line per thing shown, its fields separated by tabs, with tabs,
// line ends and backslashes in them escaped as in the script:
//   alert <title> <text>
//   choose-folder <title> folder <path> | choose-folder <title> cancel
//   cursor-push <depth after> | cursor-pop <depth after>
//   dialog <name> <control>=<value>...   a dialog as filled, when shown
//   set <name> <control>=<value> | refused <name> <control>=<value>
//   press <name> <button>
//   dialog-end <name> <code>
//   session <name> <control>=<value>... | session-end <name> <control>=<value>...
//   window <what it shows>...            at show and after each click that
//                                        leaves it open
//   click <x> <y> | wait <seconds> | window-end
// Controls show as <name>=<value>, with <name>.items=a|b for a list's items and
// <name>.enabled=0 for a disabled control.
// The lines are kept in memory and, when a record file is named, appended to
// it as they happen, so another process can follow them.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "platform/window_system.h"

namespace platform {

class ScriptedWindowSystem : public WindowSystem {
 public:
  // answers: the script's lines as they stand in the file; record_path may be
  // empty (record in memory only).
  ScriptedWindowSystem(const std::vector<std::string>& script_lines, std::string record_path);

  // Reads the script at script_path; an unreadable script is an empty one.
  static std::unique_ptr<ScriptedWindowSystem> from_file(const std::string& script_path,
                                                         std::string record_path);

  void show_alert(const std::string& title, const std::string& text) override;
  bool choose_folder(const std::string& title, std::string& folder) override;
  void push_cursor(std::shared_ptr<const CursorImage> cursor) override;
  void pop_cursor() override;

  bool has_parent_window() override { return true; }
  int run_modal(DialogModel& dialog) override;
  bool begin_modal_session(DialogModel& window) override;
  void run_modal_session(DialogModel& window) override;
  void end_modal_session(DialogModel& window) override;
  bool run_modal_window(ModalWindowContent& content) override;

  // Takes the next answer: its first word and the (unescaped) rest of its
  // line. False, and nothing taken, when the script is used up.
  bool next_answer(std::string& word, std::string& rest);

  // Notes one thing shown, as one record line made of fields.
  void record(const std::vector<std::string>& fields);

  const std::vector<std::string>& shown() const { return shown_; }
  std::size_t answers_left() const { return answers_.size(); }

 private:
  // Plays one set/ok/save/cancel answer on dialog; false for another word.
  bool play_dialog_answer(DialogModel& dialog, const std::string& word, const std::string& rest);
  void press(DialogModel& dialog, const std::string& button);

  std::deque<std::string> answers_;
  unsigned idle_passes_ = 0;  // left of the last "pass <n>"
  std::string record_path_;
  std::vector<std::string> shown_;
};

}  // namespace platform
