// The chooser for one folder that the plug-in offers its user.
#pragma once

#include <string>

// Runs the folder chooser modally under title. On OK with a choice, out
// receives the chosen folder's path (UTF-8) and the result is true; otherwise
// the result is false and out is unchanged.
bool browse_for_folder(const std::string& title, std::string& out);
