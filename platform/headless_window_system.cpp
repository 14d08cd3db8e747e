/*
 * Writes each alert as one "title: text" line, and refuses folder choices at once, leaving the
 * caller's folder string untouched.
 */
#include "platform/headless_window_system.h"

#include <iostream>

#include "platform/system_log.h"

namespace platform {

void HeadlessWindowSystem::show_alert(const std::string& title, const std::string& text) {
  const std::string line = title + ": " + text;
  std::cerr << line << std::endl;
  write_system_log(line);
}

bool HeadlessWindowSystem::choose_folder(const std::string&, std::string&) { return false; }

}  // namespace platform
