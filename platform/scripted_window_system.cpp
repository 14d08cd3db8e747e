#include "platform/scripted_window_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

namespace platform {

namespace {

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

void append_line(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string bytes = line + "\n";
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += std::size_t(n);
  }
  ::close(fd);
}

}  // namespace

ScriptedWindowSystem::ScriptedWindowSystem(const std::vector<std::string>& script_lines,
                                           std::string record_path)
    : record_path_(std::move(record_path)) {
  for (std::string line : script_lines) {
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
