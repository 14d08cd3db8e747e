/*
 * Stands in for the user by taking answers from a queue and logging what took place. The
 * constructor fills the queue, next_answer takes from its front, and whichever call asks next gets
 * the line, so a question raised inside a dialog's action uses up answers from the same script.
 * Answers reach a dialog through user_sets, and the dialog itself tells when it has stopped. The
 * log lines go through record, in the order the calls are made.
 */
#include "platform/scripted_window_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

// A backslash at the very end, or before any other character, stays: C:\dir is unchanged, but
// C:\new gets a line end, so that backslash must be doubled in the script.
std::string unescape_answer(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char e = text[++i];
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      default:  // not an escape: kept as written
        out += '\\';
        out += e;
    }
  }
  return out;
}

// Escaping tabs and line ends keeps one record on one line, and lets a reader split it at tabs
// into exactly the fields given.
std::string escape_field(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Opens and closes the file for each line; O_APPEND puts every write at the current end. A file
// that cannot be opened is passed over, and the line is then in memory only.
void append_line(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string bytes = line + "\n";
  std::size_t done = 0;
  // write may take only part of the bytes, so the rest is sent again; an error or 0 ends the loop.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += std::size_t(n);
  }
  ::close(fd);
}

std::vector<std::string> with_head(std::vector<std::string> head,
                                   const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Splits at any white space, so a \t or \n that unescape_answer has turned into a real tab or line
// end also separates words.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace

ScriptedWindowSystem::ScriptedWindowSystem(const std::vector<std::string>& script_lines,
                                           std::string record_path)
    : record_path_(std::move(record_path)) {
  for (std::string line : script_lines) {
    // Done before the test for empty lines, so that a blank line ending in CR LF is skipped too.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    answers_.push_back(line);
  }
}

std::unique_ptr<ScriptedWindowSystem> ScriptedWindowSystem::from_file(
    const std::string& script_path, std::string record_path) {
  std::vector<std::string> lines;
  std::ifstream script(script_path, std::ios::binary);
  for (std::string line; std::getline(script, line);) lines.push_back(line);
  return std::make_unique<ScriptedWindowSystem>(lines, std::move(record_path));
}

bool ScriptedWindowSystem::next_answer(std::string& word, std::string& rest) {
  if (answers_.empty()) return false;
  const std::string line = answers_.front();
  answers_.pop_front();
  const std::size_t space = line.find(' ');
  word = line.substr(0, space);
  rest = space == std::string::npos ? std::string() : unescape_answer(line.substr(space + 1));
  return true;
}

void ScriptedWindowSystem::record(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) line += '\t';
    line += escape_field(fields[i]);
  }
  shown_.push_back(line);
  if (!record_path_.empty()) append_line(record_path_, line);
}

void ScriptedWindowSystem::show_alert(const std::string& title, const std::string& text) {
  record({"alert", title, text});
}

bool ScriptedWindowSystem::choose_folder(const std::string& title, std::string& folder) {
  std::string word, rest;
  // The answer is used up even when it does not fit, and then counts as cancel.
  if (next_answer(word, rest) && word == "folder" && !rest.empty()) {
    record({"choose-folder", title, "folder", rest});
    folder = rest;
    return true;
  }
  record({"choose-folder", title, "cancel"});
  return false;
}

void ScriptedWindowSystem::push_cursor(std::shared_ptr<const CursorImage> cursor) {
  WindowSystem::push_cursor(std::move(cursor));
  record({"cursor-push", std::to_string(cursors().depth())});
}

void ScriptedWindowSystem::pop_cursor() {
  WindowSystem::pop_cursor();
  record({"cursor-pop", std::to_string(cursors().depth())});
}

}  // namespace platform

namespace platform {

void ScriptedWindowSystem::press(DialogModel& dialog, const std::string& button) {
  // Noted before the action runs, so whatever the action itself records comes after the press.
  record({"press", dialog.name(), button});
  dialog.user_sets(button, "");
}

bool ScriptedWindowSystem::play_dialog_answer(DialogModel& dialog, const std::string& word,
                                              const std::string& rest) {
  if (word != "set" && word != "ok" && word != "save" && word != "cancel") return false;
  for (const std::string& change : words_of(rest)) {
    const std::size_t eq = change.find('=');
    const std::string control = change.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : change.substr(eq + 1);
    // A word without '=' never reaches the dialog and is recorded as refused; a=b=c sets a to b=c.
    const bool taken = eq != std::string::npos && dialog.user_sets(control, value);
    record({taken ? "set" : "refused", dialog.name(), change});
  }
  if (word == "set") return true;
  std::string button = word;
  if (word == "ok" && !dialog.has_control("ok")) button = "save";
  if (word == "save" && !dialog.has_control("save")) button = "ok";
  press(dialog, button);
  return true;
}

int ScriptedWindowSystem::run_modal(DialogModel& dialog) {
  record(with_head({"dialog", dialog.name()}, dialog.describe()));
  while (!dialog.stopped()) {
    std::string word, rest;
    const bool answered = next_answer(word, rest);
    if (answered && play_dialog_answer(dialog, word, rest)) continue;
    press(dialog, "cancel");
    // Without this, a dialog whose Cancel action leaves it open could loop for ever once the
    // script is used up.
    if (!dialog.stopped()) dialog.stop_modal(0);
  }
  record({"dialog-end", dialog.name(), std::to_string(dialog.modal_code())});
  return dialog.modal_code();
}

bool ScriptedWindowSystem::begin_modal_session(DialogModel& window) {
  record(with_head({"session", window.name()}, window.describe()));
  return true;
}

void ScriptedWindowSystem::run_modal_session(DialogModel& window) {
  if (idle_passes_ > 0) {
    --idle_passes_;
    return;
  }
  std::string word, rest;
  if (!next_answer(word, rest)) return;
  if (word == "pass") {
    const long n = rest.empty() ? 1 : std::strtol(rest.c_str(), nullptr, 10);
    // pass 3 spends this pass and leaves 2 idle ones; the fourth takes the next answer. A count
    // below 2, of 1000000 or more, or that is no number idles for this pass only.
    idle_passes_ = n > 1 && n < 1000000 ? unsigned(n - 1) : 0;
    return;
  }
  play_dialog_answer(window, word, rest);
}

void ScriptedWindowSystem::end_modal_session(DialogModel& window) {
  record(with_head({"session-end", window.name()}, window.describe()));
}

bool ScriptedWindowSystem::run_modal_window(ModalWindowContent& content) {
  record(with_head({"window"}, content.describe()));
  for (;;) {
    std::string word, rest;
    if (!next_answer(word, rest)) break;
    const std::vector<std::string> args = words_of(rest);
    // A wrong number of arguments falls through to the last branch and closes the window.
    if (word == "click" && args.size() == 2) {
      const double x = std::strtod(args[0].c_str(), nullptr);
      const double y = std::strtod(args[1].c_str(), nullptr);
      record({"click", args[0], args[1]});
      if (!content.click(x, y)) {
        record({"window-end"});
        return true;
      }
      record(with_head({"window"}, content.describe()));
    } else if (word == "wait" && args.size() == 1) {
      record({"wait", args[0]});
      if (!content.wait(std::strtod(args[0].c_str(), nullptr))) {
        record({"window-end"});
        return true;
      }
    } else {
      break;
    }
  }
  // Reached only while the window is still open; a click or wait that closes it returns above
  // without dismiss.
  content.dismiss();
  record({"window-end"});
  return true;
}

}  // namespace platform
