/*
 * Checks the conversion between angle and quality level, and then two option dialogs driven by
 * scripted answers. For a dialog the test fills a record, lets the script change fields and press
 * a button, and compares both the line that was shown and the record afterwards. Confirming writes
 * the fields back, while cancelling the mesh dialog leaves its record alone.
 */
#include <cmath>

#include "dialog_test_support.h"
#include "host/option_dialogs.h"

namespace {

struct QualityCase {
  double angle;
  long quality;
  friend void PrintTo(const QualityCase& c, std::ostream* os) {
    *os << c.angle << " -> " << c.quality;
  }
};

class QualityOfAngle : public testing::TestWithParam<QualityCase> {};

}  // namespace

TEST_P(QualityOfAngle, MapsTheAngleRangeOntoZeroToHundred) {
  EXPECT_EQ(quality_from_angle(GetParam().angle, 0.1, 15.0), GetParam().quality);
}

// The level is 100 * (15 - angle) / 14.9 with the fraction dropped: 3.08 gives 11.92 / 14.9, or
// 80, and 0.0 gives 100.67, or 100. It is held at 0 from below but may pass 100, as -14.8 shows
// with 200; a huge value stops at 2147483647, and a NaN gives 0.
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
  // Unlike the other direction, a level over 100 is held at the lowest angle.
  EXPECT_DOUBLE_EQ(angle_from_quality(250, 0.1, 15.0), 0.1);
}

TEST_F(DialogTest, CreateMeshPreselectsAndStoresTheType) {
  struct Case {
    uint32_t before;
    const char* answer;
    int code;
    const char* shown;
    uint32_t after;
  };
  // Type 1 is choice 0; types 2 and 7 both show as choice 1, so 7 is stored as 2 after a plain ok.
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
    EXPECT_EQ(ui_->shown().front(), std::string("dialog\tCreateMeshOptions\t") + c.shown);
  }
}

TEST_F(DialogTest, OptionsDialogShowsAndSavesTheRecord) {
  KorvuOptionRecord o;
  // Each shown field starts out different from its scripted answer, so a field that is not written
  // back cannot pass by luck.
  o.initialize("tr");
  o.cross_section_edit.selected_index = 1;
  o.use_groups = false;
  o.stiffness = 4.5;
  o.fix_boundary_vertices = false;
  o.curve_smoothness_threshold = 12.5;
  o.ultra_smoothing_state = 1;
  use_script(
      {"save language=0 cross_section_edit=0 use_groups=1 split_upsample_boundary=0 "
       "direct_access_to_korvu_commands=1 fix_curve_vertices=0 "
       "split_create_mesh_boundary=0 curve_smoothness_threshold=45 "
       "ultra_smoothing_state=0"});
  EXPECT_EQ(vkw_show_korvu_options(o), 1);
  // The literals are split after \xa7 because the hex escape would take the following e as one
  // more digit.
  EXPECT_EQ(
      ui_->shown().front(),
      "dialog\tKorvuOptions\tlanguage=1\tlanguage.items=English|T\xc3\xbcrk\xc3\xa7"
      "e\t"
      "language.enabled=0\tcross_section_edit=1\t"
      "cross_section_edit.items=\xc3\x96l\xc3\xa7"
      "ekleme|Kayd\xc4\xb1rma\tuse_groups=0\t"
      "split_upsample_boundary=1\tdirect_access_to_korvu_commands=0\tfix_curve_vertices=1\t"
      "split_create_mesh_boundary=1\tcurve_smoothness_threshold=12.5\tultra_smoothing_state=1");
  // The language list is disabled, so the scripted change is refused and tr stays selected.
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
  // Saving sets stiffness to 1 although the dialog does not show it.
  EXPECT_EQ(o.stiffness, 1.0);
  EXPECT_FALSE(o.fix_boundary_vertices);  // neither shown nor changed
}
