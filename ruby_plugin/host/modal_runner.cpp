/*
 * Takes a dialog through its modal run: two checks first, then build, fill, the modal loop and,
 * for code 1, read_back, all on one window object that lives on the stack.
 */
#include "host/modal_runner.h"

#include "host/alerts.h"
#include "host/nib_paths.h"
#include "platform/window_system.h"

bool find_active_window() { return platform::window_system().has_parent_window(); }

void add_stop_button(platform::DialogModel& window, const std::string& name, int code) {
  // The action holds window by reference, so the window must outlive its buttons' actions.
  window.add_button(name, [&window, code] { window.stop_modal(code); });
}

int DialogWindowController::run_modal_dialog() {
  if (!find_active_window()) {
    VKNSLog("Can not find any parent window");
    return -1;
  }
  if (!is_readable_file(get_nib_path(nib_name_))) {
    VKNSLog("Can not find dialog window");
    return -1;
  }
  platform::DialogModel window(nib_name_);
  build(window);
  fill(window);
  const int code = platform::window_system().run_modal(window);
  if (code == 1) read_back(window);
  return code;
}
