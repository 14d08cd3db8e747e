// Word matching of camera makes and models against table rows, the row
// parser on regular and malformed rows, and the tie-break between several
// matching rows.
#include "camera_database/make_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "comma_locale.h"
#include "scratch_folder.h"

namespace {

TEST(MakeModelText, TokenizeDropsEmptyRunsAndDiffKeepsBlanks) {
  std::vector<std::string> tokens;
  tokenize_line(";;a;; b c;", tokens, ";");
  EXPECT_EQ(tokens, (std::vector<std::string>{"a", " b c"}));
  EXPECT_EQ(get_diff_words("canon", "canon powershot a70"), " powershot a70 ");
  EXPECT_EQ(get_diff_words("digital zoom camera company", "easyshare_c330 zoom"), "easyshare c330  ");
  EXPECT_EQ(to_lower_case("EOS \xC4X"), "eos \xC4x");
}

struct WordCase {
  const char* words;
  const char* line;
  bool strict;
  bool expected;
};

TEST(MakeModelText, WordTest) {
  const WordCase cases[] = {
      {"canon", "canon powershot a70;compact;x", false, true},
      {"eastman kodak company", "kodak c330;compact", false, true},
      {"powershot a70", "canon powershot a70;compact", true, true},
      // The digit word ends the model: matches although "powershot" is absent.
      {"ixus a70", "canon powershot a70;compact", true, true},
      // Strict needs every word when none is a final number.
      {"eos mark ii", "canon eos 5d mark iii;slr", true, false},
      {"eos 5d mark iii", "canon eos 5d mark iii;slr", true, true},
      // Only the first field counts.
      {"compact", "canon powershot a70;compact", false, false},
      // A version suffix lets an inner number decide.
      {"photosmart r707 (v01.00)", "hewlett-packard hp photosmart r707;compact", true, true},
      {"photosmart r707 v01.00", "hewlett-packard hp photosmart r707;compact", true, false},
      {"", "canon;x", true, false},
      {"", "canon;x", false, false},
      {"a70", "canon powershot a700;compact", true, false},
      // A bare number is a word of many series: it decides nothing alone,
      // as the last word or as the only one.
      {"canoscan lide 100", "canon digital ixus 100 is;compact", true, false},
      {"ipad mini 4", "apple iphone 4;phone", true, false},
      {"4", "apple iphone 4;phone", true, true},  // every word is a token
      {"lide 100 (v1.0)", "canon digital ixus 100 is;compact", true, true},
  };
  for (const WordCase& c : cases)
    EXPECT_EQ(find_in_line(c.words, c.line, c.strict), c.expected) << c.words << " / " << c.line;
}

// What a parsed row holds; negative numbers mean "unset".
struct RowCase {
  const char* row;
  int width, height;
  double sensor_width, sensor_height;
  double inches;
  double focal_w, focal_t;
  const char* model;
};

// Parses every kind of row and checks what each holds.
void expect_rows_of_every_kind() {
  const RowCase cases[] = {
      {"canon powershot a70;compact;2048 x 1536; ;1/2.7 \"  (5.27 x 3.96 mm, 0.2 cm);35 mm;105 mm ;102",
       2048, 1536, 5.27, 3.96, 1 / 2.7, 35, 105, "CANON POWERSHOT A70"},
      {"canon eos 10d;slr;3072 x 2048; ;22.7 x 15.1 mm  (3.42 cm); ; ;105", 3072, 2048, 22.7, 15.1,
       -1, -1, -1, "CANON EOS 10D"},
      {"nikon d70;slr;3008 x 2000; ;23.7 x 15.5 mm (nikon dx); ; ;659", 3008, 2000, 23.7, 15.5, -1, -1,
       -1, "NIKON D70"},
      // "(interpolated:" is not the word "interpolated:": that size stays unset.
      {"agfa ephoto cl30;compact;1152 x 864 ;(interpolated: 1440 x 1080); ;35 mm;35 mm;4", 1152, 864,
       -1, -1, -1, 35, 35, "AGFA EPHOTO CL30"},
      {"apple iphone;compact;1600 x 1200; ;20.7 x 13.8 mm  (2.85 cm);24 mm;24 mm;1080", 1600, 1200,
       20.7, 13.8, -1, 24, 24, "APPLE IPHONE"},
      // Lens column missing: the blank lands in the resolution column.
      {"canon powershot g10;4416 x 3312; ;1/1.7 \" (7.60 x 5.70 mm, 0.43 cm);28 mm;140 mm;81", -1, -1,
       -1, -1, -1, 140, 81, "CANON POWERSHOT G10"},
      // The empty field shifts the row number into the tele column.
      {"kodak dcs720x;slr;1728 x 1152; ; ; ;;476", 1728, 1152, -1, -1, -1, -1, 476, "KODAK DCS720X"},
      {"pentax optio s10;ultra compact;3648 x 2736; ;1/1.8;38 mm;114 mm ;909", 3648, 2736, -1, -1, -1,
       38, 114, "PENTAX OPTIO S10"},
      {"fujifilm finepixs1pro;slr;3040 x 2016 ; ;1.1 \"; ; ;325", 3040, 2016, -1, -1, 1.1, -1, -1,
       "FUJIFILM FINEPIXS1PRO"},
      // Two optical formats: the second has no height after it.
      {"minolta rd-3000;slr;2000 x 1312; ;2 x 1/2 \"; ; ;1", 2000, 1312, -1, -1, 2, -1, -1,
       "MINOLTA RD-3000"},
      // A resolution with a non-ASCII multiplication sign has no 'x'.
      {"nikon coolpix s510;compact;3264 \xC3\x97 2448; ; ; ; ;1", -1, -1, -1, -1, -1, -1, -1,
       "NIKON COOLPIX S510"},
      {"kodak cx7220;compact; ; ;1/2.7 \" (5.27 x 3.96 mm, 0.2 cm); ; ;2", -1, -1, 5.27, 3.96, 1 / 2.7,
       -1, -1, "KODAK CX7220"},
      {"samsung nv8;compact;3264 x 2448; ;1.1.76 \" (7.53 x 5.64 mm, 0.94 cm); ; ;3", 3264, 2448, 7.53,
       5.64, 1.1, -1, -1, "SAMSUNG NV8"},
      // Fewer than seven fields: nothing but the names.
      {"short row;slr;10 x 10", -1, -1, -1, -1, -1, -1, -1, "SHORT ROW"},
      {"", -1, -1, -1, -1, -1, -1, -1, ""},
      {";;;;;;;", -1, -1, -1, -1, -1, -1, -1, ""},
      {" x ; x ; x ; x ; x ; x ; x ", 0, 0, 0, 0, -1, 0, 0, "X"},
      {"huge;slr;99999999999999999 x -5; ;1e400 x 2 mm;1e300 mm;nan mm;1", 65535, 65531, HUGE_VAL, 2,
       -1, HUGE_VAL, -2, "HUGE"},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.row);
    testing::internal::CaptureStderr();
    CameraProperties p;
    const CameraProperties copy = fill_properties(c.row, p);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(copy.model.value, p.model.value);
    EXPECT_EQ(p.model.value, c.model);
    EXPECT_TRUE(p.make.is_set);
    EXPECT_EQ(p.make.value, "");
    EXPECT_EQ(p.max_resolution.is_set, c.width >= 0);
    if (c.width >= 0) {
      EXPECT_EQ(p.max_resolution.value.width, c.width);
      EXPECT_EQ(p.max_resolution.value.height, c.height);
    }
    EXPECT_EQ(p.sensor_size.is_set, c.sensor_width >= 0);
    if (c.sensor_width >= 0) {
      EXPECT_DOUBLE_EQ(p.sensor_size.value.width, c.sensor_width);
      EXPECT_DOUBLE_EQ(p.sensor_size.value.height, c.sensor_height);
    }
    EXPECT_EQ(p.sensor_inches.is_set, c.inches >= 0);
    if (c.inches >= 0) {
      EXPECT_DOUBLE_EQ(p.sensor_inches.value, c.inches);
    }
    EXPECT_EQ(p.focal_length_w.is_set, c.focal_w >= 0);
    if (c.focal_w >= 0) {
      EXPECT_FLOAT_EQ(p.focal_length_w.value, float(c.focal_w));
    }
    if (c.focal_t == -2) {
      EXPECT_TRUE(std::isnan(p.focal_length_t.value));
    } else {
      EXPECT_EQ(p.focal_length_t.is_set, c.focal_t >= 0);
      if (c.focal_t >= 0) {
        EXPECT_FLOAT_EQ(p.focal_length_t.value, float(c.focal_t));
      }
    }
    EXPECT_FALSE(p.interpolated_resolution.is_set);
  }
}

TEST(MakeModelParser, RowsOfEveryKind) { expect_rows_of_every_kind(); }

// The table's sizes and focal lengths ("5.27 x 3.96 mm") read the same
// after the host has set a locale with a decimal comma.
TEST(MakeModelParser, RowsReadTheSameUnderADecimalComma) {
  CommaNumericLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma can be had here";
  expect_rows_of_every_kind();
}

TEST(MakeModelParser, MalformedRowIsReportedAsAFailedAssertion) {
  testing::internal::CaptureStderr();
  CameraProperties p;
  fill_properties("canon powershot g10;4416 x 3312; ;1/1.7 \" (7.60 x 5.70 mm, 0.43 cm);28 mm;140 mm;81", p);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ASSERT failed tokens2.size()>1"), std::string::npos) << err;
  EXPECT_FALSE(p.is_usable());
}

TEST(MakeModelParser, InterpolatedWordReadsTheSize) {
  CameraProperties p;
  fill_properties("x y;compact;640 x 480; interpolated: 800 x 600 ; ; ; ;1", p);
  ASSERT_TRUE(p.interpolated_resolution.is_set);
  EXPECT_EQ(p.interpolated_resolution.value.width, 800);
  EXPECT_EQ(p.interpolated_resolution.value.height, 600);
}

const char* const kRows[] = {
    "make model;lens;max resolution; ;sensor size;focal-length(w);focal-length(t);",
    "canon powershot a5;compact;1024 x 768; ;1/2.7 \" (5.27 x 3.96 mm, 0.2 cm); ; ;1",
    "canon powershot a5 zoom;compact;1024 x 768; ;1/2.7 \" (5.27 x 3.96 mm, 0.2 cm); ; ;2",
    "hewlett-packard hp photosmart r707;compact;2608 x 1952; ;1/2.5 \" (5.76 x 4.29 mm, 0.72 cm); ; ;3",
    "leica d-lux 3;compact;4224 x 2376; ;1/1.65 \" (7.8 x 4.4 mm, 0.9 cm); ; ;4",
    "leica digilux 3;slr;3136 x 2352; ;17.3 x 13.0 mm  (2.16 cm); ; ;5",
    "Nikon D1;slr;2000 x 1312; ;23.7 x 15.6 mm; ; ;6",
};
const uint32_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);

struct MatchCase {
  const char* make;
  const char* model;
  const char* expected;  // upper-case row name, or nullptr for no match
};

// Asks each case of the table of `rows` and checks the row it gets.
template <size_t N>
void expect_matches(const char* const* rows, uint32_t count, const MatchCase (&cases)[N]) {
  for (const MatchCase& c : cases) {
    CameraProperties p;
    p.make.set(c.make);
    p.model.set(c.model);
    const bool found = MakeModel::get_properties(p, rows, count);
    EXPECT_EQ(found, c.expected != nullptr) << c.make << " " << c.model;
    if (found && c.expected) {
      EXPECT_EQ(p.model.value, c.expected) << c.make << " " << c.model;
    }
  }
}

TEST(MakeModel, MatchesAndTieBreaks) {
  const MatchCase cases[] = {
      {"Canon", "Canon PowerShot A5 Zoom", "CANON POWERSHOT A5"},
      {"Canon", "Canon PowerShot A5", "CANON POWERSHOT A5"},
      {"Hewlett-Packard", "HP PhotoSmart R707 (V01.00)", "HEWLETT-PACKARD HP PHOTOSMART R707"},
      // "d-lux 3" is a candidate by its number alone; the row naming the
      // whole model wins.
      {"LEICA", "DIGILUX 3", "LEICA DIGILUX 3"},
      {"LEICA", "D-LUX 3", "LEICA D-LUX 3"},
      // A plain name the rows lack: "leica digilux 3" holds a word beyond it.
      {"Leica Camera AG", "Digilux", nullptr},
      // Upper-case letters in a row match too.
      {"NIKON CORPORATION", "NIKON D1", "NIKON D1"},
      {"HP", "", nullptr},
      {"", "", nullptr},
      {"Sony", "DSC-W300", nullptr},
  };
  expect_matches(kRows, kRowCount, cases);
}

// Of several candidates, those naming every word of the model come first;
// among them (or among all, when none does) the last word decides, then the
// table order. The first rows here would win by the last word alone.
TEST(MakeModel, TieBreakPrefersARowNamingTheWholeModel) {
  const char* const rows[] = {
      "leica c-lux 3;compact;3648 x 2736; ;1/2.33 \" (6.08 x 4.56 mm, 0.76 cm); ; ;1",
      "leica d-lux 3;compact;3648 x 2736; ;1/1.65 \" (7.76 x 5.81 mm, 0.97 cm); ; ;2",
      "leica digilux 3;slr;3136 x 2352; ;17.3 x 13.0 mm  (2.16 cm); ; ;3",
      "leica v-lux 3;slr-like;4000 x 3000; ;1/2.33 \" (6.08 x 4.56 mm, 0.76 cm); ; ;4",
      "hewlett-packard hp photosmart r707 bmw;compact;2608 x 1952; ;5.76 x 4.29 mm; ; ;5",
      "hewlett-packard hp photosmart r707;compact;2608 x 1952; ;5.76 x 4.29 mm; ; ;6",
      "canon powershot a5 zoom;compact;1024 x 768; ;5.27 x 3.96 mm; ; ;7",
      "canon powershot a5;compact;1024 x 768; ;5.27 x 3.96 mm; ; ;8",
      "canon digital ixus 400;compact;2272 x 1704; ;7.11 x 5.33 mm; ; ;9",
      "canon powershot a400;compact;2048 x 1536; ;4.54 x 3.42 mm; ; ;10",
      "canon powershot 400;compact;640 x 480; ;4.8 x 3.6 mm; ; ;11",
  };
  const MatchCase cases[] = {
      {"LEICA", "DIGILUX 3", "LEICA DIGILUX 3"},  // 17.3 mm wide, not 6.08
      {"LEICA", "D-LUX 3", "LEICA D-LUX 3"},
      {"LEICA", "V-LUX 3", "LEICA V-LUX 3"},
      {"LEICA", "C-LUX 3", "LEICA C-LUX 3"},
      // Only the number: every candidate names the whole model, so the
      // table order decides.
      {"Leica", "3", "LEICA C-LUX 3"},
      // No row holds "(v01.00)", so the last word matches none; the row
      // without words beyond the model's wins over the earlier "r707 bmw".
      {"Hewlett-Packard", "HP PhotoSmart R707 (V01.00)", "HEWLETT-PACKARD HP PHOTOSMART R707"},
      {"Hewlett-Packard", "HP PhotoSmart R707", "HEWLETT-PACKARD HP PHOTOSMART R707"},
      // "zoom" is dropped; both rows name the rest, the last word decides.
      {"Canon", "Canon PowerShot A5 Zoom", "CANON POWERSHOT A5"},
      // "digital" is dropped; "ixus 400" is named only by its own row.
      {"Canon", "Canon DIGITAL IXUS 400", "CANON DIGITAL IXUS 400"},
  };
  expect_matches(rows, sizeof(rows) / sizeof(rows[0]), cases);
  // The rule on its own: candidates as the matcher hands them over.
  const std::vector<std::string> candidates = {rows[0], rows[1], rows[2]};
  EXPECT_EQ(find_real_one(candidates, "leica", " digilux 3 "), candidates[2]);
  EXPECT_EQ(find_real_one(candidates, "leica", "d-lux_3"), candidates[1]);
  EXPECT_EQ(find_real_one(candidates, "leica", "lux 3"), candidates[0]);
  EXPECT_EQ(find_real_one(candidates, "leica", ""), candidates[0]);
}

// A name that does not name a row gets none: a series word that several
// rows hold, or a bare number that the model's other words do not back.
// A row without words beyond the model's still answers for it when no row
// ends as the model does ("zoom" and "digital" are dropped).
TEST(MakeModel, ANameThatNamesNoRowGetsNone) {
  const char* const rows[] = {
      "sony cybershot dsc-p10;compact;2592 x 1944; ;7.11 x 5.33 mm; ; ;1",
      "sony cybershot dsc-w7;compact;3072 x 2304; ;7.11 x 5.33 mm; ; ;2",
      "canon digital ixus 100 is;compact;4000 x 3000; ;6.16 x 4.62 mm; ; ;3",
      "canon eos kiss digital;slr;3072 x 2048; ;22.7 x 15.1 mm; ; ;4",
      "canon eos kiss digital n;slr;3456 x 2304; ;22.2 x 14.8 mm; ; ;5",
      "minolta dimage ex 1500 wide;compact;1344 x 1024; ;6.4 x 4.8 mm; ; ;6",
      "minolta dimage ex 1500 zoom;compact;1344 x 1024; ;6.4 x 4.8 mm; ; ;7",
  };
  const MatchCase cases[] = {
      {"SONY", "CYBERSHOT", nullptr},
      {"SONY", "DSC", nullptr},
      {"Canon", "CanoScan LiDE 100", nullptr},
      {"Canon", "PowerShot 100", nullptr},
      {"Canon", "IXUS 100", "CANON DIGITAL IXUS 100 IS"},  // every word is the row's
      {"SONY", "DSC-W7", "SONY CYBERSHOT DSC-W7"},
      {"SONY", "CYBERSHOT DSC-W7", "SONY CYBERSHOT DSC-W7"},
      {"Canon", "Canon DIGITAL IXUS 100 IS", "CANON DIGITAL IXUS 100 IS"},
      // Both rows hold every word and none ends in "kiss": the one without
      // a word of its own answers.
      {"Canon", "Canon EOS Kiss Digital", "CANON EOS KISS DIGITAL"},
      {"Canon", "Canon EOS Kiss Digital N", "CANON EOS KISS DIGITAL N"},
      {"Minolta", "DiMAGE EX 1500 Zoom", "MINOLTA DIMAGE EX 1500 ZOOM"},
      // Neither row is named, but both give the same sizes: the first.
      {"Minolta", "DiMAGE EX", "MINOLTA DIMAGE EX 1500 WIDE"},
      // A plain name answers only a row without words beyond it, and
      // "digital", which the matcher drops, counts as such a word.
      {"Canon", "Canon EOS Kiss", nullptr},
      {"Canon", "EOS Kiss Digital", "CANON EOS KISS DIGITAL"},
  };
  expect_matches(rows, sizeof(rows) / sizeof(rows[0]), cases);
  const std::vector<std::string> series = {rows[0], rows[1]};
  EXPECT_EQ(choose_candidate(series, "sony", " cybershot "), nullptr);
  EXPECT_EQ(find_real_one(series, "sony", " cybershot "), series[0]);  // none named: the first row
}

// A word the matcher drops from a model is dropped only where the shorter
// name finds a body of the same sizes as the name as written. Names joined
// by ',' or '/' (or between brackets) that are no row are asked part by
// part, the first part that names a body answering. A word that stands in
// several makers' names ("imaging") does not name the maker.
TEST(MakeModel, DroppedWordsJoinedNamesAndSharedMakerWords) {
  const char* const rows[] = {
      "ricoh gr;compact;4928 x 3264; ;23.7 x 15.7 mm; ; ;1",
      "ricoh gr digital;compact;3264 x 2448; ;7.11 x 5.33 mm; ; ;2",
      "canon powershot a5;compact;1024 x 768; ;5.27 x 3.96 mm; ; ;3",
      "canon powershot a5 zoom;compact;1024 x 768; ;5.27 x 3.96 mm; ; ;4",
      "olympus c40z,d40z;compact;2288 x 1712; ;7.11 x 5.33 mm; ; ;5",
      "olympus fe190;compact;2816 x 2112; ;5.75 x 4.32 mm; ; ;6",
      "olympus x760;compact;2816 x 2112; ;6.16 x 4.62 mm; ; ;7",
      "samsung digimax v3;compact;2048 x 1536; ;7.11 x 5.33 mm; ; ;8",
      "jk imaging pixpro az251;compact;4608 x 3456; ;6.16 x 4.62 mm; ; ;9",
  };
  const MatchCase cases[] = {
      // Without "digital", "gr digital" names the APS-C GR.
      {"RICOH", "GR DIGITAL", "RICOH GR DIGITAL"},
      {"RICOH", "GR", "RICOH GR"},
      // Both names give the same sizes: the shorter name's row, as ever.
      {"Canon", "Canon PowerShot A5 Zoom", "CANON POWERSHOT A5"},
      {"OLYMPUS OPTICAL CO.,LTD", "C40Z,D40Z", "OLYMPUS C40Z,D40Z"},
      {"OLYMPUS IMAGING CORP.", "FE190/X750", "OLYMPUS FE190"},
      {"OLYMPUS IMAGING CORP.", "X750,FE190", "OLYMPUS FE190"},
      {"OLYMPUS IMAGING CORP.", "FE190/X760", "OLYMPUS FE190"},
      {"OLYMPUS IMAGING CORP.", "X760/FE190", "OLYMPUS X760"},
      {"SAMSUNG TECHWIN", "<Digimax V3 / Kenox V3>", "SAMSUNG DIGIMAX V3"},
      {"SAMSUNG TECHWIN", "<Digimax V3>", "SAMSUNG DIGIMAX V3"},
      {"OLYMPUS IMAGING CORP.", "X750/X751", nullptr},
      {"OLYMPUS IMAGING CORP.", ",/,", nullptr},
      {"SAMSUNG TECHWIN", "< / >", nullptr},
      {"SAMSUNG TECHWIN", "<>", nullptr},
      {"OLYMPUS IMAGING CORP.", "AZ251", nullptr},
      {"Imaging", "AZ251", nullptr},
      {"JK Imaging, Ltd.", "KODAK PIXPRO AZ251", "JK IMAGING PIXPRO AZ251"},
  };
  expect_matches(rows, sizeof(rows) / sizeof(rows[0]), cases);
}

TEST(MakeModel, NullRowsAndNullTable) {
  const char* rows[] = {nullptr, "canon powershot a5;compact;1024 x 768; ;5.27 x 3.96 mm; ; ;1"};
  CameraProperties p;
  p.make.set("Canon");
  p.model.set("PowerShot A5");
  EXPECT_TRUE(MakeModel::get_properties(p, rows, 2));
  EXPECT_FALSE(MakeModel::get_properties(p, nullptr, 5));
}

TEST(MakeModel, RowsFromAFile) {
  ScratchFolder folder;
  const std::string path = folder / "cameras.txt";
  std::string text;
  for (const char* row : kRows) text += std::string(row) + "\r\n";
  write_bytes(path, text);
  CameraProperties p;
  p.make.set("Canon");
  p.model.set("Canon PowerShot A5 Zoom");
  ASSERT_TRUE(MakeModel::get_properties(p, path));
  EXPECT_EQ(p.model.value, "CANON POWERSHOT A5");
  EXPECT_EQ(p.max_resolution.value.width, 1024);
  EXPECT_FALSE(MakeModel::get_properties(p, folder / "missing.txt"));
  EXPECT_FALSE(MakeModel::get_properties(p, folder.path()));
}

TEST(MakeModel, SameCamera) {
  EXPECT_TRUE(MakeModel::are_same_make_model("canon", "powershot a70", "canon", "powershot a70"));
  // Row names are compared lower-cased like the asked names.
  EXPECT_TRUE(MakeModel::are_same_make_model("canon", "powershot a70", "Canon", "PowerShot A70"));
  EXPECT_TRUE(MakeModel::are_same_make_model("Canon", "Canon PowerShot A70", "canon", "powershot a70"));
  EXPECT_FALSE(MakeModel::are_same_make_model("canon", "powershot a70", "canon", "powershot a75"));
  EXPECT_FALSE(MakeModel::are_same_make_model("nikon", "d70", "canon", "d70"));
  EXPECT_TRUE(MakeModel::is_valid_make_model("NIKON CORPORATION", "NIKON D70"));
  EXPECT_FALSE(MakeModel::is_valid_make_model("HP", ""));
}

}  // namespace
