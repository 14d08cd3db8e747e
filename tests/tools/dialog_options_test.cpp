/*
 * Runs the option dialogs from scripted answers in place of a user and checks each run from
 * several sides: the return code, the record passed in, the stored preferences and the lines noted
 * about what was shown, set or refused. A test fills a record, installs a script with use_script
 * and then opens the dialog, so the script has to be in place before the call. The plain tests
 * cover the conversion between angle and quality level that the downsample slider rests on, and
 * how option lists pick an entry by code or label.
 */
#include <cmath>

#include "dialog_test_support.h"
#include "host/option_dialogs.h"
#include "mirror/reduction_parameters.h"
#include "values/korvu_options.h"

namespace {


struct QualityCase {
  double angle;
  long quality;
  // GoogleTest finds this by argument-dependent lookup, so a failing case prints as "3.08 -> 80"
  // rather than as raw bytes.
  friend void PrintTo(const QualityCase& c, std::ostream* os) {
    *os << c.angle << " -> " << c.quality;
  }
};

class QualityOfAngle : public testing::TestWithParam<QualityCase> {};

}  // namespace

// The map is linear and falling: 3.08 gives (15 - 3.08) / 14.9 = 0.8, so 80. Only the lower end is
// clamped: 20 gives 0, but -14.8 gives 29.8 / 14.9 = 2, so 200. Angle 0 works out at 100.67 and
// must yield 100, so the fraction is dropped. NaN becomes 0, and a huge result saturates at the
// largest 32-bit signed integer.
TEST_P(QualityOfAngle, MapsTheAngleRangeOntoZeroToHundred) {
  EXPECT_EQ(quality_from_angle(GetParam().angle, 0.1, 15.0), GetParam().quality);
}

INSTANTIATE_TEST_SUITE_P(Angles, QualityOfAngle,
                         testing::Values(QualityCase{3.08, 80}, QualityCase{0.1, 100},
                                         QualityCase{15.0, 0}, QualityCase{20.0, 0},
                                         QualityCase{0.0, 100}, QualityCase{-14.8, 200},
                                         QualityCase{std::nan(""), 0},
                                         QualityCase{-1e300, 2147483647}));

TEST(AngleOfQuality, InvertsTheQualityLevel) {
  EXPECT_DOUBLE_EQ(angle_from_quality(50, 0.1, 15.0), 7.55);
  EXPECT_DOUBLE_EQ(angle_from_quality(100, 0.1, 15.0), 0.1);
  EXPECT_DOUBLE_EQ(angle_from_quality(0, 0.1, 15.0), 15.0);
  // A level above 100 is held at the lower angle, so the two functions are not inverse there:
  // -14.8 maps to 200, and 200 would not lead back to -14.8.
  EXPECT_DOUBLE_EQ(angle_from_quality(250, 0.1, 15.0), 0.1);
}

TEST_F(DialogTest, DownsampleShowsTheRecord) {
  ReductionParameters r;
  r.position_difference_unit = 2;
  r.position_difference_measure = 1.5;
  use_script({"cancel"});
  EXPECT_EQ(vkw_show_downsample_options(r), 0);
  EXPECT_EQ(
      shown("dialog"),
      std::vector<std::string>{"dialog\tDownsampleOptions\toption_type=0\tquality_level=80\t"
                               "quality_level_buddy=80\tangle=3.08\tdisplacement_unit=2\t"
                               "displacement_unit.items=mm.|cm.|m.|km.|in.|ft.\tdisplacement=1.5"});
}

// Level 50 means 15 - 14.9 * 0.5 = 7.55 degrees, and the face rotation angle is kept at twice
// that, 15.1.
TEST_F(DialogTest, DownsampleSliderThenOkStoresTheSettings) {
  ReductionParameters r;
  r.position_difference_unit = 3;
  r.position_difference_measure = 7.0;
  use_script({"set quality_level=50", "ok"});
  EXPECT_EQ(vkw_show_downsample_options(r), 1);
  EXPECT_FALSE(stored("downsample_type").empty());
  EXPECT_DOUBLE_EQ(r.normal_difference, 7.55);
  EXPECT_DOUBLE_EQ(r.face_rotation_angle, 15.1);
  EXPECT_EQ(r.type, 0u);
  EXPECT_EQ(r.position_difference_unit, 3u);  // tab 0 leaves the explicit values
  EXPECT_EQ(r.position_difference_measure, 7.0);
  EXPECT_EQ(stored("downsample_type"), "0");
  EXPECT_EQ(stored("downsample_normal_difference"), "7.55");
  EXPECT_EQ(stored("downsample_position_difference_percentage"), "3");
  EXPECT_EQ(stored("downsample_position_difference_unit"), "3");
  EXPECT_EQ(stored("downsample_position_difference_measure"), "7");
  // The slider's action moved the angle field and the buddy at once.
  EXPECT_EQ(shown("set"), std::vector<std::string>{"set\tDownsampleOptions\tquality_level=50"});
}

// Cancel returns 0 and writes no preference, but it does not roll the record back. A caller that
// needs the old angles after a cancel must keep its own copy.
TEST_F(DialogTest, DownsampleSliderThenCancelStoresNothing) {
  ReductionParameters r;
  use_script({"set quality_level=100", "cancel"});
  EXPECT_EQ(vkw_show_downsample_options(r), 0);
  EXPECT_TRUE(stored("downsample_type").empty());
  EXPECT_TRUE(stored("downsample_normal_difference").empty());
  EXPECT_TRUE(stored("downsample_type").empty());
  // The live edit stays in the record.
  EXPECT_DOUBLE_EQ(r.normal_difference, 0.1);
  EXPECT_DOUBLE_EQ(r.face_rotation_angle, 0.2);
}

// With option_type=1 the typed fields are what counts, unit and displacement included, where tab 0
// left those two alone. The face rotation angle still follows as twice the angle.
TEST_F(DialogTest, DownsampleExplicitTabReadsTheFields) {
  ReductionParameters r;
  use_script({"ok option_type=1 angle=12 displacement_unit=4 displacement=0.5"});
  EXPECT_EQ(vkw_show_downsample_options(r), 1);
  EXPECT_EQ(r.type, 1u);
  EXPECT_EQ(r.normal_difference, 12.0);
  EXPECT_EQ(r.face_rotation_angle, 24.0);
  EXPECT_EQ(r.position_difference_unit, 4u);
  EXPECT_EQ(r.position_difference_measure, 0.5);
  EXPECT_EQ(stored("downsample_position_difference_unit"), "4");
}

TEST_F(DialogTest, DownsampleAngleFieldMovesTheSlider) {
  ReductionParameters r;
  use_script({"set angle=7.55", "cancel"});
  vkw_show_downsample_options(r);
  EXPECT_EQ(r.normal_difference, 7.55);
  // Exact comparison holds because doubling a binary floating-point number loses nothing: twice
  // the double nearest 7.55 is the double nearest 15.1.
  EXPECT_EQ(r.face_rotation_angle, 15.1);
  ASSERT_EQ(shown("set").size(), 1u);
  // A NaN, a text or a cleared unit cannot reach the record.
  use_script({"ok option_type=1 angle=nan displacement=abc displacement_unit=9"});
  r = ReductionParameters();
  r.position_difference_unit = 5;
  EXPECT_EQ(vkw_show_downsample_options(r), 1);
  EXPECT_EQ(r.normal_difference, 3.08);
  EXPECT_EQ(r.position_difference_measure, 0.25);
  EXPECT_EQ(r.position_difference_unit, 5u);
  // Three bad values leave only two refused lines, so this count is not the number of bad fields.
  EXPECT_EQ(shown("refused").size(), 2u);
}

// A dialog that cannot open returns -1, which keeps it apart from a cancel, 0. The second half
// restores a parent window through use_script and then removes the dialog's own resource, so the
// later message shows that the search got past the parent.
TEST_F(DialogTest, DownsampleWithoutWindowChangesNothing) {
  ReductionParameters r;
  use_headless();
  EXPECT_EQ(vkw_show_downsample_options(r), -1);
  EXPECT_TRUE(stored("downsample_type").empty());
  EXPECT_EQ(log_, std::vector<std::string>{"Can not find any parent window"});
  use_script({"ok"});
  remove_nib("DownsampleOptions");
  EXPECT_EQ(vkw_show_downsample_options(r), -1);
  EXPECT_EQ(log_.back(), "Can not find dialog window");
  EXPECT_TRUE(stored("downsample_type").empty());
}

TEST_F(DialogTest, CreateMeshPreselectsAndStoresTheType) {
  struct Case {
    uint32_t before;
    const char* answer;
    int code;
    const char* shown;
    uint32_t after;
  };
  // The list index is the type less one: 1 shows as 0 and 2 as 1. The unknown type 7 preselects
  // index 1, and OK then writes 2 over it. In the last row the field is changed before the cancel,
  // yet the record keeps its 2.
  const Case cases[] = {
      {1, "ok", 1, "surface_type=0", 1},
      {2, "ok", 1, "surface_type=1", 2},
      {7, "ok", 1, "surface_type=1", 2},
      {1, "ok surface_type=1", 1, "surface_type=0", 2},
      {2, "cancel surface_type=0", 0, "surface_type=1", 2},
  };
  for (const Case& c : cases) {
    use_script({c.answer});
    CreateMeshOptions options;
    options.surface_type = c.before;
    EXPECT_EQ(vkw_show_create_mesh_options(options), c.code) << c.answer;
    EXPECT_EQ(options.surface_type, c.after) << c.before << " " << c.answer;
    // front() has to be this pass's dialog line, so the check relies on use_script starting a new
    // list for each case.
    EXPECT_EQ(ui_->shown().front(), std::string("dialog\tCreateMeshOptions\t") + c.shown);
  }
}

TEST_F(DialogTest, SurfaceTypeQuestionStoresOnlyAfterOk) {
  struct Case {
    const char* stored_before;  // nullptr: nothing stored
    const char* answer;
    bool answered;
    uint32_t type;
    const char* preselected;
    const char* stored_after;
  };
  // No stored text and unreadable text differ: the first preselects type 1, "abc" type 2. Leading
  // blanks and a plus sign are accepted, and OK rewrites "  +1" as plain "1". After a cancel the
  // output stays 0 and the stored text is untouched.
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
    // A new store for each case keeps an earlier OK from leaking in; the last row expects nothing
    // stored although the rows before it stored a type. It must be installed before the starting
    // text is written.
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

TEST_F(DialogTest, OptionsDialogShowsAndSavesTheRecord) {
  KorvuOptions o;
  o.initialize("tr");
  o.cross_section_edit.selected_index = 1;
  o.use_groups = false;
  o.stiffness = 4.5;
  o.fix_boundary_vertices = false;
  o.curve_smoothness_threshold = 12.5;
  o.ultra_smoothing_state = 1;
  // Each value here differs from the one the dialog opens with, so a field that failed to save
  // would show up below. The language list is disabled, so its change alone is refused while the
  // rest of the same line is still applied.
  use_script(
      {"save language=0 cross_section_edit=0 use_groups=1 split_upsample_boundary=0 "
       "direct_access_to_korvu_commands=1 fix_curve_vertices=0 "
       "split_create_mesh_boundary=0 curve_smoothness_threshold=45 "
       "ultra_smoothing_state=0"});
  EXPECT_EQ(vkw_show_korvu_options(o), 1);
  // The literals are split after some \x escapes because a hex escape takes in every hex digit
  // that follows: "\xa7" joined to "e" would be read as one oversized character code.
  EXPECT_EQ(
      ui_->shown().front(),
      "dialog\tKorvuOptions\tlanguage=1\tlanguage.items=English|T\xc3\xbcrk\xc3\xa7"
      "e\t"
      "language.enabled=0\tcross_section_edit=1\t"
      "cross_section_edit.items=\xc3\x96l\xc3\xa7"
      "ekleme|Kayd\xc4\xb1rma\tuse_groups=0\t"
      "split_upsample_boundary=1\tdirect_access_to_korvu_commands=0\tfix_curve_vertices=1\t"
      "split_create_mesh_boundary=1\tcurve_smoothness_threshold=12.5\tultra_smoothing_state=1");
  EXPECT_EQ(shown("refused"), std::vector<std::string>{"refused\tKorvuOptions\tlanguage=0"});
  EXPECT_EQ(o.language.selected_code(), "tr");
  EXPECT_EQ(o.cross_section_edit.selected_code(), "sc");
  EXPECT_TRUE(o.use_groups);
  EXPECT_FALSE(o.split_upsample_boundary);
  EXPECT_TRUE(o.direct_access_to_korvu_commands);
  EXPECT_FALSE(o.fix_curve_vertices);
  EXPECT_FALSE(o.split_create_mesh_boundary);
  EXPECT_EQ(o.curve_smoothness_threshold, 45.0);
  EXPECT_EQ(o.ultra_smoothing_state, 0u);
  // Saving sets stiffness from 4.5 to 1.0 although the dialog has no field for it; the cancel test
  // below expects 4.5 to survive.
  EXPECT_EQ(o.stiffness, 1.0);
  EXPECT_FALSE(o.fix_boundary_vertices);  // neither shown nor changed
}

TEST_F(DialogTest, OptionsDialogCancelChangesNothing) {
  KorvuOptions o;
  o.initialize("en");
  o.stiffness = 4.5;
  use_script({"cancel use_groups=0 cross_section_edit=1 ultra_smoothing_state=1"});
  EXPECT_EQ(vkw_show_korvu_options(o), 0);
  EXPECT_TRUE(o.use_groups);
  EXPECT_EQ(o.cross_section_edit.selected_code(), "sc");
  EXPECT_EQ(o.ultra_smoothing_state, 0u);
  EXPECT_EQ(o.stiffness, 4.5);
  EXPECT_FALSE(o.show());  // the script is used up: Cancel
  use_headless();
  // show() returns false both for a cancel and for a missing window; only the log message tells
  // the two apart.
  EXPECT_FALSE(o.show());
  EXPECT_EQ(log_.back(), "Can not find any parent window");
}

TEST(KorvuOptions, SelectsByCodeThenLabel) {
  struct Case {
    const char* language;
    const char* code;
    const char* first_method_label;
  };
  // Both the code "tr" and the Turkish label select Turkish, but only the code brings Turkish
  // method labels; the label leaves them English. The unknown "de" ends up as English.
  const Case cases[] = {{"tr", "tr",
                         "\xc3\x96l\xc3\xa7"
                         "ekleme"},
                        {"T\xc3\xbcrk\xc3\xa7"
                         "e",
                         "tr", "Scale"},
                        {"en", "en", "Scale"},
                        {"de", "en", "Scale"}};
  for (const Case& c : cases) {
    KorvuOptions o;
    o.initialize(c.language);
    EXPECT_EQ(o.language.selected_code(), c.code) << c.language;
    EXPECT_EQ(o.cross_section_edit.labels[0], c.first_method_label) << c.language;
    EXPECT_EQ(o.cross_section_edit.selected_code(), "sc");
  }
  KorvuOptions o;
  o.initialize("en");
  // A text from another list, or a label in the language not loaded, matches nothing, and the
  // selection stays on the first entry.
  o.language.select("Scale");
  EXPECT_EQ(o.language.selected_code(), "en");
  o.cross_section_edit.select("Kayd\xc4\xb1rma");
  EXPECT_EQ(o.cross_section_edit.selected_code(), "sc");
  o.cross_section_edit.select("Offset");
  EXPECT_EQ(o.cross_section_edit.selected_code(), "of");
  // Selecting a language afterwards moves only that list's selection; the method labels remain
  // those chosen by initialize.
  o.language.select("tr");
  EXPECT_EQ(o.cross_section_edit.labels[1], "Offset");  // not relabelled
}
