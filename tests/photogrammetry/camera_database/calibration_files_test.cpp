// Calibration files: versions 4, 5 and 6, byte-exact rewrites, cameras of
// missing images, camera list files, moving and scaling the cameras, and a
// save killed part way.
#include "camera_database/calibration_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "camera_database/calibration_merge.h"
#include "camera_database/camera_text.h"
#include "camera_database/image_camera_repository.h"
#include "camera_database_test_support.h"
#include "comma_locale.h"
#include "scratch_folder.h"

namespace {

// Three cameras of existing images, filed in an order other than by name.
ImageCameraRepository three_cameras(const ScratchFolder& folder, bool constrained) {
  ImageCameraRepository repository;
  for (const char* name : {"c.jpg", "a.jpg", "b.jpg"}) {
    const std::string path = folder / name;
    write_bytes(path, name);
    ImageCamera camera = a70_camera(path, 1e-8 * (name[0] - 'a' + 1));
    if (constrained) camera.set_radial_distortion_constraint(camera.image_width, camera.image_height);
    camera.tx = 0.1 * (name[0] - 'a');
    repository.insert(camera, false, false);
  }
  return repository;
}

TEST(CalibrationFile, Version6RewritesByteForByte) {
  ScratchFolder folder;
  const ImageCameraRepository repository = three_cameras(folder, true);
  const std::string first = folder / "first.cal", second = folder / "second.cal";
  ASSERT_TRUE(repository.save(first));
  const std::string text = read_bytes(first);
  EXPECT_EQ(text.rfind("ImageCameraRepository_stream_version: 6\nNumber of Cameras: 3\n[Camera]\nName: " +
                           folder.path() + "/a.jpg\n",
                       0),
            0u)
      << text.substr(0, 200);
  EXPECT_NE(text.find("\na1: "), std::string::npos);

  ImageCameraRepository loaded;
  ASSERT_TRUE(loaded.load(first, false));
  ASSERT_TRUE(loaded.save(second));
  EXPECT_EQ(read_bytes(second), text);
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
    ImageCamera original, back;
    ASSERT_TRUE(repository.find_camera(folder / name, original, false));
    ASSERT_TRUE(loaded.find_camera(folder / name, back, false));
    EXPECT_EQ(back.f, original.f);
    EXPECT_EQ(back.k1, original.k1);
    EXPECT_EQ(back.a1, original.a1);
    EXPECT_EQ(back.k0, original.k0);
    EXPECT_EQ(back.tx, original.tx);
    EXPECT_EQ(back.image_focal_length, original.image_focal_length);
  }
}

TEST(CalibrationFile, Version4WithoutConstraint) {
  ScratchFolder folder;
  const std::string path = folder / "v4.cal";
  testing::internal::CaptureStderr();
  ASSERT_TRUE(three_cameras(folder, false).save(path));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING:: 0 SAVING NON-ORTHOGONAL RADIAL DISTORTIONS\n");
  const std::string text = read_bytes(path);
  EXPECT_EQ(text.rfind("ImageCameraRepository_stream_version: 4\n", 0), 0u);
  EXPECT_EQ(text.find("\na1: "), std::string::npos);

  ImageCameraRepository loaded;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(loaded.load(path, true));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING:: 0 LOADING NON-ORTHOGONAL RADIAL DISTORTIONS\n");
  ASSERT_EQ(loaded.cameras().size(), 3u);
  for (const auto& entry : loaded.cameras()) {
    EXPECT_EQ(entry.second.a1, 0.0);
    EXPECT_EQ(entry.second.k0, 0.0);
    EXPECT_EQ(entry.second.f, 2100.25);
  }

  const std::string empty = folder / "empty.cal";
  testing::internal::CaptureStderr();
  ASSERT_TRUE(ImageCameraRepository().save(empty));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_bytes(empty), "ImageCameraRepository_stream_version: 4\nNumber of Cameras: 0\n");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(loaded.load(empty, false));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(loaded.cameras().empty());
}

// The three cameras' file with its version line turned into 5.
std::string version5_file(const ScratchFolder& folder, const std::string& name) {
  const std::string path = folder / name;
  testing::internal::CaptureStderr();
  three_cameras(folder, false).save(path);
  testing::internal::GetCapturedStderr();
  std::string text = read_bytes(path);
  text.replace(text.find("version: 4"), 10, "version: 5");
  write_bytes(path, text);
  return path;
}

TEST(CalibrationFile, Version5LoadsWithDerivedConstraintAndIsUpgradedBySave) {
  ScratchFolder folder;
  const std::string path = version5_file(folder, "v5.cal");
  const std::string original = read_bytes(path);
  const std::string link = folder / "link.cal";
  ASSERT_EQ(::symlink("v5.cal", link.c_str()), 0);

  ImageCameraRepository loaded;
  ASSERT_TRUE(loaded.load(link, false));
  ASSERT_EQ(loaded.cameras().size(), 3u);
  ImageCamera camera;
  ASSERT_TRUE(loaded.find_camera(folder / "a.jpg", camera, false));
  ImageCamera expected = a70_camera("x");
  expected.set_radial_distortion_constraint(2048, 1536);
  EXPECT_EQ(camera.a1, expected.a1);
  EXPECT_NE(camera.a1, 0.0);
  // Loading only reads; the upgrade is written by the next save.
  EXPECT_EQ(read_bytes(path), original);
  ASSERT_TRUE(loaded.save(path));
  const std::string rewritten = read_bytes(path);
  EXPECT_EQ(rewritten.rfind("ImageCameraRepository_stream_version: 6\n", 0), 0u);
  EXPECT_NE(rewritten.find("\na1: "), std::string::npos);
  EXPECT_EQ(read_bytes(link), rewritten);
}

// A received file names photographs this machine does not have: loading it
// without force keeps none of its cameras, and must not take them from the
// file either.
TEST(CalibrationFile, Version5OfMissingPhotographsIsNotEmptiedByLoading) {
  ScratchFolder folder;
  const std::string path = version5_file(folder, "received.cal");
  const std::string original = read_bytes(path);
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) ASSERT_EQ(::unlink((folder / name).c_str()), 0);

  ImageCameraRepository loaded;
  EXPECT_TRUE(loaded.load(path, false));
  EXPECT_TRUE(loaded.cameras().empty());
  EXPECT_EQ(read_bytes(path), original);
  std::vector<ImageCamera> frozen = {a70_camera("z")};
  testing::internal::CaptureStderr();
  freeze_internal_params(path, frozen);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_bytes(path), original);
  ASSERT_TRUE(loaded.load(path, true));
  EXPECT_EQ(loaded.cameras().size(), 3u);
}

// The answer is about the reading: a folder that cannot take a file (read
// only, or full; here the file size limit, which binds root too) does not
// turn a good load into a failure.
TEST(CalibrationFile, Version5LoadsWhereNothingCanBeWritten) {
  ScratchFolder folder;
  const std::string path = version5_file(folder, "v5.cal");
  const std::string original = read_bytes(path);
  ASSERT_EQ(::chmod(folder.path().c_str(), 0500), 0);
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit limit = old_limit;
  limit.rlim_cur = 16;
  void (*old_handler)(int) = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  ImageCameraRepository loaded;
  const bool read = loaded.load(path, false);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  ::chmod(folder.path().c_str(), 0700);
  EXPECT_TRUE(read);
  EXPECT_EQ(loaded.cameras().size(), 3u);
  EXPECT_EQ(read_bytes(path), original);
}

TEST(CalibrationFile, WithoutForceCamerasOfMissingImagesGo) {
  ScratchFolder folder;
  const std::string path = folder / "cal.cal";
  ASSERT_TRUE(three_cameras(folder, true).save(path));
  ASSERT_EQ(::unlink((folder / "b.jpg").c_str()), 0);

  ImageCameraRepository loaded;
  ASSERT_TRUE(loaded.load(path, false));
  ASSERT_EQ(loaded.cameras().size(), 2u);
  ImageCamera c;
  ASSERT_TRUE(loaded.find_camera(folder / "c.jpg", c, false));
  EXPECT_EQ(c.camera_id, 2);  // the dropped camera still counts
  ASSERT_TRUE(loaded.load(path, true));
  EXPECT_EQ(loaded.cameras().size(), 3u);
  uint64_t number = 1;
  for (const auto& entry : loaded.cameras()) EXPECT_EQ(entry.first.inode, number++);
}

TEST(CalibrationFile, WrongFilesLeaveAnEmptyRepository) {
  ScratchFolder folder;
  ImageCameraRepository repository = three_cameras(folder, true);
  const std::string list = folder / "list.txt";
  std::vector<ImageCamera> cameras(3);
  ASSERT_TRUE(save(list, cameras));
  EXPECT_EQ(read_bytes(list).rfind("Number of Cameras: 3\n", 0), 0u);
  EXPECT_FALSE(repository.load(list, true));
  EXPECT_TRUE(repository.cameras().empty());

  repository = three_cameras(folder, true);
  EXPECT_FALSE(repository.load(folder / "missing.cal", true));
  EXPECT_EQ(repository.cameras().size(), 3u);

  const std::string cut = folder / "cut.cal";
  ASSERT_TRUE(repository.save(cut));
  const std::string text = read_bytes(cut);
  write_bytes(cut, text.substr(0, text.size() / 2));
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(repository.load(cut, true));
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(repository.cameras().empty());
  EXPECT_FALSE(three_cameras(folder, true).save(folder / "no/folder.cal"));
}

TEST(CameraListFile, RoundTripAndUnreadableFiles) {
  ScratchFolder folder;
  std::vector<ImageCamera> cameras = {a70_camera("one"), a70_camera("two")};
  const std::string path = folder / "list.txt";
  ASSERT_TRUE(save(path, cameras));
  std::vector<ImageCamera> back;
  ASSERT_TRUE(load(path, back));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].name, "two");
  EXPECT_EQ(back[1].f, cameras[1].f);
  EXPECT_FALSE(load(folder / "missing.txt", back));
  EXPECT_TRUE(back.empty());
  EXPECT_FALSE(save(folder / "no/folder.txt", cameras));
  std::vector<ImageCamera> storage(2);
  ReferenceVector<ImageCamera> list(storage);
  ASSERT_TRUE(load(path, list));
  EXPECT_EQ(storage[0].name, "one");
  ASSERT_TRUE(save(folder / "again.txt", list));
  EXPECT_EQ(read_bytes(folder / "again.txt"), read_bytes(path));
}

TEST(CalibrationFile, TranslateAndScaleKeepEveryCamera) {
  ScratchFolder folder;
  ImageCameraRepository repository = three_cameras(folder, true);
  ImageCamera unnamed = a70_camera(folder / "d.jpg");
  write_bytes(unnamed.name, "d");
  unnamed.camera_info.make = std::string();
  unnamed.camera_info.model = std::string();
  repository.insert(unnamed, false, false);
  ImageCamera uncalibrated = a70_camera(folder / "e.jpg");
  write_bytes(uncalibrated.name, "e");
  uncalibrated.calibrated = false;
  repository.insert(uncalibrated, false, false);
  const std::string path = folder / "cal.cal";
  ASSERT_TRUE(repository.save(path));

  testing::internal::CaptureStdout();
  ASSERT_TRUE(translate_calibration_file(path, vesk::Coordinate3D<double>(1, 2, 3)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "skipping uncalibrated camera\n");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(scale_calibration_file(path, 2.0));
  testing::internal::GetCapturedStdout();
  const std::string text = read_bytes(path);
  EXPECT_NE(text.find("Number of Cameras: 5\n"), std::string::npos);
  EXPECT_NE(text.find("Name: " + unnamed.name + "\n"), std::string::npos);

  ImageCameraRepository moved;
  ASSERT_TRUE(moved.load(path, false));
  ImageCamera a, before;
  ASSERT_TRUE(repository.find_camera(folder / "a.jpg", before, false));
  ASSERT_TRUE(moved.find_camera(folder / "a.jpg", a, false));
  // Centre c = -R^T t moves by the offset, then everything doubles.
  const double (&R)[4][4] = before.rotation;
  for (int i = 0; i < 3; ++i) {
    const double t_before = i == 0 ? before.tx : i == 1 ? before.ty : before.tz;
    const double t_after = i == 0 ? a.tx : i == 1 ? a.ty : a.tz;
    const double Rd = R[i][0] * 1 + R[i][1] * 2 + R[i][2] * 3;
    EXPECT_NEAR(t_after, 2 * (t_before - Rd), 1e-12);
  }
  ImageCamera e;
  ASSERT_TRUE(moved.find_camera(folder / "e.jpg", e, false));
  EXPECT_EQ(e.tz, uncalibrated.tz);

  const std::string unchanged = read_bytes(path);
  EXPECT_FALSE(translate_calibration_file(path, vesk::Coordinate3D<double>(NAN, 0, 0)));
  EXPECT_FALSE(scale_calibration_file(path, HUGE_VAL));
  EXPECT_FALSE(scale_calibration_file(folder / "missing.cal", 2.0));
  EXPECT_EQ(read_bytes(path), unchanged);
}

// The host may set a decimal comma in the C library (setlocale) or as the
// global C++ locale; calibration files and camera lists must read and write
// the same numbers either way: f = 2100.25 is not 2048, a 5.27 mm sensor not
// 5, a principal point of 1020.5 not "1.020,5".
void expect_files_unchanged_by_the_locale(const char* where) {
  SCOPED_TRACE(where);
  ScratchFolder folder;
  const ImageCameraRepository repository = three_cameras(folder, true);
  std::string reference_text;
  std::string list_text;
  {
    // Written and read in the "C" form first, for comparison.
    const ScratchFolder plain;
    ImageCameraRepository copy = repository;
    ASSERT_TRUE(copy.save(plain / "c.cal"));
    reference_text = read_bytes(plain / "c.cal");
    std::vector<ImageCamera> list = {a70_camera("one")};
    ASSERT_TRUE(save(plain / "list.txt", list));
    list_text = read_bytes(plain / "list.txt");
  }
  const std::string path = folder / "c.cal";
  ASSERT_TRUE(repository.save(path));
  EXPECT_EQ(read_bytes(path), reference_text);
  ImageCameraRepository loaded;
  ASSERT_TRUE(loaded.load(path, false));
  ImageCamera a;
  ASSERT_TRUE(loaded.find_camera(folder / "a.jpg", a, false));
  EXPECT_EQ(a.f, 2100.25);
  EXPECT_EQ(a.camera_info.sensor_width, 5.27);
  EXPECT_EQ(a.px, 1020.5);
  EXPECT_EQ(a.k1, 1e-8);
  EXPECT_EQ(a.image_focal_length, 5.4f);
  ASSERT_TRUE(loaded.save(folder / "again.cal"));
  EXPECT_EQ(read_bytes(folder / "again.cal"), reference_text);

  std::vector<ImageCamera> list = {a70_camera("one")};
  ASSERT_TRUE(save(folder / "list.txt", list));
  EXPECT_EQ(read_bytes(folder / "list.txt"), list_text);
  std::vector<ImageCamera> back;
  ASSERT_TRUE(load(folder / "list.txt", back));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].f, 2100.25);
  EXPECT_EQ(back[0].py, 770.25);
}

TEST(CalibrationFile, NumbersAreTheSameUnderACommaGlobalLocale) {
  CommaGlobalLocale comma;
  expect_files_unchanged_by_the_locale("global C++ locale with a decimal comma");
}

TEST(CalibrationFile, NumbersAreTheSameUnderADecimalCommaInTheCLibrary) {
  CommaNumericLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma can be had here";
  expect_files_unchanged_by_the_locale("LC_NUMERIC with a decimal comma");
}

TEST(CalibrationFile, KilledSaveLeavesTheOldFile) {
  ScratchFolder folder;
  const std::string path = folder / "cal.cal";
  ImageCameraRepository repository;
  for (int i = 0; i < 60; ++i) {
    const std::string image = folder / ("img" + std::to_string(i) + ".jpg");
    write_bytes(image, image);
    repository.insert(a70_camera(image), false, false);
  }
  write_bytes(path, "old calibration\n");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The file size limit kills the process with SIGXFSZ part way through.
    struct rlimit limit = {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    repository.save(path);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(read_bytes(path), "old calibration\n");
}

}  // namespace
