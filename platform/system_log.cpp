/*
 * Passes each text to syslog, then to the one observer, if set.
 */
#include "platform/system_log.h"

#include <syslog.h>

namespace platform {

namespace {
// Built on first call, so other static initializers may already log.
std::function<void(const std::string&)>& observer() {
  static std::function<void(const std::string&)> current;
  return current;
}
}  // namespace

void write_system_log(const std::string& text) {
  ::syslog(LOG_USER | LOG_NOTICE, "%s", text.c_str());
  if (observer()) observer()(text);
}

void set_system_log_observer(std::function<void(const std::string&)> new_observer) {
  observer() = std::move(new_observer);
}

}  // namespace platform
