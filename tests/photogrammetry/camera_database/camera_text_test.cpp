// Camera models as text: exact round trips of the camera list, line ends,
// the older flag form, counts that promise more blocks than follow, and
// focal lengths of bodies without a sensor size.
#include "camera_database/camera_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The index varies what a round trip could mix up: camera 1 is portrait and locked, camera 2 is
// disabled, and the group ids run -1, 0, 1. Many of the doubles have no short decimal form, so
// writing too few digits would change them.
ImageCamera sample_camera(int i) {
  ImageCamera c;
  c.name = "/photos/IMG_" + std::to_string(i) + ".JPG";
  c.image_focal_length = 5.4f + float(i);
  c.image_width = i % 2 ? 1536 : 2048;  // one portrait image
  c.image_height = i % 2 ? 2048 : 1536;
  c.camera_info.make = std::string("Canon");
  c.camera_info.model = std::string("Canon PowerShot A70");
  c.camera_info.max_width = 2048;
  c.camera_info.max_height = 1536;
  c.camera_info.sensor_width = 5.27;
  c.camera_info.sensor_height = 3.96;
  c.group_id = -1 + i;
  c.locked = i == 1;
  c.disabled = i == 2;
  c.calibrated = true;
  c.f = 2098.5185185185187 + i / 3.0;
  // The next double above 1, which needs 17 significant digits to be told from 1 itself.
  c.ar = 1.0000000000000002;
  c.px = 1024.123456789 / (i + 1);
  c.py = 768.987654321;
  c.k1 = 1.234567890123e-8;
  c.k2 = -9.87654321e-15 * (i + 1);
  c.a1 = -0.1 / 3;
  c.a2 = 1e-300;
  // Computed from the four values above, so it must be set after them.
  c.k0 = c.a1 * c.k1 + c.a2 * c.k2;
  c.emx = 0.1 / 7;
  c.emy = -0.3 / 11;
  c.emz = 1.0 / 3;
  c.tx = 1e10 / 3;
  c.ty = -2.5;
  c.tz = 3.14159265358979;
  // Called once the other fields are set, so that the rotation compared after a load belongs to
  // these values.
  c.refresh_rotation();
  return c;
}

// Compares the stored bytes, which is stricter than ==: 0.0 and -0.0 differ here, while a NaN
// matches an identical NaN.
void expect_same_bits(double a, double b, const char* what) {
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << what << ": " << a << " vs " << b;
}

TEST(ImageCameraRecord, DefaultsAndCopies) {
  const ImageCamera empty;
  // The default id has all 32 bits set, which is -1 when read as signed.
  EXPECT_EQ(uint32_t(empty.camera_id), 4294967295u);
  EXPECT_EQ(empty.image_width, 0u);
  EXPECT_EQ(empty.image_height, 0u);
  EXPECT_EQ(empty.image_focal_length, 0.0f);
  EXPECT_EQ(empty.camera_info.max_width, 0);
  EXPECT_EQ(empty.rotation[0][0], 1.0);
  ImageCamera copy = sample_camera(1);
  const ImageCamera original = copy;
  // Changes the copy's text in place, which would show in the original if the two shared the
  // string.
  copy.camera_info.make.reference() += "x";
  EXPECT_EQ(original.camera_info.make(), "Canon");
  EXPECT_EQ(original.f, copy.f);
}

TEST(CameraList, SaveThenLoadGivesBackEveryDoubleExactly) {
  std::vector<ImageCamera> cameras = {sample_camera(0), sample_camera(1), sample_camera(2)};
  std::ostringstream out;
  ASSERT_TRUE(save_t(out, cameras));
  std::string crlf;
  // The same text with each line end turned into CR LF; both forms must load to the same cameras.
  for (char c : out.str()) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

  for (const std::string& text : {out.str(), crlf}) {
    std::istringstream in(text);
    std::vector<ImageCamera> back;
    ASSERT_TRUE(load_t(in, back));
    ASSERT_EQ(back.size(), cameras.size());
    for (size_t i = 0; i < back.size(); ++i) {
      const ImageCamera& a = cameras[i];
      const ImageCamera& b = back[i];
      EXPECT_EQ(b.name, a.name);
      EXPECT_EQ(b.image_focal_length, a.image_focal_length);
      EXPECT_EQ(b.image_width, a.image_width);
      EXPECT_EQ(b.image_height, a.image_height);
      EXPECT_EQ(b.camera_info.model(), a.camera_info.model());
      EXPECT_EQ(b.group_id, a.group_id);
      EXPECT_EQ(b.locked, a.locked);
      EXPECT_EQ(b.disabled, a.disabled);
      EXPECT_EQ(b.calibrated, a.calibrated);
      // The samples leave camera_id at its default, so the loader numbers the cameras by their
      // place in the list.
      EXPECT_EQ(b.camera_id, int32_t(i));
      // f is written in millimetres and turned back into pixels on loading, so both conversions
      // together must return the very same bits.
      expect_same_bits(b.f, a.f, "f");
      expect_same_bits(b.ar, a.ar, "ar");
      expect_same_bits(b.px, a.px, "px");
      expect_same_bits(b.py, a.py, "py");
      expect_same_bits(b.k1, a.k1, "k1");
      expect_same_bits(b.k2, a.k2, "k2");
      expect_same_bits(b.a1, a.a1, "a1");
      expect_same_bits(b.a2, a.a2, "a2");
      expect_same_bits(b.k0, a.k0, "k0");
      expect_same_bits(b.emx, a.emx, "emx");
      expect_same_bits(b.emy, a.emy, "emy");
      expect_same_bits(b.emz, a.emz, "emz");
      expect_same_bits(b.tx, a.tx, "tx");
      expect_same_bits(b.ty, a.ty, "ty");
      expect_same_bits(b.tz, a.tz, "tz");
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(b.rotation[r][c], a.rotation[r][c]);
      // The image's own scale and pixel size follow from its size and body.
      EXPECT_DOUBLE_EQ(b.radial_scale, 2000.0 / 2048.0);
      // Holds for the portrait camera too, since 2048 is the longer side in all three images.
      EXPECT_DOUBLE_EQ(b.pixel_size, 5.27 / 2048.0);
    }
  }
}

TEST(CameraList, FocalLengthIsStoredInMillimetres) {
  ImageCamera c = sample_camera(0);
  c.f = 2048.0;
  std::ostringstream out;
  save_camera(out, c, c.camera_info, 2048, 1536);
  // 2048 pixels times 5.27 / 2048 mm per pixel is 5.27 mm, written with 20 significant digits
  // where 17 are enough to restore a double. The leading line end ties the match to the start of a
  // line.
  EXPECT_NE(out.str().find("\nf: 5.2699999999999995737\n"), std::string::npos) << out.str();
  // A portrait image matches the sensor width to its height.
  EXPECT_DOUBLE_EQ(focal_length_factor(5.27, 3.96, 1536, 2048), 5.27 / 2048);
  // A sensor recorded taller than wide uses the height as well.
  EXPECT_DOUBLE_EQ(focal_length_factor(3.96, 5.27, 2048, 1536), 3.96 / 1536);
}

TEST(CameraList, BodyWithoutSensorWidthKeepsItsFocalLength) {
  // Neither value gives a usable number of millimetres per pixel: a factor of 0 would wipe out f
  // and NaN would spread into it. Focal length and aspect ratio must come back unchanged instead.
  for (double sensor : {0.0, double(NAN)}) {
    ImageCamera c = sample_camera(0);
    c.camera_info.sensor_width = sensor;
    std::vector<ImageCamera> cameras = {c};
    std::stringstream text;
    ASSERT_TRUE(save_t(text, cameras));
    std::vector<ImageCamera> back;
    ASSERT_TRUE(load_t(text, back));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].f, c.f);
    EXPECT_EQ(back[0].ar, c.ar);
  }
  ImageCamera empty = sample_camera(0);
  // With no image size the factor would divide by zero, so f must again pass through as it is.
  empty.image_width = empty.image_height = 0;
  std::vector<ImageCamera> cameras = {empty};
  std::stringstream text;
  ASSERT_TRUE(save_t(text, cameras));
  std::vector<ImageCamera> back;
  ASSERT_TRUE(load_t(text, back));
  EXPECT_EQ(back[0].f, empty.f);
}

TEST(CameraList, CountBeyondTheBlocksGivesAnEmptyList) {
  std::vector<ImageCamera> cameras = {sample_camera(0), sample_camera(1)};
  std::ostringstream out;
  save_t(out, cameras);
  // One more than the two blocks present, and the largest 32-bit count, for which memory could not
  // sensibly be set aside before the blocks are read.
  for (const char* count : {"3", "4294967295"}) {
    std::string text = out.str();
    // Replaces the first "2" in the text, so the count has to come before any other 2.
    text.replace(text.find("2"), 1, count);
    std::istringstream in(text);
    // Starts with two cameras, so the empty list at the end shows that a failed load clears what
    // the caller had.
    std::vector<ImageCamera> back = cameras;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load_t(in, back));
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(back.empty());
  }
}

TEST(CameraList, ReferenceFormReadsIntoTheCallersCameras) {
  std::vector<ImageCamera> cameras = {sample_camera(0), sample_camera(1)};
  std::ostringstream out;
  ASSERT_TRUE(save_t(out, ReferenceVector<ImageCamera>(cameras)));

  // Three places for two blocks: the list shrinks to the count in the text, and its entries still
  // point at the caller's cameras.
  std::vector<ImageCamera> storage(3);
  ReferenceVector<ImageCamera> list(storage);
  std::istringstream in(out.str());
  ASSERT_TRUE(load_t(in, list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1], &storage[1]);
  EXPECT_EQ(storage[1].name, cameras[1].name);
  EXPECT_EQ(storage[1].f, cameras[1].f);

  // One place for two blocks. The list points at cameras held elsewhere, so the load fails and
  // leaves it empty.
  std::vector<ImageCamera> one(1);
  ReferenceVector<ImageCamera> short_list(one);
  std::istringstream again(out.str());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(load_t(again, short_list));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(short_list.size(), 0u);

  ReferenceVector<ImageCamera> with_null;
  with_null.push_back(nullptr);
  std::istringstream third(out.str());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(load_t(third, with_null));
  testing::internal::GetCapturedStderr();
  // The failed load may have emptied the list, as it did with short_list, so another null makes
  // sure that the save meets one.
  with_null.push_back(nullptr);
  std::ostringstream sink;
  EXPECT_FALSE(save_t(sink, with_null));
}

// Has neither the locked nor the disabled line, and goes from k2 straight to emx without
// constraint lines, which suits the false passed to load_camera.
const char* const kOldBlock =
    "Group Id: 2\nIs Calibrated: 1\nf: 5.27\nar: 1\npx: 1024\npy: 768\nk1: 0\nk2: 0\n"
    "emx: 0\nemy: 0\nemz: 0\ntx: 1\nty: 2\ntz: 3\n";

TEST(CameraBlock, OlderFlagFormAndFreeFlagValues) {
  CameraInfo body;
  body.sensor_width = 5.27;
  body.sensor_height = 3.96;
  BACameraModel camera;
  // Both start as true, so reading false shows that flags absent from the text are cleared and not
  // left alone.
  camera.locked = camera.disabled = true;
  std::istringstream in(kOldBlock);
  EXPECT_TRUE(load_camera(in, camera, body, 2048, 1536, false));
  EXPECT_EQ(camera.group_id, 2);
  EXPECT_FALSE(camera.locked);
  EXPECT_FALSE(camera.disabled);
  EXPECT_TRUE(camera.calibrated);
  // The stored 5.27 mm over 5.27 / 2048 mm per pixel gives 2048 pixels.
  EXPECT_DOUBLE_EQ(camera.f, 2048.0);
  EXPECT_EQ(camera.tz, 3.0);

  std::string text = kOldBlock;
  // 16 is the length of "Is Calibrated: 1", so the whole line is exchanged for the form with three
  // flags. The word "yes" does not count as set, yet reading goes on and succeeds.
  text.replace(text.find("Is Calibrated: 1"), 16, "Is Locked: yes\nIs Disabled: 0\nIs Calibrated: 0");
  std::istringstream yes(text);
  BACameraModel other;
  other.locked = true;
  EXPECT_TRUE(load_camera(yes, other, body, 2048, 1536, false));
  EXPECT_FALSE(other.locked);
}

TEST(CameraBlock, ConstraintLinesWhereNoneAreExpected) {
  ImageCamera c = sample_camera(0);
  std::ostringstream out;
  save_camera(out, c, c.camera_info, c.image_width, c.image_height);
  std::istringstream in(out.str());
  BACameraModel back;
  testing::internal::CaptureStderr();
  // save_camera wrote a1 after k2, but with false the loader expects emx there, so it must stop
  // with an error and not skip the extra lines.
  EXPECT_FALSE(load_camera(in, back, c.camera_info, c.image_width, c.image_height, false));
  const std::string err = testing::internal::GetCapturedStderr();
  // rfind from position 0 matches at the very start or not at all, so this has to be the first
  // message; others may follow it.
  EXPECT_EQ(err.rfind("ERROR:: 56 Error in reading entry emx. Found a1\n", 0), 0u) << err;
}

}  // namespace

namespace {

// The sensor size is written with six significant digits, 5.2712345678 as 5.27123, and the loader
// converts f with that shorter value. The saver must use the same one: converting with the full
// width would bring f back about 0.0018 pixels too large.
TEST(CameraList, FocalLengthSurvivesASensorSizeWrittenShort) {
  ImageCamera c = sample_camera(0);
  c.camera_info.sensor_width = 5.2712345678;
  c.camera_info.sensor_height = 3.9612345678;
  std::vector<ImageCamera> cameras = {c};
  std::stringstream first;
  ASSERT_TRUE(save_t(first, cameras));
  std::vector<ImageCamera> back;
  std::istringstream in(first.str());
  ASSERT_TRUE(load_t(in, back));
  EXPECT_EQ(back[0].f, c.f);
  EXPECT_EQ(back[0].camera_info.sensor_width, 5.27123);
  std::stringstream second;
  // Saving the loaded cameras must give the same text, so repeated loads and saves do not drift.
  ASSERT_TRUE(save_t(second, back));
  EXPECT_EQ(second.str(), first.str());
}

}  // namespace
