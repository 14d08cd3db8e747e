/*
 * Forwards alerts and log entries to the platform layer, keeping no state here.
 */
#include "host/alerts.h"

#include "platform/system_log.h"
#include "platform/window_system.h"

void ErrorMessage(const std::string& title, const std::string& text) {
  platform::window_system().show_alert(title, text);
}

// Delegates to ErrorMessage, so both alerts share one path.
void message_box(const std::string& text) { ErrorMessage("Korvu", text); }

void VKNSLog(const std::string& text) { platform::write_system_log(text); }
