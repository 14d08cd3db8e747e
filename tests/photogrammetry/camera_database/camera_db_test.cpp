// The built-in table: the named cameras and the default camera, the cache of
// answers, and every row of the table being reachable by its own name.
#include "camera_database/camera_db.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

CameraInfo info_for(const std::string& make, const std::string& model) {
  CameraInfo info;
  info.make = make;
  info.model = model;
  return info;
}

void expect_default(const CameraInfo& info) {
  EXPECT_EQ(info.make(), "DEFAULT");
  EXPECT_EQ(info.model(), "Typical point and shoot camera");
  EXPECT_EQ(info.max_width, 2268);
  EXPECT_EQ(info.max_height, 1512);
  EXPECT_DOUBLE_EQ(info.sensor_width, 10.0);
  EXPECT_DOUBLE_EQ(info.sensor_height, 6.66);
}

TEST(CameraDB, NamedCameras) {
  CameraDB db;
  CameraProperties a70;
  a70.make.set("Canon");
  a70.model.set("Canon PowerShot A70");
  ASSERT_TRUE(db.query_properties(a70));
  EXPECT_EQ(a70.make.value, "");
  EXPECT_EQ(a70.model.value, "CANON POWERSHOT A70");
  EXPECT_EQ(a70.lens.value, "compact");
  EXPECT_EQ(a70.max_resolution.value.width, 2048);
  EXPECT_EQ(a70.max_resolution.value.height, 1536);
  EXPECT_DOUBLE_EQ(a70.sensor_size.value.width, 5.27);
  EXPECT_DOUBLE_EQ(a70.sensor_size.value.height, 3.96);
  EXPECT_NEAR(a70.sensor_inches.value, 0.37037, 1e-5);
  EXPECT_FLOAT_EQ(a70.focal_length_w.value, 35.0f);
  EXPECT_FLOAT_EQ(a70.focal_length_t.value, 105.0f);

  CameraInfo d70 = info_for("NIKON CORPORATION", "NIKON D70");
  EXPECT_TRUE(db.query(d70, false));
  EXPECT_EQ(d70.make(), "NIKON CORPORATION");
  EXPECT_EQ(d70.model(), "NIKON D70");
  EXPECT_EQ(d70.max_width, 3008);
  EXPECT_EQ(d70.max_height, 2000);
  EXPECT_DOUBLE_EQ(d70.sensor_width, 23.7);
  EXPECT_DOUBLE_EQ(d70.sensor_height, 15.5);
  CameraProperties d70_properties;
  d70_properties.make.set("NIKON CORPORATION");
  d70_properties.model.set("NIKON D70");
  ASSERT_TRUE(db.query_properties(d70_properties));
  EXPECT_FALSE(d70_properties.focal_length_w.is_set);
  EXPECT_FALSE(d70_properties.focal_length_t.is_set);

  CameraInfo eos = info_for("Canon", "Canon EOS 10D");
  EXPECT_TRUE(db.query(eos, true));
  EXPECT_EQ(eos.make(), "");
  EXPECT_EQ(eos.model(), "CANON EOS 10D");
  EXPECT_DOUBLE_EQ(eos.sensor_width, 22.7);
}

// Devices the table does not know get the default camera, never the sizes
// of another device that shares a number or a series name with them.
TEST(CameraDB, DevicesTheTableDoesNotKnowGetTheDefault) {
  CameraDB db;
  const std::pair<const char*, const char*> cases[] = {
      // Scanners: "100" and "800" are words of camera rows of the same maker.
      {"Canon", "CanoScan LiDE 100"},
      {"EPSON", "Expression 800"},
      {"Canon", "CanoScan 9000F"},
      {"HP", "HP Scanjet G4050"},
      // Tablets and phones: "4" is a word of "apple iphone 4".
      {"Apple", "iPad mini 4"},
      {"Apple", "iPad 4"},
      {"Apple", "iPad Air 2"},
      {"SAMSUNG", "SM-G930F"},
      {"HTC", "HTC One"},
      // Camcorders.
      {"SONY", "HDR-CX405"},
      {"Panasonic", "HC-V770"},
      {"Canon", "LEGRIA HF R806"},
      // Series without a model: many rows hold the word, none is named.
      {"SONY", "CYBERSHOT"},
      {"SONY", "DSC"},
      {"Canon", "Canon PowerShot"},
      {"Canon", "Canon EOS"},
      {"NIKON", "COOLPIX"},
      {"FUJIFILM", "FinePix"},
      {"Panasonic", "LUMIX"},
      {"PENTAX", "PENTAX Optio"},
      {"OLYMPUS IMAGING CORP.", "Stylus"},
      {"EASTMAN KODAK COMPANY", "KODAK EASYSHARE DIGITAL CAMERA"},
      {"SAMSUNG", "NX"},
      {"SAMSUNG", "SAMSUNG NX"},
      {"SAMSUNG", "Galaxy"},
      // "digital" is what tells these rows from the series: the first Kiss
      // Digital and the first Digital Rebel are not "Kiss" or "REBEL".
      {"Canon", "Canon EOS Kiss"},
      {"Canon", "Canon EOS REBEL"},
      // A body the table lacks whose words are all words of another row
      // ("ricoh gr digital ii").
      {"RICOH IMAGING COMPANY, LTD.", "GR II"},
      // "imaging" stands in the names of several makers, so it names none:
      // these are not JK Imaging's PixPro bodies.
      {"OLYMPUS IMAGING CORP.", "AZ251"},
      {"RICOH IMAGING COMPANY, LTD.", "FZ151"},
      {"OLYMPUS IMAGING CORP.", "FZ201"},
      // Names joined by ',' or '/' of which no part is a body.
      {"OLYMPUS IMAGING CORP.", "X999/Y999"},
      {"SAMSUNG TECHWIN", "<Kenox Q9 / Kenox Q10>"},
      // Names too short, empty, or the table's names never asked before.
      {"HP", ""},
      {"", ""},
      {"", "CANON POWERSHOT A70"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " / " + c.second);
    CameraInfo info = info_for(c.first, c.second);
    EXPECT_TRUE(db.query(info, true));
    expect_default(info);
  }
}

TEST(CameraDB, FixedLensFocalLength) {
  CameraDB db;
  CameraProperties iphone;
  iphone.make.set("Apple");
  iphone.model.set("iPhone");
  ASSERT_TRUE(db.query_properties(iphone));
  EXPECT_EQ(iphone.model.value, "APPLE IPHONE");
  EXPECT_FLOAT_EQ(iphone.focal_length_w.value, 24.0f);
  EXPECT_FLOAT_EQ(iphone.focal_length_t.value, 24.0f);
}

TEST(CameraDB, RepeatedQuestionsHitTheCacheWithTheFirstAnswer) {
  CameraDB db;
  CameraProperties first;
  first.make.set("Canon");
  first.model.set("Canon PowerShot A70");
  ASSERT_TRUE(db.query_properties(first));

  // Many repeats of one question must not push the other answers out.
  for (int i = 0; i < 2 * int(CameraDB::cache_capacity); ++i) {
    CameraProperties again;
    again.make.set("NIKON CORPORATION");
    again.model.set("NIKON D70");
    ASSERT_TRUE(db.query_properties(again));
    EXPECT_EQ(again.model.value, "NIKON D70");
    EXPECT_EQ(again.make.value, "");
  }
  CameraProperties repeat;
  repeat.make.set("Canon");
  repeat.model.set("Canon PowerShot A70");
  ASSERT_TRUE(db.query_properties(repeat));
  EXPECT_EQ(repeat.model.value, first.model.value);
  EXPECT_EQ(repeat.make.value, first.make.value);
  EXPECT_EQ(repeat.max_resolution.value.width, first.max_resolution.value.width);
  EXPECT_EQ(repeat.sensor_size.value.width, first.sensor_size.value.width);
  EXPECT_EQ(repeat.lens.value, first.lens.value);

  // The names query() writes back are known while the answer is cached.
  CameraInfo rewritten = info_for("Canon", "Canon PowerShot A70");
  db.query(rewritten, true);
  EXPECT_EQ(rewritten.model(), "CANON POWERSHOT A70");
  EXPECT_TRUE(db.query(rewritten, true));
  EXPECT_EQ(rewritten.max_width, 2048);
  EXPECT_DOUBLE_EQ(rewritten.sensor_width, 5.27);
}

TEST(CameraDB, TheOldestAnswerLeavesAfterFiftyNewerOnes) {
  CameraDB db;
  CameraInfo first = info_for("Canon", "Canon PowerShot A70");
  db.query(first, true);
  // Fifty other usable rows, each asked by its own name.
  // A name the table holds twice is asked once: the second time the cache
  // answers and nothing is added.
  std::set<std::string> names;
  uint32_t asked = 0;
  for (uint32_t i = 1; i < CameraDB::camera_data_size && asked < CameraDB::cache_capacity; ++i) {
    const std::string row = CameraDB::camera_data[i];
    const std::string name = row.substr(0, row.find(';'));
    if (name == "canon powershot a70" || !names.insert(name).second) continue;
    CameraProperties p;
    p.make.set(name.substr(0, name.find(' ')));
    p.model.set(name);
    testing::internal::CaptureStderr();
    const bool usable = db.query_properties(p);
    testing::internal::GetCapturedStderr();
    if (!usable) continue;
    ++asked;
    if (asked == CameraDB::cache_capacity - 1) {
      // Still among the newest fifty: answered from the cache.
      CameraInfo again = first;
      db.query(again, true);
      EXPECT_EQ(again.max_width, 2048);
    }
  }
  ASSERT_EQ(asked, CameraDB::cache_capacity);
  CameraInfo gone = first;
  db.query(gone, true);
  expect_default(gone);
  EXPECT_EQ(CameraDB::global(), CameraDB::global());
}

// Every usable row of the table, asked by its own make and model, gives
// itself back, or a row of the same sizes that the word tests cannot tell
// from it (the name a camera writes for the same body, a second name the
// database gives one body); so the table's count is right and no row hides
// another body. The few rows that a row of other sizes answers are listed
// with it: their names name two bodies (or the database's two counts of one
// body) alike. A name that differs from another row's only by a word the
// matcher drops ("ricoh gr digital", "ricoh gr") finds its own row.
TEST(CameraTable, EveryUsableRowIsFoundByItsName) {
  ASSERT_EQ(CameraDB::camera_data[CameraDB::camera_data_size], nullptr);
  for (uint32_t i = 0; i < CameraDB::camera_data_size; ++i) ASSERT_NE(CameraDB::camera_data[i], nullptr);
  EXPECT_GT(CameraDB::camera_data_size, 1380u);
  const std::map<std::string, std::string> answered_by_another = {
      {"CANON S200", "CANON POWERSHOT S200"},                 // two bodies, one name
      {"CANON PRO90 IS", "CANON POWERSHOT PRO90 IS"},         // one body, two pixel counts
      {"RICOH GX200", "RICOH CAPLIO GX200"},
      {"RICOH R8", "RICOH CAPLIO R8"},
  };

  std::set<std::string> names;
  uint32_t usable = 0;
  for (uint32_t i = 1; i < CameraDB::camera_data_size; ++i) {
    const std::string row = CameraDB::camera_data[i];
    testing::internal::CaptureStderr();
    CameraProperties parsed;
    fill_properties(row, parsed);
    testing::internal::GetCapturedStderr();
    // A name twice is a row kept as written without sizes, behind the
    // database's row of the camera (see CoversEveryMakerInOrder).
    if (!names.insert(parsed.model.value).second) {
      EXPECT_FALSE(parsed.is_usable()) << "twice: " << row;
      continue;
    }
    if (!parsed.is_usable()) continue;
    ++usable;
    EXPECT_GT(parsed.sensor_size.value.width, 0.0) << row;
    EXPECT_GT(parsed.sensor_size.value.height, 0.0) << row;
    EXPECT_GT(parsed.max_resolution.value.width, parsed.max_resolution.value.height) << row;

    const std::string name = row.substr(0, row.find(';'));
    const std::string make = name.substr(0, name.find(' '));
    CameraDB db;
    CameraProperties asked;
    asked.make.set(make);
    asked.model.set(name);
    ASSERT_TRUE(db.query_properties(asked)) << row;
    if (asked.model.value == parsed.model.value) continue;
    const auto listed = answered_by_another.find(parsed.model.value);
    if (listed != answered_by_another.end()) {
      EXPECT_EQ(asked.model.value, listed->second) << row;
      continue;
    }
    EXPECT_EQ(asked.max_resolution.value.width, parsed.max_resolution.value.width) << row;
    EXPECT_EQ(asked.max_resolution.value.height, parsed.max_resolution.value.height) << row;
    EXPECT_EQ(asked.sensor_size.value.width, parsed.sensor_size.value.width) << row;
    EXPECT_EQ(asked.sensor_size.value.height, parsed.sensor_size.value.height) << row;
  }
  EXPECT_GT(usable, 1380u);
}

}  // namespace
