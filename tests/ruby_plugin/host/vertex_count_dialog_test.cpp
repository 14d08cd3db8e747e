/*
 * Covers asking the user for a number of Bezier vertices, from the raw dialog up to the value the
 * curve code receives, and the lookup of the dialog's resource file. The raw call returns the
 * number entered or -1 when there is no answer. The curve's wrapper turns that into an unsigned
 * count in which 0 means no change. Scripts supply the user's answers, and the recorded events
 * show what the dialog did.
 */
#include "bezier/bezier3d.h"
#include "dialog_test_support.h"
#include "host/nib_paths.h"
#include "host/vertex_count_dialog.h"

namespace {

struct AskCase {
  const char* answer;  // the scripted user's answer
  int count;
  unsigned expected;
  // The test framework finds this friend by argument-dependent lookup and uses it to print the
  // parameter in failure messages.
  friend void PrintTo(const AskCase& c, std::ostream* os) {
    *os << "'" << c.answer << "' over " << c.count;
  }
};

class AskVertices : public DialogTest, public testing::WithParamInterface<AskCase> {};

}  // namespace

// Counts above 15 are cut to 15 and fractions are dropped, so 40 gives 15 and 7.9 gives 7.
// Cancelling, an invalid or negative number, or the count the curve already has gives 0.
TEST_P(AskVertices, AnswersTheNewCountCappedOrZero) {
  use_script({GetParam().answer});
  EXPECT_EQ(Bezier3D::ask_number_of_vertices(GetParam().count), GetParam().expected);
  EXPECT_TRUE(log_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AskVertices,
    testing::Values(AskCase{"ok numverts=40", 5, 15}, AskCase{"ok numverts=16", 5, 15},
                    AskCase{"ok numverts=15", 5, 15}, AskCase{"ok numverts=7", 5, 7},
                    AskCase{"ok numverts=0", 5, 0}, AskCase{"ok numverts=5", 5, 0},
                    AskCase{"ok", 5, 0}, AskCase{"ok numverts=-3", 5, 0},
                    AskCase{"cancel numverts=9", 5, 0}, AskCase{"folder /tmp", 5, 0},
                    AskCase{"ok numverts=nan", 5, 0}, AskCase{"ok numverts=7.9", 5, 7}));

TEST_F(DialogTest, VertexDialogShowsTheCountAndEndsWithTheButton) {
  use_script({"set numverts=40", "ok"});
  // The raw dialog applies no cap: 40 comes back as entered, and the limit of 15 belongs to the
  // wrapper.
  EXPECT_EQ(vkw_ask_number_of_vertices(5), 40);
  const std::vector<std::string> expected = {
      "dialog\tBezierNumVerts\tnumverts=5", "set\tBezierNumVerts\tnumverts=40",
      "press\tBezierNumVerts\tok", "dialog-end\tBezierNumVerts\t1"};
  EXPECT_EQ(ui_->shown(), expected);
}

// Running out of answers acts as a cancel, so a short script ends the dialog instead of leaving it
// waiting.
TEST_F(DialogTest, VertexDialogCancelledByAUsedUpScript) {
  use_script({});
  EXPECT_EQ(vkw_ask_number_of_vertices(5), -1);
  EXPECT_EQ(shown("dialog-end"), std::vector<std::string>{"dialog-end\tBezierNumVerts\t0"});
}

TEST_F(DialogTest, NoParentWindowAnswersMinusOneAndLogs) {
  use_headless();
  EXPECT_EQ(vkw_ask_number_of_vertices(5), -1);
  EXPECT_EQ(Bezier3D::ask_number_of_vertices(5), 0u);
  // Each of the two calls logs its own message; the wrapper turns the -1 into 0.
  EXPECT_EQ(log_, (std::vector<std::string>{"Can not find any parent window",
                                            "Can not find any parent window"}));
}

TEST_F(DialogTest, MissingResourceFileAnswersMinusOneAndLogs) {
  write_preference_text(preference::language, "tr");  // only the English files exist
  use_script({"ok numverts=7"});
  EXPECT_EQ(vkw_ask_number_of_vertices(5), -1);
  EXPECT_EQ(log_, std::vector<std::string>{"Can not find dialog window"});
  EXPECT_TRUE(ui_->shown().empty());
  EXPECT_EQ(ui_->answers_left(), 1u);  // nothing was asked
}

namespace {

struct NibCase {
  const char* folder;
  const char* stored_language;  // nullptr: nothing stored
  const char* expected;
  friend void PrintTo(const NibCase& c, std::ostream* os) {
    *os << c.folder << " " << (c.stored_language ? c.stored_language : "(none)");
  }
};

class NibPaths : public DialogTest, public testing::WithParamInterface<NibCase> {};

}  // namespace

// The language selects both the subfolder and the file suffix. A missing, empty or malformed value
// falls back to "en", but a well-formed code such as "de" is used as it stands. "/Plugins" gets a
// further "korvu" folder, while "/Apps/dremallt_x" is used directly.
TEST_P(NibPaths, FollowTheFolderAndLanguage) {
  set_plugin_foldername(GetParam().folder);
  if (GetParam().stored_language)
    write_preference_text(preference::language, GetParam().stored_language);
  EXPECT_EQ(get_nib_path("BezierNumVerts"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NibPaths,
    testing::Values(
        NibCase{"/Plugins", "tr", "/Plugins/korvu/res/tr/ltBezierNumVerts_tr.nib"},
        NibCase{"/Plugins", nullptr, "/Plugins/korvu/res/en/ltBezierNumVerts_en.nib"},
        NibCase{"/Plugins", "", "/Plugins/korvu/res/en/ltBezierNumVerts_en.nib"},
        NibCase{"/Apps/dremallt_x", "tr", "/Apps/dremallt_x/res/tr/ltBezierNumVerts_tr.nib"},
        NibCase{"/Plugins", "de", "/Plugins/korvu/res/de/ltBezierNumVerts_de.nib"},
        // A stored text that is no language code cannot lead the path away.
        NibCase{"/Plugins", "../../etc", "/Plugins/korvu/res/en/ltBezierNumVerts_en.nib"},
        NibCase{"/Plugins", "tr/..", "/Plugins/korvu/res/en/ltBezierNumVerts_en.nib"}));
