// The built-in camera table as a whole: the bodies real cameras name in
// their EXIF data, the rows kept as written, the makers covered and the
// order of the rows.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "camera_database/camera_db.h"
#include "camera_exif_names.h"

namespace {

std::vector<std::string> table_rows() {
  return std::vector<std::string>(CameraDB::camera_data + 1,
                                  CameraDB::camera_data + CameraDB::camera_data_size);
}

std::string name_of(const std::string& row) { return row.substr(0, row.find(';')); }

// Each name a camera writes finds its own body, with that body's sensor.
TEST(CameraTable, ExifNamesFindTheirBodies) {
  std::set<std::string> makers;
  for (const ExifName& e : kExifNames) {
    SCOPED_TRACE(std::string(e.make) + " / " + e.model);
    const std::string row(e.row);
    makers.insert(row.substr(0, row.find(' ')));
    CameraDB db;
    CameraInfo info;
    info.make = std::string(e.make);
    info.model = std::string(e.model);
    // The answer comes from a well-formed row: no assertion line.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(db.query(info, true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(info.model(), e.row);
    EXPECT_DOUBLE_EQ(info.sensor_width, e.sensor_width);
    EXPECT_DOUBLE_EQ(info.sensor_height, e.sensor_height);
  }
  EXPECT_GE(sizeof(kExifNames) / sizeof(kExifNames[0]), 40u);
  EXPECT_GE(makers.size(), 12u);
}

// The rows that show each kind of row the parser meets stand byte for byte.
TEST(CameraTable, KeepsTheTellingRowsAsWritten) {
  const char* const telling[] = {
      "canon powershot a70;compact;2048 x 1536; ;1/2.7 \"  (5.27 x 3.96 mm, 0.2 cm);35 mm;105 mm ;102",
      "canon eos 10d;slr;3072 x 2048; ;22.7 x 15.1 mm  (3.42 cm); ; ;105",
      "nikon d70;slr;3008 x 2000; ;23.7 x 15.5 mm (nikon dx); ; ;659",
      "agfa ephoto cl30;compact;1152 x 864 ;(interpolated: 1440 x 1080); ;35 mm;35 mm;4",
      "apple iphone;compact;1600 x 1200; ;20.7 x 13.8 mm  (2.85 cm);24 mm;24 mm;1080",
      "canon powershot g10;4416 x 3312; ;1/1.7 \" (7.60 x 5.70 mm, 0.43 cm);28 mm;140 mm;81",
      "kodak dcs720x;slr;1728 x 1152; ; ; ;;476",
      "pentax optio s10;ultra compact;3648 x 2736; ;1/1.8;38 mm;114 mm ;909",
      "fujifilm finepixs1pro;slr;3040 x 2016 ; ;1.1 \"; ; ;325",
  };
  const std::vector<std::string> rows = table_rows();
  for (const char* row : telling) {
    const std::string wanted(row);
    bool found = false;
    for (const std::string& r : rows) found = found || r == wanted;
    EXPECT_TRUE(found) << row;
  }
  EXPECT_EQ(std::string(CameraDB::camera_data[0]),
            "make model;lens;max resolution; ;sensor size;focal-length(w);focal-length(t);");
}

bool gives_sizes(const std::string& row) {
  CameraProperties parsed;
  testing::internal::CaptureStderr();
  fill_properties(row, parsed);
  testing::internal::GetCapturedStderr();
  return parsed.is_usable();
}

// Rows of every maker, ordered by maker and then by model. A name stands
// twice only where a row kept as written gives no sizes: the database's row
// of the camera, with sizes, comes right before it, so that it answers.
TEST(CameraTable, CoversEveryMakerInOrder) {
  // Two-word makers first, so that "konica minolta" is not read as "konica";
  // "agfaphoto" is how AgfaPhoto's bodies name the maker.
  const std::vector<std::string> makers = {
      "asahi pentax", "konica minolta", "jk imaging", "agfa", "agfaphoto", "apple", "canon", "casio",
      "concord", "contax", "epson", "fuji", "fujifilm", "hasselblad", "hewlett-packard", "konica",
      "kodak", "kyocera", "leica", "minolta", "nikon", "olympus", "panasonic", "pentax", "ricoh",
      "samsung", "sanyo", "sigma", "sony", "toshiba", "vivitar"};
  const std::vector<std::string> rows = table_rows();
  EXPECT_GE(rows.size(), 1380u);
  EXPECT_EQ(CameraDB::camera_data[CameraDB::camera_data_size], nullptr);

  std::set<std::string> seen_makers, names;
  std::pair<std::string, std::string> previous;
  std::string previous_row;
  size_t twice = 0;
  for (const std::string& row : rows) {
    const std::string name = name_of(row);
    if (!names.insert(name).second) {
      ++twice;
      EXPECT_EQ(name_of(previous_row), name) << "twice, apart: " << name;
      EXPECT_TRUE(gives_sizes(previous_row)) << previous_row;
      EXPECT_FALSE(gives_sizes(row)) << row;
      previous_row = row;
      continue;
    }
    previous_row = row;
    std::string maker;
    for (const std::string& m : makers)
      if (maker.empty() && name.compare(0, m.size() + 1, m + " ") == 0) maker = m;
    ASSERT_FALSE(maker.empty()) << name;
    seen_makers.insert(maker);
    const std::pair<std::string, std::string> key(maker, name.substr(maker.size() + 1));
    EXPECT_LT(previous, key) << name;
    previous = key;
  }
  for (const std::string& m : makers) EXPECT_EQ(seen_makers.count(m), 1u) << m;
  // G10, Optio S10, DCS720X, ePhoto CL30 and FinePixS1Pro.
  EXPECT_EQ(twice, 5u);
}

}  // namespace
