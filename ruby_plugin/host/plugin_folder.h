// The plug-in's folder, as the Ruby plug-in names it: the cursor image and the
// dialog files are found below it. Empty until the plug-in sets it.
#pragma once

#include <string>

// Keeps a copy of name (a folder, without a trailing separator).
void set_plugin_foldername(const std::string& name);

// out receives a copy of the folder name.
void get_plugin_foldername(std::string& out);
