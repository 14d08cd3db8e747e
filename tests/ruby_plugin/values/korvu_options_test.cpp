/*
 * Drives the option dialogs with scripted answers and checks what each leaves behind: the returned
 * flag, the caller's values and the stored preference. A script must be set before the dialog call
 * that consumes it, and an accepted answer may change fields first.
 */
#include "values/korvu_options.h"

#include "../host/dialog_test_support.h"
#include "host/option_dialogs.h"

TEST_F(DialogTest, SurfaceTypeQuestionStoresOnlyAfterOk) {
  struct Case {
    const char* stored_before;  // nullptr: nothing stored
    const char* answer;
    bool answered;
    uint32_t type;
    const char* preselected;
    const char* stored_after;
  };
  // Types count from 1 but the dialog's choices from 0, so stored "2" preselects surface_type=1.
  // Unreadable text such as "abc" preselects 1, unlike an absent value, which preselects 0.
  const Case cases[] = {
      {nullptr, "ok", true, 1, "surface_type=0", "1"},
      {"2", "ok", true, 2, "surface_type=1", "2"},
      {"  +1", "ok", true, 1, "surface_type=0", "1"},
      {"abc", "ok", true, 2, "surface_type=1", "2"},
      {"1", "ok surface_type=1", true, 2, "surface_type=0", "2"},
      {"2", "cancel", false, 0, "surface_type=1", "2"},
      {nullptr, "cancel", false, 0, "surface_type=0", ""},
  };
  for (const Case& c : cases) {
    // A fresh store per case keeps one row's saved answer from preselecting the next.
    platform::set_preferences_store(std::make_unique<platform::MemoryPreferencesStore>());
    if (c.stored_before)
      write_preference_text(preference::create_mesh_surface_type, c.stored_before);
    use_script({c.answer});
    uint32_t type = 0;
    EXPECT_EQ(ask_create_mesh_surface_type(type), c.answered) << c.answer;
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(ui_->shown().front(), std::string("dialog\tCreateMeshOptions\t") + c.preselected);
    EXPECT_EQ(stored("create_mesh_surface_type"), c.stored_after);
  }
}

TEST_F(DialogTest, OptionsDialogCancelChangesNothing) {
  KorvuOptions o;
  o.initialize("en");
  o.stiffness = 4.5;
  // The cancel carries edits, so unchanged fields below prove they were discarded.
  use_script({"cancel use_groups=0 cross_section_edit=1 ultra_smoothing_state=1"});
  EXPECT_EQ(vkw_show_korvu_options(o), 0);
  EXPECT_TRUE(o.use_groups);
  EXPECT_EQ(o.cross_section_edit.selected_code(), "sc");
  EXPECT_EQ(o.ultra_smoothing_state, 0u);
  EXPECT_EQ(o.stiffness, 4.5);
  EXPECT_FALSE(o.show());  // the script is used up: Cancel
  use_headless();
  EXPECT_FALSE(o.show());
  EXPECT_EQ(log_.back(), "Can not find any parent window");
}
