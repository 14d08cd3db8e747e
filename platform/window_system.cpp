#include "platform/window_system.h"

#include <cstdlib>
#include <vector>

#include "platform/headless_window_system.h"
#include "platform/scripted_window_system.h"

namespace platform {

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

struct Selection {
  std::unique_ptr<WindowSystem> installed;  // set by a test, wins over all
  std::unique_ptr<WindowSystem> current;    // the environment's choice
  std::string script;                       // what current was made for
  std::string record;
  // Systems replaced while the process runs stay alive: a caller may still be
  // inside one of them (a nested modal loop) when the environment changes.
  std::vector<std::unique_ptr<WindowSystem>> retired;
};

Selection& selection() {
  static Selection s;
  return s;
}

}  // namespace

WindowSystem& window_system() {
  Selection& s = selection();
  if (s.installed) return *s.installed;
  const std::string script = environment("KORVU_UI_SCRIPT");
  const std::string record = environment("KORVU_UI_RECORD");
  if (!s.current || script != s.script || (!script.empty() && record != s.record)) {
    if (s.current) s.retired.push_back(std::move(s.current));
    if (script.empty())
      s.current = std::make_unique<HeadlessWindowSystem>();
    else
      s.current = ScriptedWindowSystem::from_file(script, record);
    s.script = script;
    s.record = record;
  }
  return *s.current;
}

void set_window_system(std::unique_ptr<WindowSystem> system) {
  Selection& s = selection();
  if (s.installed) s.retired.push_back(std::move(s.installed));
  s.installed = std::move(system);
}

}  // namespace platform
