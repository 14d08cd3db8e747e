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
// Record: one line per thing shown, its fields separated by tabs, with tabs,
// line ends and backslashes in them escaped as in the script:
//   alert <title> <text>
//   choose-folder <title> folder <path> | choose-folder <title> cancel
//   cursor-push <depth after> | cursor-pop <depth after>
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

  // Takes the next answer: its first word and the (unescaped) rest of its
  // line. False, and nothing taken, when the script is used up.
  bool next_answer(std::string& word, std::string& rest);

  // Notes one thing shown, as one record line made of fields.
  void record(const std::vector<std::string>& fields);

  const std::vector<std::string>& shown() const { return shown_; }
  std::size_t answers_left() const { return answers_.size(); }

 private:
  std::deque<std::string> answers_;
  std::string record_path_;
  std::vector<std::string> shown_;
};

}  // namespace platform
