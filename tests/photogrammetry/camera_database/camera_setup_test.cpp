// Camera set-up from image information: the table's worked cameras, fixed
// focal lengths, the default camera, and the process-wide copy of the
// internal database that is reloaded only when its file changes.
#include "camera_database/camera_setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "camera_database/internal_camera_repository.h"
#include "camera_database_test_support.h"
#include "scratch_folder.h"

namespace {

// The names match the table's Canon PowerShot A70 row, so callers only choose the size and the
// focal length. Swapping width and height gives a portrait image, and 0 stands for a missing focal
// length.
vesk::VKImageInfo a70_image(unsigned short w, unsigned short h, double focal = 5.4) {
  vesk::VKImageInfo image(w, h);
  image.make = "Canon";
  image.model = "Canon PowerShot A70";
  image.focal_length = focal;
  return image;
}

TEST(CameraSetup, TableCameraLandscapeAndPortrait) {
  // The copy of the internal database lives as long as the process, so one loaded by an earlier
  // test is dropped before the table is tested.
  forget_internal_db();
  BACameraModel camera;
  // Values set beforehand show what a set-up keeps and what it resets: group_id must survive,
  // while k1 and emz must go back to 0.
  camera.group_id = 3;
  camera.k1 = 5;
  camera.emz = 1;
  CameraInfo body;
  ASSERT_TRUE(initialize_camera("", a70_image(2048, 1536), camera, body, false));
  EXPECT_EQ(body.make(), "Canon");
  EXPECT_EQ(body.max_width, 2048);
  EXPECT_EQ(body.max_height, 1536);
  EXPECT_DOUBLE_EQ(body.sensor_width, 5.27);
  EXPECT_NEAR(camera.f, 2098.52, 0.005);
  // Compared exactly, so the division must be done in this order: pixel size first, 5.27 / 2048 =
  // 0.00257 mm, then 5.4 mm over it.
  EXPECT_EQ(camera.f, 5.4 / (5.27 / 2048));
  EXPECT_EQ(camera.ar, 1.0);
  EXPECT_EQ(camera.px, 1024.0);
  EXPECT_EQ(camera.py, 768.0);
  EXPECT_EQ(camera.k1, 0.0);
  EXPECT_EQ(camera.emz, 0.0);
  EXPECT_EQ(camera.group_id, 3);
  EXPECT_DOUBLE_EQ(camera.radial_scale, 2000.0 / 2048);
  EXPECT_DOUBLE_EQ(camera.pixel_size, 5.27 / 2048);

  BACameraModel portrait;
  // The sensor width is matched to the longer image side, so f stays the same and just the centre
  // swaps. body still holds "Canon" from the first call, so the empty make below shows that this
  // call, with true as its last argument, overwrote it.
  ASSERT_TRUE(initialize_camera("", a70_image(1536, 2048), portrait, body, true));
  EXPECT_EQ(portrait.f, camera.f);
  EXPECT_EQ(portrait.px, 768.0);
  EXPECT_EQ(portrait.py, 1024.0);
  EXPECT_EQ(body.make(), "");
  EXPECT_EQ(body.model(), "CANON POWERSHOT A70");
}

TEST(CameraSetup, UnknownCameraUsesTheDefaultBodyWithItsOwnImage) {
  vesk::VKImageInfo image(4000, 3000);
  image.make = "Nobody";
  image.model = "Nothing 1";
  image.focal_length = 8;
  BACameraModel camera;
  CameraInfo body;
  EXPECT_TRUE(initialize_camera("", image, camera, body, false));
  EXPECT_EQ(body.make(), "DEFAULT");
  // The default body is 10 mm wide, so f is 8 / (10 / 4000) = 3200 pixels, and the centre is half
  // of this image's own width.
  EXPECT_EQ(camera.f, 8 / (10.0 / 4000));
  EXPECT_EQ(camera.px, 2000.0);
  CameraInfo only_body;
  // find_camera fills in the default body but returns false, while initialize_camera returns true
  // for the same image. A caller that must tell a known camera from the default needs this result.
  EXPECT_FALSE(find_camera("", image, only_body, false));
  EXPECT_EQ(only_body.make(), "DEFAULT");
  EXPECT_TRUE(find_camera("", a70_image(2048, 1536), only_body, false));

  // Without a focal length the aspect ratio stays 1, never NaN.
  image.focal_length = 0;
  // camera still holds 3200 from the first call, so f must be overwritten with 0 and not left as
  // it was.
  EXPECT_TRUE(initialize_camera("", image, camera, body, false));
  EXPECT_EQ(camera.f, 0.0);
  EXPECT_EQ(camera.ar, 1.0);
}

TEST(CameraSetup, FixedLensFillsAMissingFocalLength) {
  vesk::VKImageInfo iphone(1600, 1200);
  iphone.make = "Apple";
  iphone.model = "iPhone";
  set_image_focal_length_using_db(iphone);
  // The iPhone row gives 24 mm at both ends of its range, so the lens is fixed and its value can
  // be used. The A70 row runs from 35 to 105 mm, so its missing value stays 0.
  EXPECT_EQ(iphone.focal_length, 24.0);
  vesk::VKImageInfo zoom = a70_image(2048, 1536, 0);
  set_image_focal_length_using_db(zoom);
  EXPECT_EQ(zoom.focal_length, 0.0);
  vesk::VKImageInfo stated = iphone;
  stated.focal_length = 3.85;
  set_image_focal_length_using_db(stated);
  EXPECT_EQ(stated.focal_length, 3.85);
}

TEST(CameraSetup, DefaultCamera) {
  BACameraModel camera;
  CameraInfo body;
  // The 10 x 10 size is there to be replaced: the call writes the default body's size and make
  // into the image. The expected f is then 7 / (10 / 2268) = 1587.6.
  vesk::VKImageInfo image(10, 10);
  initialize_default_camera(camera, body, image, 7.0);
  EXPECT_NEAR(camera.f, 1587.6, 1e-9);
  EXPECT_EQ(camera.px, 1134.0);
  EXPECT_EQ(camera.py, 756.0);
  EXPECT_EQ(image.width, 2268);
  EXPECT_EQ(image.height, 1512);
  EXPECT_EQ(image.make, "DEFAULT");
  EXPECT_EQ(body.model(), "Typical point and shoot camera");
  EXPECT_DOUBLE_EQ(camera.pixel_size, 10.0 / 2268);
}

TEST(CameraSetup, InternalDatabaseFirstAndReloadedWhenItChanges) {
  forget_internal_db();
  ScratchFolder folder;
  const std::string path = folder / "internal.db";
  InternalCameraRepository db;
  ImageCamera stored = a70_camera("x");
  // Unlike the 2098.52 that the table leads to, so f tells which source answered.
  stored.f = 2222;
  db.insert(stored);
  ASSERT_TRUE(db.save(path));

  BACameraModel camera;
  CameraInfo body;
  ASSERT_TRUE(initialize_camera(path, a70_image(2048, 1536), camera, body, false));
  EXPECT_EQ(camera.f, 2222.0);

  // A rewrite (a new file in place) is seen by the next lookup.
  InternalCameraRepository changed;
  stored.f = 3333;
  changed.insert(stored);
  ASSERT_TRUE(changed.save(path));
  ASSERT_TRUE(initialize_camera(path, a70_image(2048, 1536), camera, body, false));
  EXPECT_EQ(camera.f, 3333.0);

  // Another path to the same unchanged file loads nothing new.
  const std::string moved = folder / "moved.db";
  // After the rename path names no file, which the fallback checks below rely on.
  std::filesystem::rename(path, moved);
  ASSERT_TRUE(find_in_internal_db(moved, a70_image(2048, 1536), camera, body));
  EXPECT_EQ(camera.f, 3333.0);

  // A path that names no file drops the copy and falls back to the table.
  EXPECT_FALSE(find_in_internal_db(path, a70_image(2048, 1536), camera, body));
  EXPECT_FALSE(find_in_internal_db(folder.path(), a70_image(2048, 1536), camera, body));
  ASSERT_TRUE(initialize_camera(path, a70_image(2048, 1536), camera, body, false));
  EXPECT_EQ(camera.f, 5.4 / (5.27 / 2048));
  // The failed lookups dropped the copy, so this one has to load the file again.
  ASSERT_TRUE(find_in_internal_db(moved, a70_image(2048, 1536), camera, body));
  forget_internal_db();
}

TEST(CameraSetup, BrokenInternalDatabaseFallsBackToTheTable) {
  forget_internal_db();
  ScratchFolder folder;
  const std::string path = folder / "internal.db";
  // The file exists but holds a lone version line. The lookup must fail without stopping
  // initialize_camera, whose 2048 below is the A70 row's width.
  write_bytes(path, "InternalCameraRepository_stream_version: 7\n");
  BACameraModel camera;
  CameraInfo body;
  EXPECT_FALSE(find_in_internal_db(path, a70_image(2048, 1536), camera, body));
  EXPECT_TRUE(initialize_camera(path, a70_image(2048, 1536), camera, body, false));
  EXPECT_EQ(body.max_width, 2048);
  forget_internal_db();
}

}  // namespace
