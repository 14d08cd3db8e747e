// The split-once table answers every question exactly as the scan that
// splits every row again: over the built-in table, asked by every row's own
// name and by the names real cameras write, and over small tables built to
// reach the corners of the word tests.
#include "camera_database/camera_table_index.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "camera_database/camera_db.h"
#include "camera_exif_names.h"

namespace {

template <typename T>
void expect_same_value(const PropertyValue<T>& a, const PropertyValue<T>& b, const char* what) {
  EXPECT_EQ(a.is_set, b.is_set) << what;
  EXPECT_EQ(a.value, b.value) << what;
}

template <typename T>
void expect_same_size(const PropertyValue<PropertySize<T>>& a, const PropertyValue<PropertySize<T>>& b,
                      const char* what) {
  EXPECT_EQ(a.is_set, b.is_set) << what;
  EXPECT_EQ(a.value.width, b.value.width) << what;
  EXPECT_EQ(a.value.height, b.value.height) << what;
}

struct Answer {
  bool found = false;
  CameraProperties properties;
};

CameraProperties asked_with(const std::string& make, const std::string& model) {
  CameraProperties properties;
  properties.make.set(make);
  properties.model.set(model);
  return properties;
}

void expect_same_record(const CameraProperties& looked_up, const CameraProperties& scanned) {
  expect_same_value(looked_up.make, scanned.make, "make");
  expect_same_value(looked_up.model, scanned.model, "model");
  expect_same_value(looked_up.lens, scanned.lens, "lens");
  expect_same_size(looked_up.max_resolution, scanned.max_resolution, "max_resolution");
  expect_same_size(looked_up.interpolated_resolution, scanned.interpolated_resolution, "interpolated");
  expect_same_value(looked_up.sensor_inches, scanned.sensor_inches, "sensor_inches");
  expect_same_size(looked_up.sensor_size, scanned.sensor_size, "sensor_size");
  expect_same_value(looked_up.focal_length_w, scanned.focal_length_w, "focal_length_w");
  expect_same_value(looked_up.focal_length_t, scanned.focal_length_t, "focal_length_t");
}

// Asks both with the same names; every field and flag must agree, and a
// malformed row reports the same failed assertion on both roads.
void expect_same_answer(const CameraTableIndex& index, const char* const* rows, uint32_t count,
                        const std::string& make, const std::string& model) {
  SCOPED_TRACE("make \"" + make + "\", model \"" + model + "\"");
  CameraProperties scanned = asked_with(make, model), looked_up = scanned;
  testing::internal::CaptureStderr();
  const bool scan_found = MakeModel::get_properties(scanned, rows, count);
  const std::string scan_messages = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  const bool index_found = index.get_properties(looked_up);
  const std::string index_messages = testing::internal::GetCapturedStderr();
  ASSERT_EQ(index_found, scan_found);
  EXPECT_EQ(index_messages, scan_messages);
  expect_same_record(looked_up, scanned);
}

// The scan's answers to many questions over the built-in table. The scan
// splits all rows for each question; the questions are shared out among a
// few threads (the scan keeps no state).
std::vector<Answer> scan_answers(const std::vector<std::pair<std::string, std::string>>& asked) {
  std::vector<Answer> answers(asked.size());
  const size_t workers = 4;
  std::vector<std::thread> threads;
  for (size_t w = 0; w < workers; ++w)
    threads.emplace_back([&, w] {
      for (size_t i = w; i < asked.size(); i += workers) {
        answers[i].properties = asked_with(asked[i].first, asked[i].second);
        answers[i].found = MakeModel::get_properties(answers[i].properties, CameraDB::camera_data,
                                                     CameraDB::camera_data_size);
      }
    });
  for (std::thread& t : threads) t.join();
  return answers;
}

TEST(CameraTableIndex, AnswersAsTheScanOverTheBuiltInTable) {
  const char* const* rows = CameraDB::camera_data;
  const uint32_t count = CameraDB::camera_data_size;
  const CameraTableIndex& index = CameraDB::table_index();
  EXPECT_EQ(index.row_count(), count);

  std::vector<std::pair<std::string, std::string>> asked;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name = std::string(rows[i]).substr(0, std::string(rows[i]).find(';'));
    asked.emplace_back(name.substr(0, name.find(' ')), name);
  }
  for (const ExifName& e : kExifNames) asked.emplace_back(e.make, e.model);
  // Names no camera writes, for the corners of the word tests: upper case,
  // '_' between words, a version suffix, a number that is not the last word,
  // a word twice, the header's words, a make found alone, names too short.
  const std::pair<const char*, const char*> odd[] = {
      {"CANON", "POWERSHOT_A70"},       {"leica", "digilux_3"},
      {"nikon", "d70 (v1.0)"},          {"nikon", "coolpix 5700 e"},
      {"sony", "dsc dsc-p10 dsc-p10"},  {"make", "model"},
      {"canon", ""},                    {"canon", "canon"},
      {"", "powershot a70"},            {"hp", ""},
      {"x", "a"},                       {"olympus", "c-5050 wide zoom"},
      {"Leica Camera AG", "M9 Digital Camera Titanium"},
      {"OLYMPUS IMAGING CORP.", "FE190/X750"}, {"samsung", "<digimax v3 / kenox v3>"},
      {"olympus", ",/,"},               {"samsung", "< / >"},
      {"imaging", "pixpro az251"},      {"ricoh", "gr digital"},
  };
  for (const auto& o : odd) asked.emplace_back(o.first, o.second);

  // The table's one malformed row reports its assertion on either road;
  // the small tables below compare those messages.
  testing::internal::CaptureStderr();
  const std::vector<Answer> scanned = scan_answers(asked);
  for (size_t i = 0; i < asked.size(); ++i) {
    SCOPED_TRACE("make \"" + asked[i].first + "\", model \"" + asked[i].second + "\"");
    CameraProperties looked_up = asked_with(asked[i].first, asked[i].second);
    ASSERT_EQ(index.get_properties(looked_up), scanned[i].found);
    expect_same_record(looked_up, scanned[i].properties);
  }
  testing::internal::GetCapturedStderr();
}

// Small tables: rows in upper case, without ';', with a number as the only
// word, with an empty name, null entries, a malformed row; no rows at all.
TEST(CameraTableIndex, AnswersAsTheScanOverSmallTables) {
  const char* const rows[] = {
      nullptr,
      "make model;lens;max resolution; ;sensor size;focal-length(w);focal-length(t);",
      "Nikon D1;slr;2000 x 1312; ;23.7 x 15.6 mm; ; ;6",
      "leica c-lux 3;compact;3648 x 2736; ;1/2.33 \" (6.08 x 4.56 mm, 0.76 cm); ; ;1",
      "leica d-lux 3;compact;4224 x 2376; ;1/1.65 \" (7.8 x 4.4 mm, 0.9 cm); ; ;4",
      "leica digilux 3;slr;3136 x 2352; ;17.3 x 13.0 mm  (2.16 cm); ; ;5",
      "canon powershot a5 zoom;compact;1024 x 768; ;1/2.7 \" (5.27 x 3.96 mm, 0.2 cm); ; ;2",
      "canon powershot a5;compact;1024 x 768; ;1/2.7 \" (5.27 x 3.96 mm, 0.2 cm); ; ;1",
      "canon powershot g10;4416 x 3312; ;1/1.7 \" (7.60 x 5.70 mm, 0.43 cm);28 mm;140 mm;81",
      "concord 2; ;1600 x 1200; ;1/2 \" (6.4 x 4.8 mm, 0.80 cm); ; ;7",
      "hewlett-packard hp photosmart r707 bmw; ;2608 x 1952; ;5.76 x 4.29 mm; ; ;8",
      "hewlett-packard hp photosmart r707;compact;2608 x 1952; ;5.76 x 4.29 mm; ; ;3",
      "sony dsc-w300 dsc-w300;compact;4000 x 3000; ;7.53 x 5.64 mm; ; ;9",
      "canon powershot a70 no fields",
      ";;;;;;;",
      nullptr,
  };
  const uint32_t count = sizeof(rows) / sizeof(rows[0]);
  const CameraTableIndex index(rows, count);
  EXPECT_EQ(index.row_count(), count - 2);
  const std::pair<const char*, const char*> asked[] = {
      {"NIKON CORPORATION", "NIKON D1"},  {"Nikon", "d1"},
      {"LEICA", "DIGILUX 3"},             {"LEICA", "D-LUX 3"},
      {"LEICA", "C-LUX 3"},               {"Leica", "3"},
      {"Canon", "Canon PowerShot A5 Zoom"}, {"Canon", "PowerShot G10"},
      {"Canon", "PowerShot A70"},         {"concord", "2"},
      {"Hewlett-Packard", "HP PhotoSmart R707 (V01.00)"}, {"hp", "photosmart r707 bmw"},
      {"SONY", "DSC-W300"},               {"make", "model"},
      {"", ""},                           {"canon", "a70 fields"},
  };
  for (const auto& a : asked) expect_same_answer(index, rows, count, a.first, a.second);

  const CameraTableIndex empty(nullptr, 7);
  EXPECT_EQ(empty.row_count(), 0u);
  expect_same_answer(empty, nullptr, 7, "canon", "powershot a70");
}

}  // namespace
