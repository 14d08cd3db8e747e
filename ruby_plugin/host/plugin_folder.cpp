/*
 * Holds one process-wide folder name in a function-local static, created on first use.
 */
#include "host/plugin_folder.h"

namespace {
std::string& plugin_folder() {
  static std::string folder;
  return folder;
}
}  // namespace

void set_plugin_foldername(const std::string& name) { plugin_folder() = name; }

void get_plugin_foldername(std::string& out) { out = plugin_folder(); }
