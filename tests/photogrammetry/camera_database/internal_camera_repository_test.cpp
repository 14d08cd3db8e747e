// The internal camera database: nearest focal length lookups, one entry per
// body and focal length, set-up from stored entries, and its file.
#include "camera_database/internal_camera_repository.h"

#include <gtest/gtest.h>

#include <string>

#include "camera_database_test_support.h"
#include "comma_locale.h"
#include "scratch_folder.h"

namespace {

// Builds a camera whose f is 100 times its focal length, so the f of a result tells which entry it
// came from: 20 gives 2000.
ImageCamera eos_at(float focal_length) {
  ImageCamera c;
  c.image_focal_length = focal_length;
  c.camera_info.make = std::string("canon");
  c.camera_info.model = std::string("eos 10d");
  c.camera_info.sensor_width = 22.7;
  c.camera_info.sensor_height = 15.1;
  c.image_width = 3072;
  c.image_height = 2048;
  c.f = 100 * focal_length;
  // Set on purpose, so that finding the flag cleared in the stored entries proves that insert
  // drops it.
  c.calibrated = true;
  return c;
}

// 35 is 15 away from both entries and the tie goes to the shorter one; 40 is nearer to 50. There
// is no limit on the distance, so 1000 and -5 get the entry at their end of the range.
TEST(InternalCameraRepository, NearestFocalLength) {
  InternalCameraRepository db;
  ASSERT_TRUE(db.insert(eos_at(20.0f)));
  ASSERT_TRUE(db.insert(eos_at(50.0f)));
  // A second entry with the same body and focal length is refused, not merged or replaced.
  EXPECT_FALSE(db.insert(eos_at(50.0f)));
  EXPECT_EQ(db.cameras().size(), 2u);
  const struct {
    float asked;
    float found;
  } cases[] = {{35.0f, 20.0f}, {40.0f, 50.0f}, {20.0f, 20.0f}, {1000.0f, 50.0f}, {-5.0f, 20.0f}};
  for (const auto& c : cases) {
    const auto found = db.find_as_camera_db_internal(InternalCameraKey(c.asked, " Canon ", "EOS 10D\t"));
    ASSERT_NE(found, db.cameras().end());
    EXPECT_EQ(found->first.focal_length, c.found) << c.asked;
  }
  // NaN has no nearest value, so it finds nothing even though the body is stored.
  EXPECT_EQ(db.find_as_camera_db_internal(InternalCameraKey(NAN, "canon", "eos 10d")), db.cameras().end());
  EXPECT_EQ(db.find_as_camera_db_internal(InternalCameraKey(35.0f, "canon", "eos 20d")), db.cameras().end());
  // Stored entries are never marked calibrated.
  for (const auto& entry : db.cameras()) EXPECT_FALSE(entry.second.calibrated);
}

// Blanks at both ends and upper case are removed when the key is built. The order of keys looks at
// make and model alone, so 28 and 50 of one body are equivalent. Ordering can find a body, but
// telling its entries apart takes a separate look at the focal length.
TEST(InternalCameraRepository, KeysNormaliseAndIgnoreFocalLength) {
  const InternalCameraKey key(35.0f, " NIKON CORPORATION\n", "NIKON D70 ");
  EXPECT_EQ(key.make, "nikon corporation");
  EXPECT_EQ(key.model, "nikon d70");
  EXPECT_EQ(InternalCameraKey(1, " \t\r\n", "x").make, "");
  const InternalCameraKey a(28.0f, "canon", "x"), b(50.0f, "canon", "x"), c(50.0f, "canon", "a");
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_TRUE(c < a);
  EXPECT_TRUE(are_same_make_model("Canon", "EOS 10D", "canon ", " eos 10d"));
  EXPECT_FALSE(are_same_make_model("Canon", "EOS 10D", "Canon", "EOS 10"));
  // Only the ends are trimmed: two blanks inside a name are not folded into one, so these count as
  // different models.
  EXPECT_FALSE(are_same_make_model("Canon", "EOS  10D", "Canon", "EOS 10D"));
}

// At the stored focal length the lookup hands over the stored f, k1 and group, but not tx. At
// another focal length only the body is of use: f is computed from the sensor, px and py become
// the image centre, and k1 is reset.
TEST(InternalCameraRepository, SetUpFromStoredEntry) {
  InternalCameraRepository db;
  ImageCamera stored = eos_at(5.4f);
  stored.camera_info.make = std::string("Canon");
  stored.camera_info.model = std::string("PowerShot S50");
  stored.camera_info.sensor_width = 5.75;
  stored.camera_info.sensor_height = 4.31;
  stored.k1 = 3e-9;
  stored.group_id = 4;
  stored.tx = 9;
  db.insert(stored);

  vesk::VKImageInfo image(3072, 2304);
  image.make = "Canon";
  image.model = "PowerShot S50";
  image.focal_length = 5.4;
  BACameraModel camera;
  CameraInfo body;
  ASSERT_TRUE(db.find_as_camera_db(image, camera, body));
  EXPECT_EQ(camera.f, stored.f);
  EXPECT_EQ(camera.k1, 3e-9);
  EXPECT_EQ(camera.group_id, 4);
  EXPECT_EQ(camera.tx, 0.0);
  EXPECT_DOUBLE_EQ(body.sensor_width, 5.75);

  // 0.4 away from the entry is too far to reuse its f, so f becomes 5.8 / (5.75 / 3072), about
  // 3098.7.
  image.focal_length = 5.8;
  BACameraModel other;
  // Values that the lookup must treat differently: the leftover k1 is cleared, while the caller's
  // group stays 7.
  other.group_id = 7;
  other.k1 = 1;
  ASSERT_TRUE(db.find_as_camera_db(image, other, body));
  EXPECT_NEAR(other.f, 5.8 / (5.75 / 3072), 1e-9);
  EXPECT_EQ(other.ar, 1.0);
  EXPECT_EQ(other.px, 1536.0);
  EXPECT_EQ(other.py, 1152.0);
  EXPECT_EQ(other.k1, 0.0);
  EXPECT_EQ(other.group_id, 7);

  image.width = 2304;
  image.height = 3072;  // portrait: the sensor width spans the height
  image.focal_length = 5.5;
  ASSERT_TRUE(db.find_as_camera_db(image, other, body));
  // Dividing by the pixels of the longer side gives about 2938.4; using the width of 2304 would
  // give about 2203.8.
  EXPECT_NEAR(other.f, 5.5 / (5.75 / 3072), 1e-9);
  EXPECT_EQ(other.px, 1152.0);

  // Without a matching body the result is false and the camera is not touched, so a caller may
  // prepare its own values beforehand.
  image.make = "Nikon";
  BACameraModel untouched;
  untouched.f = 77;
  EXPECT_FALSE(db.find_as_camera_db(image, untouched, body));
  EXPECT_EQ(untouched.f, 77.0);
}

// Again the focal lengths differ by 0.4, this time with the shorter one asked for: 5.4 * 3072 /
// 5.75 = 2885.0087. The stored f of 580 must not show up.
TEST(InternalCameraRepository, WorkedFocalExample) {
  InternalCameraRepository db;
  ImageCamera stored = eos_at(5.8f);
  stored.camera_info.sensor_width = 5.75;
  stored.camera_info.sensor_height = 4.31;
  db.insert(stored);
  vesk::VKImageInfo image(3072, 2304);
  image.make = "canon";
  image.model = "eos 10d";
  image.focal_length = 5.4;
  BACameraModel camera;
  CameraInfo body;
  ASSERT_TRUE(db.find_as_camera_db(image, camera, body));
  EXPECT_NEAR(camera.f, 2885.0087, 5e-5);
  EXPECT_EQ(camera.ar, 1.0);
  EXPECT_EQ(camera.px, 1536.0);
  EXPECT_EQ(camera.py, 1152.0);
}

TEST(InternalCameraRepository, BodiesAndDeletion) {
  InternalCameraRepository db;
  CameraInfo body;
  body.make = std::string("Canon");
  body.model = std::string("EOS 10D");
  body.max_width = 3072;
  body.max_height = 2048;
  EXPECT_TRUE(db.insert_as_camera_db(body));
  body.sensor_width = 22.7;
  // False means that the body was already there, not that the call did nothing: the new sensor
  // width is written into the existing entry.
  EXPECT_FALSE(db.insert_as_camera_db(body));
  ASSERT_EQ(db.cameras().size(), 1u);
  EXPECT_EQ(db.cameras().begin()->second.camera_info.sensor_width, 22.7);
  EXPECT_EQ(db.cameras().begin()->second.px, 1536.0);
  db.insert(eos_at(20.0f));
  db.insert(eos_at(50.0f));
  db.insert(eos_at(28.0f));
  ImageCamera other = eos_at(20.0f);
  other.camera_info.model = std::string("eos 20d");
  db.insert(other);
  // Deleting goes by body, so the entries at 20, 28 and 50 go together with the one made from the
  // body. The spelling "Canon" removes entries stored as "canon", and the other model stays.
  db.delete_camera(body);
  ASSERT_EQ(db.cameras().size(), 1u);
  EXPECT_EQ(db.cameras().begin()->first.model, "eos 20d");
}

TEST(InternalCameraRepositoryFile, RoundTripAndSkippedCameras) {
  ScratchFolder folder;
  const std::string path = folder / "internal.db";
  InternalCameraRepository empty;
  ASSERT_TRUE(empty.save(path));
  // The exact text pins the two header lines; even an empty database writes a count, so that it
  // can be loaded again.
  EXPECT_EQ(read_bytes(path), "InternalCameraRepository_stream_version: 1\nNumber of Cameras: 0\n");

  InternalCameraRepository db;
  db.insert(eos_at(20.0f));
  // A camera without make and model has no name to be looked up by and does not survive the round
  // trip: of three inserted, two come back.
  ImageCamera unnamed = eos_at(30.0f);
  unnamed.camera_info.make = std::string();
  unnamed.camera_info.model = std::string();
  db.insert(unnamed);
  db.insert(a70_camera("x"));
  ASSERT_TRUE(db.save(path));
  InternalCameraRepository back;
  ASSERT_TRUE(back.load(path));
  ASSERT_EQ(back.cameras().size(), 2u);
  int id = 0;
  for (const auto& entry : back.cameras()) {
    // Loading numbers the entries from 0 in container order, without a gap for the skipped camera.
    // The search for internal parameters needs ids that work as indices.
    EXPECT_EQ(entry.second.camera_id, id++);
    EXPECT_FALSE(entry.second.camera_info.make().empty());
  }
  const auto found = back.find_as_camera_db_internal(InternalCameraKey(20.0f, "canon", "eos 10d"));
  ASSERT_NE(found, back.cameras().end());
  EXPECT_EQ(found->second.f, 2000.0);

  std::string text = read_bytes(path);
  // An unknown version is refused, and the failed load leaves the repository empty rather than
  // with the cameras it held before.
  text.replace(text.find("version: 1"), 10, "version: 2");
  write_bytes(path, text);
  EXPECT_FALSE(back.load(path));
  EXPECT_TRUE(back.cameras().empty());
  // Only the number in the first line decides. With its caption replaced and the version back at
  // 1, the file loads.
  text.replace(0, text.find(':'), "Anything");
  text.replace(text.find(": 2"), 3, ": 1");
  write_bytes(path, text);
  EXPECT_TRUE(back.load(path));
  EXPECT_FALSE(back.load(folder / "missing.db"));
  // Saving does not create folders on the way; it returns false.
  EXPECT_FALSE(db.save(folder / "no/such/folder.db"));
}

// The internal database reads and writes the same numbers whatever
// locale the host set, in the C library or as the global C++ locale.
TEST(InternalCameraRepositoryFile, NumbersAreTheSameUnderADecimalComma) {
  ScratchFolder folder;
  InternalCameraRepository db;
  db.insert(a70_camera("x"));
  ASSERT_TRUE(db.save(folder / "plain.db"));
  // Taken before any locale is changed, this text is the reference for both settings.
  const std::string plain = read_bytes(folder / "plain.db");
  // A failed ASSERT leaves only this lambda, so the second setting is still tried; where tells
  // which one failed.
  auto expect_same = [&](const char* where) {
    ASSERT_TRUE(db.save(folder / "again.db")) << where;
    EXPECT_EQ(read_bytes(folder / "again.db"), plain) << where;
    InternalCameraRepository back;
    ASSERT_TRUE(back.load(folder / "plain.db")) << where;
    ASSERT_EQ(back.cameras().size(), 1u) << where;
    EXPECT_EQ(back.cameras().begin()->second.f, 2100.25) << where;
    EXPECT_EQ(back.cameras().begin()->second.camera_info.sensor_width, 5.27) << where;
    EXPECT_EQ(back.cameras().begin()->first.focal_length, 5.4f) << where;
  };
  {
    // The inner block ends this setting before the C library's locale is tried, so each is tested
    // alone.
    CommaGlobalLocale comma;
    expect_same("global C++ locale");
  }
  CommaNumericLocale comma;
  // Not every machine has such a locale installed. The global C++ locale has been checked by then,
  // so only the second half is skipped.
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma can be had here";
  expect_same("LC_NUMERIC");
}

// 4294967295 is the largest 32-bit count. The load has to stop when the text runs out and return
// false, but the one complete entry stays, unlike after a refused version.
TEST(InternalCameraRepositoryFile, AbsurdCountEndsWithTheFile) {
  ScratchFolder folder;
  const std::string path = folder / "internal.db";
  InternalCameraRepository db;
  db.insert(eos_at(20.0f));
  ASSERT_TRUE(db.save(path));
  std::string text = read_bytes(path);
  text.replace(text.find("Cameras: 1"), 10, "Cameras: 4294967295");
  write_bytes(path, text);
  InternalCameraRepository back;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(back.load(path));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(back.cameras().size(), 1u);
}

}  // namespace
