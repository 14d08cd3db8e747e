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

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "camera_database/calibration_merge.h"
#include "camera_database/camera_text.h"
#include "camera_database/image_camera_repository.h"
#include "camera_database_test_support.h"
#include "comma_locale.h"
#include "scratch_folder.h"

namespace {

// Three cameras of existing images, filed in an order other than by name.
ImageCameraRepository three_cameras(const ScratchFolder& folder, bool constrained) {
  // Each image is written before its camera goes in, because the callers later load without force
  // and that keeps only cameras whose image exists. Inserting c, a, b lets them tell a file sorted
  // by name from one that merely follows insertion.
  ImageCameraRepository repository;
  for (const char* name : {"c.jpg", "a.jpg", "b.jpg"}) {
    const std::string path = folder / name;
    write_bytes(path, name);
    // The letter gives each camera its own numbers, so a mix-up between entries shows: a.jpg gets
    // k1 = 1e-8 and tx = 0, b.jpg 2e-8 and 0.1, c.jpg 3e-8 and 0.2. The focal length stays 2100.25
    // for all three.
    ImageCamera camera = a70_camera(path, 1e-8 * (name[0] - 'a' + 1));
    // This switch decides the format that save() picks: with the constraint set the file is
    // version 6 and has a1 lines, without it version 4.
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
  // rfind with position 0 can only match at the start, so a result of 0 means the text begins with
  // this header. The first entry being a.jpg, though c.jpg was inserted first, shows that entries
  // are written in name order.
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
  // Equality is exact, not within a tolerance: the text has to carry enough digits for each double
  // to come back bit for bit, otherwise repeated load and save cycles would drift.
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
  // The whole of stderr is compared, so the warning must appear exactly once per save, not once
  // per camera.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING:: 0 SAVING NON-ORTHOGONAL RADIAL DISTORTIONS\n");
  const std::string text = read_bytes(path);
  EXPECT_EQ(text.rfind("ImageCameraRepository_stream_version: 4\n", 0), 0u);
  EXPECT_EQ(text.find("\na1: "), std::string::npos);

  ImageCameraRepository loaded;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(loaded.load(path, true));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING:: 0 LOADING NON-ORTHOGONAL RADIAL DISTORTIONS\n");
  ASSERT_EQ(loaded.cameras().size(), 3u);
  // A version 4 entry has no a1 line, so a1 and k0 must come back as zero and not as a constraint
  // derived while loading; that happens for version 5 only.
  for (const auto& entry : loaded.cameras()) {
    EXPECT_EQ(entry.second.a1, 0.0);
    EXPECT_EQ(entry.second.k0, 0.0);
    EXPECT_EQ(entry.second.f, 2100.25);
  }

  // A repository without cameras has no constraint to store and therefore falls under version 4.
  // Its file is just the header with a count of 0.
  const std::string empty = folder / "empty.cal";
  testing::internal::CaptureStderr();
  ASSERT_TRUE(ImageCameraRepository().save(empty));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_bytes(empty), "ImageCameraRepository_stream_version: 4\nNumber of Cameras: 0\n");
  testing::internal::CaptureStderr();
  // An empty file is a good file: load() answers true, and the three cameras held from the
  // previous load are replaced by none.
  EXPECT_TRUE(loaded.load(empty, false));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(loaded.cameras().empty());
}

// The three cameras' file with its version line turned into 5.
std::string version5_file(const ScratchFolder& folder, const std::string& name) {
  // The version 5 file is made from a version 4 one, so its entries have no a1 line. The save
  // warns on stderr, which is captured here to keep the test log quiet.
  const std::string path = folder / name;
  testing::internal::CaptureStderr();
  three_cameras(folder, false).save(path);
  testing::internal::GetCapturedStderr();
  std::string text = read_bytes(path);
  // "version: 4" is 10 characters long, and the replacement has the same length, so only the digit
  // changes and the entries stay as they were.
  text.replace(text.find("version: 4"), 10, "version: 5");
  write_bytes(path, text);
  return path;
}

TEST(CalibrationFile, Version5LoadsWithDerivedConstraintAndIsUpgradedBySave) {
  ScratchFolder folder;
  const std::string path = version5_file(folder, "v5.cal");
  const std::string original = read_bytes(path);
  const std::string link = folder / "link.cal";
  // The link target is relative and is resolved against the folder of the link, so it reaches
  // v5.cal wherever the scratch folder lies.
  ASSERT_EQ(::symlink("v5.cal", link.c_str()), 0);

  ImageCameraRepository loaded;
  ASSERT_TRUE(loaded.load(link, false));
  ASSERT_EQ(loaded.cameras().size(), 3u);
  ImageCamera camera;
  ASSERT_TRUE(loaded.find_camera(folder / "a.jpg", camera, false));
  // The name plays no part in the constraint. The default k1 of 1e-8 equals that of a.jpg and the
  // rest of the calibration is shared, so deriving from the same 2048 x 1536 size must give
  // exactly the a1 found by the loader.
  ImageCamera expected = a70_camera("x");
  expected.set_radial_distortion_constraint(2048, 1536);
  EXPECT_EQ(camera.a1, expected.a1);
  EXPECT_NE(camera.a1, 0.0);
  // Loading only reads; the upgrade is written by the next save.
  EXPECT_EQ(read_bytes(path), original);
  // The repository was loaded through the link but is saved to the real path. The link must still
  // lead to that file afterwards, which the last check confirms by reading the new text through
  // it.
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
  // The cameras were filed while their images existed. Removing the images now leaves a complete
  // file whose names lead nowhere.
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) ASSERT_EQ(::unlink((folder / name).c_str()), 0);

  ImageCameraRepository loaded;
  // True together with an empty repository is the intended answer: the file was read well, and
  // dropping cameras of absent images is not an error.
  EXPECT_TRUE(loaded.load(path, false));
  EXPECT_TRUE(loaded.cameras().empty());
  EXPECT_EQ(read_bytes(path), original);
  std::vector<ImageCamera> frozen = {a70_camera("z")};
  testing::internal::CaptureStderr();
  // Freezing parameters also opens the calibration file, so it is held to the same rule of leaving
  // the bytes alone.
  freeze_internal_params(path, frozen);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_bytes(path), original);
  // With force the same file gives all three cameras, which proves that the entries are still in
  // it.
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
  // Mode 0500 lets the owner list and enter the folder but not create files in it. Root is not
  // held back by this, hence the size limit below as well.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0500), 0);
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit limit = old_limit;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again without special rights.
  limit.rlim_cur = 16;
  // By default SIGXFSZ ends the process. While it is ignored, a write past the limit fails with an
  // error instead, which is the situation wanted here.
  void (*old_handler)(int) = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  ImageCameraRepository loaded;
  // The answer is kept in a variable and checked only after the limit, the handler and the folder
  // mode are restored. An assertion that returned earlier would leave the later tests with a 16
  // byte limit.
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
  // Ids follow the position in the file, counted from 0: a.jpg is 0, b.jpg 1 and c.jpg 2. With
  // b.jpg gone, c.jpg must keep 2 and not move up to 1.
  EXPECT_EQ(c.camera_id, 2);  // the dropped camera still counts
  ASSERT_TRUE(loaded.load(path, true));
  EXPECT_EQ(loaded.cameras().size(), 3u);
  // Under force the keys are running numbers 1, 2, 3 in file order and not the inodes of the
  // images, so cameras without an image can be filed too.
  uint64_t number = 1;
  for (const auto& entry : loaded.cameras()) EXPECT_EQ(entry.first.inode, number++);
}

TEST(CalibrationFile, WrongFilesLeaveAnEmptyRepository) {
  ScratchFolder folder;
  ImageCameraRepository repository = three_cameras(folder, true);
  const std::string list = folder / "list.txt";
  std::vector<ImageCamera> cameras(3);
  // A camera list starts directly with its count and has no version line, so it must not pass for
  // a calibration file.
  ASSERT_TRUE(save(list, cameras));
  EXPECT_EQ(read_bytes(list).rfind("Number of Cameras: 3\n", 0), 0u);
  EXPECT_FALSE(repository.load(list, true));
  EXPECT_TRUE(repository.cameras().empty());

  repository = three_cameras(folder, true);
  // A file that cannot be opened leaves the repository as it was, with three cameras. This differs
  // from a file that opens but has the wrong content, which empties it.
  EXPECT_FALSE(repository.load(folder / "missing.cal", true));
  EXPECT_EQ(repository.cameras().size(), 3u);

  const std::string cut = folder / "cut.cal";
  ASSERT_TRUE(repository.save(cut));
  const std::string text = read_bytes(cut);
  // Half of the text cuts the entries short of the announced count of 3. Entries read before the
  // cut must not remain, so a failed load never looks like a smaller calibration.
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
  // Unlike the repository, a list is cleared even when the file is missing: the two cameras read
  // before must be gone.
  EXPECT_FALSE(load(folder / "missing.txt", back));
  EXPECT_TRUE(back.empty());
  EXPECT_FALSE(save(folder / "no/folder.txt", cameras));
  // The reference list works on elements owned by the vector behind it, which is given the two
  // elements the file holds. Loaded values must show up in that storage, and saving through the
  // references must give the same bytes as saving the vector.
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
  // Two awkward cameras join the three plain ones: this one has neither make nor model, the next
  // is not calibrated. Moving and scaling rewrite the whole file, so a camera skipped on the way
  // would be lost from it.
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
  // Exactly one line is expected, for the uncalibrated camera; the one without make and model is
  // moved like the others.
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
    // From c' = c + d and t = -Rc follows t' = t - Rd, and scaling by 2 doubles that. With an
    // identity rotation, t = (0, 0, 5) and d = (1, 2, 3) would give (-1, -2, 2) and then (-2, -4,
    // 4).
    const double Rd = R[i][0] * 1 + R[i][1] * 2 + R[i][2] * 3;
    EXPECT_NEAR(t_after, 2 * (t_before - Rd), 1e-12);
  }
  ImageCamera e;
  ASSERT_TRUE(moved.find_camera(folder / "e.jpg", e, false));
  // The uncalibrated camera keeps tz = 5 exactly: neither the offset nor the factor is applied to
  // it.
  EXPECT_EQ(e.tz, uncalibrated.tz);

  const std::string unchanged = read_bytes(path);
  // An offset that is not a number or an infinite factor would spoil every position in the file,
  // so both calls must refuse and leave the bytes untouched.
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
  // Two tests share this body, and the trace tells in a failure message which kind of locale was
  // in force.
  SCOPED_TRACE(where);
  ScratchFolder folder;
  const ImageCameraRepository repository = three_cameras(folder, true);
  std::string reference_text;
  std::string list_text;
  {
    // Written and read in the "C" form first, for comparison.
    const ScratchFolder plain;
    // The copy still names the images in the outer folder, so its text can be compared byte for
    // byte with a file saved elsewhere.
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
  // Exact values are needed: a reader expecting a comma would stop at the point and give 2100 for
  // 2100.25, or 5 for 5.27.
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
  // The guard needs a name. An unnamed temporary would be destroyed at the end of its own
  // statement, before the checks run.
  CommaGlobalLocale comma;
  expect_files_unchanged_by_the_locale("global C++ locale with a decimal comma");
}

TEST(CalibrationFile, NumbersAreTheSameUnderADecimalCommaInTheCLibrary) {
  CommaNumericLocale comma;
  // Which locales are installed depends on the machine, so without a suitable one the test is
  // skipped and not failed.
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma can be had here";
  expect_files_unchanged_by_the_locale("LC_NUMERIC with a decimal comma");
}

// Names, makes and models at the edges of what an entry line holds. A
// camera either comes back from the file as it was saved (its make and
// model may lose blanks at their ends, which no comparison of bodies sees)
// or is refused before anything is written.
struct TextCase {
  const char* what;
  std::string name;
  std::string make;
  std::string model;
  // This also settles what save must answer: true means saved and loaded back, false means refused
  // with the old file kept.
  bool reads_back;
  std::string make_read;  // the make as loaded, when it reads back
};

std::vector<TextCase> text_cases() {
  const std::string make = "Canon", model = "Canon PowerShot A70";
  const std::string name = "/photos/IMG_1.JPG";
  // Texts with a NUL are built with an explicit length, since a plain literal would end there: 11
  // characters before it, the NUL and 6 after make 18. The empty name is left to the two callers,
  // as files and lists treat it differently.
  return {
      {"path of 254 characters", "/" + std::string(253, 'p'), make, model, true, make},
      // The reader takes 255 in full but reports it as an overrun.
      {"path of 255 characters", "/" + std::string(254, 'p'), make, model, false, ""},
      {"path of 300 characters", "/" + std::string(299, 'p'), make, model, false, ""},
      {"make of 254 characters", name, std::string(254, 'm'), model, true, std::string(254, 'm')},
      {"make of 300 characters", name, std::string(300, 'm'), model, false, ""},
      {"model of 300 characters", name, make, std::string(300, 'm'), false, ""},
      {"line feed inside the name", "/photos/IMG\n1.JPG", make, model, false, ""},
      {"line feed ending the name", name + "\n", make, model, false, ""},
      {"NUL inside the name", std::string("/photos/IMG\0_1.JPG", 18), make, model, false, ""},
      {"blank starting the name", " " + name, make, model, false, ""},
      {"blank ending the name", name + " ", make, model, false, ""},
      {"tab ending the name", name + "\t", make, model, false, ""},
      {"carriage return ending the name", name + "\r", make, model, false, ""},
      {"blanks, colon, bracket and carriage return inside the name", "/photos/day 1: [a]\rb.JPG", make, model,
       true, make},
      {"line feed inside the make", name, "Canon\nModel: x", model, false, ""},
      {"NUL inside the model", name, make, std::string("A70\0x", 5), false, ""},
      // As EXIF pads some makes.
      {"make padded with blanks", name, "OLYMPUS IMAGING CORP.  ", "E-M5", true, "OLYMPUS IMAGING CORP."},
  };
}

std::vector<std::string> folder_entries(const ScratchFolder& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order. Sorting makes two listings comparable, so a leftover
  // temporary file shows as a difference.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CalibrationFile, SavesOnlyWhatLoadsBackAsSaved) {
  std::vector<TextCase> cases = text_cases();
  cases.push_back({"empty name (filed without a file)", "", "Canon", "Canon PowerShot A70", false, ""});
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    const std::string path = folder / "cal.cal";
    ImageCameraRepository repository = three_cameras(folder, true);
    ASSERT_TRUE(repository.save(path));
    const std::string old_file = read_bytes(path);
    const std::vector<std::string> old_entries = folder_entries(folder);

    ImageCamera camera = a70_camera(c.name);
    camera.camera_info.make = c.make;
    camera.camera_info.model = c.model;
    // The camera is placed in the map directly because most of these names have no file behind
    // them. The key uses the largest number to keep clear of the three real entries; emplace would
    // silently drop the camera if the key were taken.
    repository.cameras().emplace(ImageCameraRepository::Key{~uint64_t(0), 99}, camera);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool saved = repository.save(path);
    ImageCameraRepository loaded;
    // The names lie outside the scratch folder, so the reading must keep cameras of absent images
    // too. It runs even after a refused save, when it must find the old file.
    const bool read = loaded.load_all(path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // no entry error, no overrun reported

    EXPECT_TRUE(read);
    if (!read) continue;
    if (!c.reads_back) {
      EXPECT_FALSE(saved);
      EXPECT_EQ(read_bytes(path), old_file);
      EXPECT_EQ(folder_entries(folder), old_entries);  // no temporary file left
      EXPECT_EQ(loaded.cameras().size(), 3u);
      continue;
    }
    EXPECT_TRUE(saved);
    const std::vector<const ImageCamera*> before = repository.sorted_by_name();
    const std::vector<const ImageCamera*> after = loaded.sorted_by_name();
    EXPECT_EQ(after.size(), before.size());
    // Both sizes bound the loop, because the size check above does not stop the test and a short
    // result would otherwise be read past its end.
    for (size_t i = 0; i < before.size() && i < after.size(); ++i) {
      EXPECT_EQ(after[i]->name, before[i]->name);
      EXPECT_EQ(after[i]->f, before[i]->f);
    }
    bool found = false;
    for (const ImageCamera* back : after) {
      if (back->name != c.name) continue;
      found = true;
      EXPECT_EQ(back->camera_info.make(), c.make_read);
      EXPECT_EQ(back->camera_info.model(), c.model);
      EXPECT_TRUE(are_same_make_model(back->camera_info.make(), back->camera_info.model(), c.make, c.model));
    }
    EXPECT_TRUE(found);
  }
}

// A photograph whose file name ends in a blank: the camera saved under a
// trimmed name would name no photograph, and the next load would drop it.
TEST(CalibrationFile, NameEndingInABlankIsRefusedNotRenamed) {
  ScratchFolder folder;
  const std::string path = folder / "cal.cal";
  ImageCameraRepository repository = three_cameras(folder, true);
  ASSERT_TRUE(repository.save(path));
  const std::string old_file = read_bytes(path);
  const std::string image = folder / "d.jpg ";
  write_bytes(image, "d");
  // The insert succeeds since the image exists under exactly this name. The refusal therefore has
  // to come from save().
  ASSERT_TRUE(repository.insert(a70_camera(image), false, false));
  ASSERT_EQ(repository.cameras().size(), 4u);
  EXPECT_FALSE(repository.save(path));
  EXPECT_EQ(read_bytes(path), old_file);
  ImageCameraRepository loaded;
  ASSERT_TRUE(loaded.load(path, false));
  EXPECT_EQ(loaded.cameras().size(), 3u);
}

TEST(CameraListFile, SavesOnlyWhatReadsBackAsSaved) {
  std::vector<TextCase> cases = text_cases();
  // A list files nothing, so an empty name reads back like any other.
  cases.push_back({"empty name", "", "Canon", "Canon PowerShot A70", true, "Canon"});
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    const std::string path = folder / "list.txt";
    std::vector<ImageCamera> cameras = {a70_camera("one")};
    ASSERT_TRUE(save(path, cameras));
    const std::string old_file = read_bytes(path);
    const std::vector<std::string> old_entries = folder_entries(folder);

    cameras.push_back(a70_camera(c.name));
    cameras.back().camera_info.make = c.make;
    cameras.back().camera_info.model = c.model;
    std::ostringstream stream, referenced;
    const bool streamed = save_t(stream, cameras);
    // Saving through references must agree with saving the vector, both in the answer and in the
    // text, for refused lists as well.
    EXPECT_EQ(save_t(referenced, ReferenceVector<ImageCamera>(cameras)), streamed);
    EXPECT_EQ(referenced.str(), stream.str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool saved = save(path, cameras);
    std::vector<ImageCamera> back;
    const bool read = load(path, back);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    EXPECT_TRUE(read);
    if (!read) continue;
    if (!c.reads_back) {
      EXPECT_FALSE(streamed);
      // The first camera of the list is fine, yet nothing of it may reach the stream: all entries
      // have to be checked before the first byte is written.
      EXPECT_EQ(stream.str(), "");
      EXPECT_FALSE(saved);
      EXPECT_EQ(read_bytes(path), old_file);
      EXPECT_EQ(folder_entries(folder), old_entries);
      EXPECT_EQ(back.size(), 1u);
      continue;
    }
    EXPECT_TRUE(streamed);
    EXPECT_TRUE(saved);
    EXPECT_EQ(back.size(), 2u);
    if (back.size() != 2) continue;
    EXPECT_EQ(back[1].name, c.name);
    EXPECT_EQ(back[1].camera_info.make(), c.make_read);
    EXPECT_EQ(back[1].camera_info.model(), c.model);
  }
}

TEST(CalibrationFile, KilledSaveLeavesTheOldFile) {
  ScratchFolder folder;
  const std::string path = folder / "cal.cal";
  ImageCameraRepository repository;
  // Sixty cameras make the text longer than the 4096 bytes allowed below; about 69 bytes per entry
  // are enough for that, and the long path and the calibration values take more.
  for (int i = 0; i < 60; ++i) {
    const std::string image = folder / ("img" + std::to_string(i) + ".jpg");
    write_bytes(image, image);
    repository.insert(a70_camera(image), false, false);
  }
  write_bytes(path, "old calibration\n");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The limit is set in the child only, so the test process keeps its own. If the save came
  // through, _exit would end the child normally, without running the destructors of its copied
  // objects, and the parent would see no signal.
  if (child == 0) {
    // The file size limit kills the process with SIGXFSZ part way through.
    struct rlimit limit = {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    repository.save(path);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // This has to hold before the next line, as WTERMSIG means something only for a process ended by
  // a signal.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  // The old text must be complete, which rules out a save that truncates or overwrites the target
  // in place.
  EXPECT_EQ(read_bytes(path), "old calibration\n");
}

}  // namespace
