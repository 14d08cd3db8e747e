/*
 * Runs the downsampling dialog from scripts and checks what reaches the record and what reaches
 * the preferences. A "set" step edits a field while the dialog is open and changes the record at
 * once; "ok" or "cancel" then closes it, and preferences are written on ok alone. The answer is 1
 * for ok, 0 for cancel and -1 when no dialog could be shown.
 */
#include "mirror/reduction_parameters.h"

#include "../host/dialog_test_support.h"

TEST_F(DialogTest, DownsampleShowsTheRecord) {
  ReductionParameters r;
  r.position_difference_unit = 2;
  r.position_difference_measure = 1.5;
  use_script({"cancel"});
  EXPECT_EQ(vkw_show_downsample_options(r), 0);
  // Level 80 matches 3.08 degrees: the angle is 0.1 at level 100 and grows by 0.149 per level
  // below it, so 0.1 + 20 * 0.149 = 3.08. The unit is a zero-based index into the items, so 2 is
  // metres.
  EXPECT_EQ(
      shown("dialog"),
      std::vector<std::string>{"dialog\tDownsampleOptions\toption_type=0\tquality_level=80\t"
                               "quality_level_buddy=80\tangle=3.08\tdisplacement_unit=2\t"
                               "displacement_unit.items=mm.|cm.|m.|km.|in.|ft.\tdisplacement=1.5"});
}

TEST_F(DialogTest, DownsampleSliderThenOkStoresTheSettings) {
  ReductionParameters r;
  r.position_difference_unit = 3;
  r.position_difference_measure = 7.0;
  use_script({"set quality_level=50", "ok"});
  EXPECT_EQ(vkw_show_downsample_options(r), 1);
  EXPECT_FALSE(stored("downsample_type").empty());
  // Level 50 gives 0.1 + 50 * 0.149 = 7.55, and the rotation angle follows at twice that.
  EXPECT_DOUBLE_EQ(r.normal_difference, 7.55);
  EXPECT_DOUBLE_EQ(r.face_rotation_angle, 15.1);
  EXPECT_EQ(r.type, 0u);
  EXPECT_EQ(r.position_difference_unit, 3u);  // tab 0 leaves the explicit values
  EXPECT_EQ(r.position_difference_measure, 7.0);
  EXPECT_EQ(stored("downsample_type"), "0");
  EXPECT_EQ(stored("downsample_normal_difference"), "7.55");
  // The percentage was not edited, yet ok stores the whole record, so its default of 3 is written
  // too.
  EXPECT_EQ(stored("downsample_position_difference_percentage"), "3");
  EXPECT_EQ(stored("downsample_position_difference_unit"), "3");
  EXPECT_EQ(stored("downsample_position_difference_measure"), "7");
  // The slider's action moved the angle field and the buddy at once.
  EXPECT_EQ(shown("set"), std::vector<std::string>{"set\tDownsampleOptions\tquality_level=50"});
}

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

TEST_F(DialogTest, DownsampleExplicitTabReadsTheFields) {
  ReductionParameters r;
  // Fields given on the "ok" step are filled in and confirmed together, without a "set" step
  // before.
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
  // Compared exactly: the typed angle must be kept as it is and not be recomputed from the
  // slider's whole levels.
  EXPECT_EQ(r.normal_difference, 7.55);
  EXPECT_EQ(r.face_rotation_angle, 15.1);
  ASSERT_EQ(shown("set").size(), 1u);
  // A NaN, a text or a cleared unit cannot reach the record.
  use_script({"ok option_type=1 angle=nan displacement=abc displacement_unit=9"});
  r = ReductionParameters();
  // Not the default of 0, so the check below tells a kept value from a reset one. Index 9 lies
  // outside the six units.
  r.position_difference_unit = 5;
  // Bad fields do not stop the ok; each keeps the value that the record had before.
  EXPECT_EQ(vkw_show_downsample_options(r), 1);
  EXPECT_EQ(r.normal_difference, 3.08);
  EXPECT_EQ(r.position_difference_measure, 0.25);
  EXPECT_EQ(r.position_difference_unit, 5u);
  EXPECT_EQ(shown("refused").size(), 2u);
}

TEST_F(DialogTest, DownsampleWithoutWindowChangesNothing) {
  ReductionParameters r;
  use_headless();
  EXPECT_EQ(vkw_show_downsample_options(r), -1);
  EXPECT_TRUE(stored("downsample_type").empty());
  EXPECT_EQ(log_, std::vector<std::string>{"Can not find any parent window"});
  // Now a window is available but the dialog's own resource is gone, which fails at a later step
  // with another message. The scripted ok is not reached, so nothing is stored.
  use_script({"ok"});
  remove_nib("DownsampleOptions");
  EXPECT_EQ(vkw_show_downsample_options(r), -1);
  EXPECT_EQ(log_.back(), "Can not find dialog window");
  EXPECT_TRUE(stored("downsample_type").empty());
}
