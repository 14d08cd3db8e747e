// Image cameras filed by their image files: insertion with and without
// force, lookups, grouping, parameter transfer, and cameras made from image
// files with a user image-info file.
#include "camera_database/image_camera_repository.h"

#include <gtest/gtest.h>

#include <string>

#include "camera_database/camera_setup.h"
#include "camera_database/internal_camera_repository.h"
#include "camera_database_test_support.h"
#include "exif_fixture.h"
#include "scratch_folder.h"

namespace {

// The two flags of insert allow replacing a filed camera and filing one whose image is missing. A
// true result does not prove that anything was stored: it also comes back when an existing camera
// is kept or a missing file is skipped. The checks therefore look at the stored values and the
// count as well.
TEST(ImageCameraRepository, InsertFindAndUpdateByFile) {
  ScratchFolder folder;
  const std::string a = folder / "a.png", b = folder / "b.png";
  // The files only have to exist for these calls; their single byte is no image.
  write_bytes(a, "x");
  write_bytes(b, "y");
  ImageCameraRepository repository;
  EXPECT_FALSE(repository.insert(ImageCamera(), false, false));
  EXPECT_TRUE(repository.insert(a70_camera(a), false, false));
  ImageCamera changed = a70_camera(a);
  changed.f = 1;
  // Without the replace flag the call returns true but the stored f stays 2100.25, as the next
  // lookup shows.
  EXPECT_TRUE(repository.insert(changed, false, false));
  ImageCamera found;
  ASSERT_TRUE(repository.find_camera(a, found, true));
  EXPECT_EQ(found.f, 2100.25);
  EXPECT_TRUE(repository.insert(changed, true, false));
  ASSERT_TRUE(repository.find_camera(a, found, false));
  EXPECT_EQ(found.f, 1.0);

  // A missing file is filed only by force, and then never found by path.
  const std::string missing = folder / "missing.png";
  EXPECT_TRUE(repository.insert(a70_camera(missing), false, false));
  EXPECT_EQ(repository.cameras().size(), 1u);
  EXPECT_TRUE(repository.insert(a70_camera(missing), false, true));
  EXPECT_EQ(repository.cameras().size(), 2u);
  EXPECT_FALSE(repository.find_camera(missing, found, false));

  ImageCamera uncalibrated = a70_camera(b);
  uncalibrated.calibrated = false;
  repository.insert(uncalibrated, false, false);
  // Asking for calibrated cameras only makes the lookup return false here, but found is filled in
  // all the same. The return value, not the contents of found, tells whether the camera qualifies.
  EXPECT_FALSE(repository.find_camera(b, found, true));
  EXPECT_EQ(found.name, b);
  // The two are a and the missing file, which counts although no path lookup reaches it; b is the
  // uncalibrated one.
  EXPECT_EQ(repository.calibrated_cameras_count(), 2u);
  EXPECT_FALSE(repository.is_all_cameras_calibrated());
  EXPECT_TRUE(repository.is_any_cameras_calibrated());
  // An empty repository counts as fully calibrated while having no calibrated camera, so a caller
  // that needs at least one must ask the second question too.
  EXPECT_TRUE(ImageCameraRepository().is_all_cameras_calibrated());
  EXPECT_FALSE(ImageCameraRepository().is_any_cameras_calibrated());

  uncalibrated.calibrated = true;
  EXPECT_TRUE(repository.update(uncalibrated));
  // Updating never files a new camera, and it cannot reach the one filed by force, since its path
  // is not found.
  EXPECT_FALSE(repository.update(a70_camera(missing)));
  // The list form returns true although its first camera cannot be updated, so true does not mean
  // that each one was.
  EXPECT_TRUE(repository.update(std::vector<ImageCamera>{a70_camera(missing), a70_camera(a)}));
  EXPECT_TRUE(repository.is_all_cameras_calibrated());

  // The body check compares the stored body and size.
  ImageCamera other_body = a70_camera(a);
  other_body.camera_info.sensor_width = 5.0;
  // A mismatch returns false and leaves the caller's camera as it was, with its width of 5.0. With
  // the check off, the file alone decides.
  EXPECT_FALSE(repository.find_ex(other_body, true));
  EXPECT_EQ(other_body.camera_info.sensor_width, 5.0);
  EXPECT_TRUE(repository.find_ex(other_body, false));
}

// Group 0 asks for a group. The highest number in use is 3, so new groups start at 4: a and b
// share it, as case and the trailing blank do not count, while d joins the existing group 3 of c.
// A negative group such as that of e is left alone and attracts nobody. A focal length of 0
// matches nothing, not even another 0, so f and g get 5 and 6.
TEST(ImageCameraRepository, AutoGroup) {
  ScratchFolder folder;
  ImageCameraRepository repository;
  const struct {
    const char* name;
    int32_t group;
    float focal;
    const char* model;
    int32_t expected;
  } cases[] = {
      {"a", 0, 5.4f, "Canon PowerShot A70", 4},
      {"b", 0, 5.4f, "canon powershot a70 ", 4},
      {"c", 3, 7.0f, "Canon PowerShot A70", 3},
      {"d", 0, 7.0f, "PowerShot A70", 3},  // the word match joins it to c
      {"e", -1, 5.4f, "Canon PowerShot A70", -1},
      {"f", 0, 0.0f, "Canon PowerShot A70", 5},
      {"g", 0, 0.0f, "Canon PowerShot A70", 6},
  };
  for (const auto& c : cases) {
    const std::string path = folder / c.name;
    // The file is written first because insert without force would skip the camera.
    write_bytes(path, c.name);
    ImageCamera camera = a70_camera(path);
    camera.group_id = c.group;
    camera.image_focal_length = c.focal;
    camera.camera_info.model = std::string(c.model);
    repository.insert(camera, false, false);
  }
  repository.auto_group();
  for (const auto& c : cases) {
    ImageCamera found;
    ASSERT_TRUE(repository.find_camera(folder / c.name, found, false));
    EXPECT_EQ(found.group_id, c.expected) << c.name;
  }
}

// The scale is the target's longer side over the source's, so turning an image does not change it:
// 4000x3000 to 1500x2000 is still 2000 / 4000 = 0.5. With it f goes from 3000 to 1500, k1 is
// divided by 0.25 and k2 by 0.0625. px and py follow their own axis instead: for that turned pair
// px becomes 2010 / 4000 * 1500 = 753.75.
TEST(TransferInternalParameters, ScalesByTheLongerSides) {
  ImageCamera source = a70_camera("s");
  source.image_width = 4000;
  source.image_height = 3000;
  source.f = 3000;
  source.px = 2010;
  source.py = 1490;
  source.k1 = 1e-8;
  source.k2 = 1e-15;
  source.ar = 1.01;
  const struct {
    uint32_t sw, sh, dw, dh;
    double scale;
  } cases[] = {
      {4000, 3000, 2000, 1500, 0.5},
      {3000, 4000, 1500, 2000, 0.5},  // two portrait images
      {4000, 3000, 1500, 2000, 0.5},
      {3000, 4000, 2000, 1500, 0.5},
      {4000, 3000, 4000, 3000, 1.0},
  };
  for (const auto& c : cases) {
    ImageCamera src = source;
    src.image_width = c.sw;
    src.image_height = c.sh;
    ImageCamera dst = a70_camera("d");
    dst.image_width = c.dw;
    dst.image_height = c.dh;
    // a1 and a2 belong to the target and are not taken from the source. k0 is worked out anew from
    // them and the scaled k1 and k2; at scale 0.5 that is 4e-8 * 2 + 1.6e-14 * 3.
    dst.a1 = 2;
    dst.a2 = 3;
    transfer_internal_parameters(src, dst);
    EXPECT_DOUBLE_EQ(dst.f, 3000 * c.scale) << c.sw << "x" << c.sh;
    EXPECT_DOUBLE_EQ(dst.k1, 1e-8 / (c.scale * c.scale));
    EXPECT_DOUBLE_EQ(dst.k2, 1e-15 / std::pow(c.scale, 4));
    EXPECT_DOUBLE_EQ(dst.k0, dst.k1 * 2 + dst.k2 * 3);
    EXPECT_DOUBLE_EQ(dst.px, 2010.0 / c.sw * c.dw);
    EXPECT_DOUBLE_EQ(dst.py, 1490.0 / c.sh * c.dh);
    EXPECT_EQ(dst.ar, 1.01);
  }
  // With a width of 0 the longer side is still 3000, so the scale alone would look valid, but px
  // would be divided by zero. The target keeps all it had, shown by f.
  ImageCamera empty = source;
  empty.image_width = 0;
  ImageCamera dst = a70_camera("d");
  transfer_internal_parameters(empty, dst);
  EXPECT_EQ(dst.f, 2100.25);
}

// The camera filed first has the right body but a focal length of 7.0 and must be passed over for
// the second. The ids 0 and 1 are set by hand because the search uses them as indices.
TEST(SearchAndSetInternalParameters, FirstMatchingBodyAndFocalLength) {
  ScratchFolder folder;
  ImageCameraRepository repository;
  ImageCamera zoomed = a70_camera(folder / "a");
  zoomed.image_focal_length = 7.0f;
  zoomed.camera_id = 0;
  zoomed.f = 1;
  ImageCamera match = a70_camera(folder / "b");
  match.camera_id = 1;
  match.f = 4000;
  write_bytes(zoomed.name, "a");
  write_bytes(match.name, "b");
  repository.insert(zoomed, false, false);
  repository.insert(match, false, false);

  ImageCamera camera = a70_camera("elsewhere");
  camera.image_width = 1024;
  camera.image_height = 768;
  ASSERT_TRUE(search_and_set_internal_parameters(repository, camera));
  // The target is half as wide as the stored camera's image, so 4000 becomes 2000: the values are
  // scaled, not copied.
  EXPECT_EQ(camera.f, 2000.0);
  // 6.0 lies between the stored 5.4 and 7.0 and gets neither, so this search does not fall back to
  // the nearest focal length.
  camera.image_focal_length = 6.0f;
  EXPECT_FALSE(search_and_set_internal_parameters(repository, camera));

  // Ids outside 0..n-1 are reported and passed over, never used as indices.
  ImageCameraRepository odd;
  match.camera_id = 57;
  odd.insert(match, false, false);
  // Back to the focal length that matches, so that the bad id is the only reason left for the
  // search to fail.
  camera.image_focal_length = 5.4f;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(search_and_set_internal_parameters(odd, camera));
  const std::string err = testing::internal::GetCapturedStderr();
  // One bad id causes two reports: 57 is not below the count of 1, and index 0, which no camera
  // then fills, is found to be null.
  EXPECT_NE(err.find("camera_id() < cameras.size()"), std::string::npos);
  EXPECT_NE(err.find("!cameras.is_null(cc)"), std::string::npos);

  InternalCameraRepository internal;
  ImageCamera stored = a70_camera("x");
  stored.camera_id = 0;
  stored.f = 4000;
  internal.insert(stored);
  // Cleared because f still holds 2000 from the first search, which would let the check below pass
  // without any transfer.
  camera.f = 0;
  ASSERT_TRUE(search_and_set_internal_parameters(internal, camera));
  EXPECT_EQ(camera.f, 2000.0);
}

TEST(ImageCameraRepository, CameraFromAPngAndAUserInfoFile) {
  forget_internal_db();
  ScratchFolder folder;
  const std::string image = folder / "IMG_0001.png";
  ASSERT_TRUE(write_png(image, 2048, 1536));
  const std::string info = folder / "info.txt";
  // The entry names the image without its folder, while insert is given the full path.
  write_bytes(info,
              "Number of images: 1\nImage: IMG_0001.png\nInfo:\nMake: Canon\nModel: Canon PowerShot A70\n"
              "FocalLength: 5.4\n");
  ImageCameraRepository repository;
  // The 7.0 is only the fallback focal length; the 5.4 stated in the file wins.
  ASSERT_TRUE(repository.insert(image, 7.0f, "", info));
  ImageCamera camera;
  ASSERT_TRUE(repository.find_camera(image, camera, false));
  // The focal length divided by the pixel size: 5.4 / (5.27 / 2048) = 2098.52, with the sensor
  // width taken from the camera data for this body.
  EXPECT_NEAR(camera.f, 2098.52, 0.005);
  EXPECT_EQ(camera.px, 1024.0);
  EXPECT_EQ(camera.py, 768.0);
  EXPECT_DOUBLE_EQ(camera.radial_scale, 2000.0 / 2048);
  EXPECT_DOUBLE_EQ(camera.pixel_size, 5.27 / 2048);
  EXPECT_EQ(camera.image_focal_length, 5.4f);
  EXPECT_EQ(camera.image_width, 2048u);
  EXPECT_EQ(camera.camera_info.make(), "Canon");
  EXPECT_DOUBLE_EQ(camera.camera_info.sensor_width, 5.27);

  // Without the user's statement the image has no camera data: the default
  // camera at the default focal length, and no stated focal length.
  ImageCameraRepository plain;
  // An info file that does not exist is no error; the image is filed as if none had been given.
  ASSERT_TRUE(plain.insert(image, 7.0f, "", folder / "missing.txt"));
  ASSERT_TRUE(plain.find_camera(image, camera, false));
  EXPECT_EQ(camera.camera_info.make(), "DEFAULT");
  // 7.0 / (10.0 / 2048) = 1433.6, from the default body's sensor width of 10. The fallback enters
  // f only, so an image_focal_length of 0 still tells that nothing was stated.
  EXPECT_EQ(camera.f, 7.0 / (10.0 / 2048));
  EXPECT_EQ(camera.image_focal_length, 0.0f);

  // Made from a path, a camera needs a readable image: a missing or undecodable file returns
  // false, whereas inserting a ready camera with a missing file returned true.
  EXPECT_FALSE(plain.insert(folder / "nothing.png", 7.0f, "", ""));
  write_bytes(folder / "broken.png", "not a png");
  EXPECT_FALSE(plain.insert(folder / "broken.png", 7.0f, "", ""));
}

TEST(ImageCameraRepository, CameraFromJpegExifData) {
  forget_internal_db();
  ScratchFolder folder;
  const std::string plain = folder / "plain.jpg", image = folder / "DSC_0001.JPG";
  ASSERT_TRUE(write_png(folder / "x.png", 300, 200));
  vesk::AlignedMultiPlaneRGBImage pixels;
  ASSERT_TRUE(vesk::load_image(folder / "x.png", pixels));
  ASSERT_TRUE(vesk::save_image(plain, pixels));
  std::string bytes = read_bytes(plain);
  // A JPEG starts with a two-byte marker, so the EXIF segment may go in at offset 2. If an APP0
  // segment comes first, it is stepped over: its big-endian length counts its own two bytes but
  // not the marker, so a length of 16 puts the insertion at 4 + 16 = 20. The casts matter where
  // char is signed, as 0xFF would otherwise compare as -1.
  size_t at = 2;
  if (uint8_t(bytes[2]) == 0xFF && uint8_t(bytes[3]) == 0xE0) at = 4 + (size_t(uint8_t(bytes[4])) << 8 | uint8_t(bytes[5]));
  const std::vector<unsigned char> segment = exif_fixture::exif_segment("NIKON CORPORATION", "NIKON D70");
  bytes.insert(at, std::string(segment.begin(), segment.end()));
  write_bytes(image, bytes);

  ImageCameraRepository repository;
  ASSERT_TRUE(repository.insert(image, 7.0f, "", ""));
  ImageCamera camera;
  ASSERT_TRUE(repository.find_camera(image, camera, false));
  EXPECT_EQ(camera.camera_info.make(), "NIKON CORPORATION");
  EXPECT_DOUBLE_EQ(camera.camera_info.sensor_width, 23.7);
  EXPECT_EQ(camera.image_focal_length, 17.5f);
  // The sensor is spread over the 300 pixels of the width: 17.5 / (23.7 / 300) is about 221.5. The
  // segment supplies make, model and focal length.
  EXPECT_DOUBLE_EQ(camera.f, 17.5 / (23.7 / 300));
  EXPECT_EQ(camera.px, 150.0);

  // A user file that states only a focal length keeps the EXIF camera.
  const std::string info = folder / "info.txt";
  // Empty make and model lines leave the body from the EXIF data in place, and only the focal
  // length is replaced, which doubles f. The count line is read although its caption differs from
  // that in the other info files.
  write_bytes(info, "Images: 1\nImage: DSC_0001.JPG\nInfo:\nMake: \nModel: \nFocalLength: 35\n");
  ImageCameraRepository stated;
  ASSERT_TRUE(stated.insert(image, 7.0f, "", info));
  ASSERT_TRUE(stated.find_camera(image, camera, false));
  EXPECT_EQ(camera.camera_info.model(), "NIKON D70");
  EXPECT_EQ(camera.image_focal_length, 35.0f);
  EXPECT_DOUBLE_EQ(camera.f, 35 / (23.7 / 300));
}

}  // namespace
