/*
 * Runs the window system's folder chooser into a local string, so a cancelled or empty choice
 * never touches out.
 */
#include "host/folder_chooser.h"

#include "platform/window_system.h"

bool browse_for_folder(const std::string& title, std::string& out) {
  std::string chosen;
  if (!platform::window_system().choose_folder(title, chosen) || chosen.empty()) return false;
  out = chosen;
  return true;
}
