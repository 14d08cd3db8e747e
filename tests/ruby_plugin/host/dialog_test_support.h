// What the dialog tests share: a plug-in folder holding the dialogs' resource
// files, preferences in memory, a scripted user and the system log's lines.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "scratch_folder.h"
#include "host/plugin_folder.h"
#include "host/preferences.h"
#include "platform/headless_window_system.h"
#include "platform/preferences_store.h"
#include "platform/scripted_window_system.h"
#include "platform/system_log.h"

// SetUp installs process-wide state (plug-in folder, preferences store, log observer, window
// system) and TearDown takes it back, so a derived fixture that overrides either one has to call
// it as well.
class DialogTest : public testing::Test {
 protected:
  void SetUp() override {
    plugin_ = scratch_.path();
    ASSERT_FALSE(plugin_.empty());
    for (const char* nib : {"BezierNumVerts", "DownsampleOptions", "CreateMeshOptions",
                            "KorvuOptions", "ProgressWindow"})
      add_nib(nib, "en");
    set_plugin_foldername(plugin_);
    platform::set_preferences_store(std::make_unique<platform::MemoryPreferencesStore>());
    platform::set_system_log_observer([this](const std::string& line) { log_.push_back(line); });
    use_script({});
  }

  void TearDown() override {
    // The observer captures this, so it has to go before the fixture does; a later log line would
    // otherwise write into a dead log_.
    platform::set_system_log_observer(nullptr);
    platform::set_window_system(nullptr);
    platform::set_preferences_store(nullptr);
    set_plugin_foldername("");
  }

  void add_nib(const std::string& nib, const std::string& language) {
    // add_nib("KorvuOptions", "en") makes korvu/res/en/ltKorvuOptions_en.nib under the plug-in
    // folder.
    const std::string folder = plugin_ + "/korvu/res/" + language;
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/lt" + nib + "_" + language + ".nib") << "nib\n";
  }

  void remove_nib(const std::string& nib) {
    std::filesystem::remove(plugin_ + "/korvu/res/en/lt" + nib + "_en.nib");
  }

  void use_script(const std::vector<std::string>& lines) {
    // Ownership moves to the platform; ui_ only borrows, and is valid until the next window system
    // is set. Each call also starts a fresh record.
    auto ui = std::make_unique<platform::ScriptedWindowSystem>(lines, "");
    ui_ = ui.get();
    platform::set_window_system(std::move(ui));
  }

  void use_headless() {
    // Without a scripted system there is no record to read, so shown() must not be called after
    // this.
    ui_ = nullptr;
    platform::set_window_system(std::make_unique<platform::HeadlessWindowSystem>());
  }

  std::string stored(const char* name) {
    std::string value;
    get_preferences_setting(name, value);
    return value;
  }

  // The record lines that start with word.
  std::vector<std::string> shown(const std::string& word) const {
    std::vector<std::string> lines;
    // The tab is part of the match, so "session" does not pick up "session-end" lines.
    for (const std::string& line : ui_->shown())
      if (line.compare(0, word.size() + 1, word + "\t") == 0) lines.push_back(line);
    return lines;
  }

  ScratchFolder scratch_;  // the plug-in folder, removed with the fixture
  std::string plugin_;
  platform::ScriptedWindowSystem* ui_ = nullptr;
  std::vector<std::string> log_;
};
