// The system log: one entry per call, the text exactly as given. The text is
// data, never a format, whatever '%' signs it holds.
#pragma once

#include <functional>
#include <string>

namespace platform {

// Writes text as one notice of the user facility (syslog "%s").
void write_system_log(const std::string& text);

// Also hands every logged text to observer (tests); an empty function ends it.
void set_system_log_observer(std::function<void(const std::string&)> observer);

}  // namespace platform
