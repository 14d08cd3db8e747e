// Merging calibration files into the internal camera database, and freezing
// stored internal parameters onto cameras.
#include "camera_database/calibration_merge.h"

#include <gtest/gtest.h>

#include <string>

#include "camera_database/image_camera_repository.h"
#include "camera_database/internal_camera_repository.h"
#include "camera_database_test_support.h"
#include "scratch_folder.h"

namespace {

std::string calibration_file(const ScratchFolder& folder) {
  ImageCameraRepository repository;
  ImageCamera stated = a70_camera(folder / "a.jpg");
  stated.set_radial_distortion_constraint(2048, 1536);
  ImageCamera none = a70_camera(folder / "b.jpg");
  // Zero stands for an image that states no focal length. The database files cameras by focal
  // length, so this one must be left out of it.
  none.image_focal_length = 0;
  // No image files are created here, so the cameras are inserted with force.
  repository.insert(stated, false, true);
  repository.insert(none, false, true);
  const std::string path = folder / "cal.cal";
  // The ASSERT macros return without a value and cannot be used in a function that returns a
  // string, hence EXPECT.
  EXPECT_TRUE(repository.save(path));
  return path;
}

TEST(CalibrationMerge, AddsCamerasThatStateAFocalLength) {
  ScratchFolder folder;
  const std::string calibration = calibration_file(folder);
  const std::string database = folder / "internal.db";
  // The database does not exist yet; the first merge has to create it.
  ASSERT_TRUE(add_calibration_to_internal_camera_db(calibration, database));
  InternalCameraRepository db;
  ASSERT_TRUE(db.load(database));
  ASSERT_EQ(db.cameras().size(), 1u);
  EXPECT_EQ(db.cameras().begin()->first.focal_length, 5.4f);
  EXPECT_EQ(db.cameras().begin()->second.f, 2100.25);

  // Nothing new: the database is not written again.
  const std::string before = read_bytes(database);
  ASSERT_TRUE(add_calibration_to_internal_camera_db(calibration, database));
  EXPECT_EQ(read_bytes(database), before);
  EXPECT_FALSE(add_calibration_to_internal_camera_db(folder / "missing.cal", database));
  EXPECT_FALSE(add_calibration_to_internal_camera_db(calibration, folder / "no/folder.db"));
}

TEST(CalibrationMerge, CorruptDatabaseSurvivesByteForByte) {
  ScratchFolder folder;
  const std::string calibration = calibration_file(folder);
  const std::string database = folder / "internal.db";
  // In turn: an unknown version, the header of the other kind of file, a count of 5 with the text
  // cut inside the first entry, and binary data. A merge that took any of them for an empty
  // database would overwrite it.
  const std::string cases[] = {
      "InternalCameraRepository_stream_version: 2\nNumber of Cameras: 0\n",
      "ImageCameraRepository_stream_version: 6\nNumber of Cameras: 0\n",
      "InternalCameraRepository_stream_version: 1\nNumber of Cameras: 5\nCamera: 0\nImage Focal",
      "\x89PNG\r\n\x1a\n",
  };
  for (const std::string& content : cases) {
    write_bytes(database, content);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(add_calibration_to_internal_camera_db(calibration, database));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_bytes(database), content);
  }
  // A folder in place of the database file must also give a plain failure.
  EXPECT_FALSE(add_calibration_to_internal_camera_db(calibration, folder.path()));
}

TEST(FreezeInternalParams, FromADatabaseOrACalibrationFile) {
  ScratchFolder folder;
  const std::string calibration = calibration_file(folder);
  const std::string database = folder / "internal.db";
  ASSERT_TRUE(add_calibration_to_internal_camera_db(calibration, database));

  // The first camera has the stored focal length of 5.4 but half the image size, the second a
  // focal length of 9 that the database does not hold.
  std::vector<ImageCamera> cameras = {a70_camera("x"), a70_camera("y")};
  cameras[0].image_width = 1024;
  cameras[0].image_height = 768;
  cameras[0].f = 0;
  cameras[1].image_focal_length = 9;
  testing::internal::CaptureStderr();
  freeze_internal_params(database, cameras);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(cameras[0].internal_frozen);
  // Stored values are for 2048 pixels of width and this image has 1024, so f is scaled by 1/2,
  // from 2100.25 to 1050.125.
  EXPECT_EQ(cameras[0].f, 2100.25 / 2);
  EXPECT_FALSE(cameras[1].internal_frozen);
  EXPECT_NE(log.find("Internal parameters of camera x is frozen\n"), std::string::npos);

  // A calibration file is read as such when it is no database; without
  // force only cameras of existing images count, so make them exist.
  write_bytes(folder / "a.jpg", "a");
  write_bytes(folder / "b.jpg", "b");
  std::vector<ImageCamera> more = {a70_camera("z")};
  // Clearing f first makes sure that the 2100.25 found below came from the file. The sizes agree
  // here, so nothing is scaled.
  more[0].f = 0;
  testing::internal::CaptureStderr();
  freeze_internal_params(calibration, more);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(more[0].internal_frozen);
  EXPECT_EQ(more[0].f, 2100.25);

  testing::internal::CaptureStderr();
  // A path that cannot be opened leads to a warning on stderr, the only sign the caller gets here.
  freeze_internal_params(folder / "missing", more);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("WARNING:: 0 Can not open camera repository file "),
            std::string::npos);
}

}  // namespace
