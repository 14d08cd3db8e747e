// Alerts and the system log. Texts are shown and logged exactly as given:
// they are data, never formats, so a '%' in them is just a '%'.
#pragma once

#include <string>

// A modal alert with title, text and one "OK" button; returns once dismissed.
void ErrorMessage(const std::string& title, const std::string& text);

// ErrorMessage with the title "Korvu".
void message_box(const std::string& text);

// One entry in the system log.
void VKNSLog(const std::string& text);
