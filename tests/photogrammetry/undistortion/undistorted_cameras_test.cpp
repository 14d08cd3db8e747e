// Undistorted, reduced copies of photographs and the viewing cameras built
// from them: the image step's geometry across a reduction, which copies are
// out of date and rewritten, what a stopped task, an unreadable photograph
// or an unwritable copy leave behind, and that no photograph is ever lost.
#include "undistortion/undistorted_cameras.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "bundle_adjustment/runnable.h"
#include "camera/reference_vector.h"
#include "camera_database/image_camera.h"
#include "camera_database/image_camera_repository.h"
#include "measurements/line_match_model.h"
#include "scratch_folder.h"
#include "undistortion/image_undistortion.h"
#include "undistortion_test_support.h"
#include "vesk/image_file.h"
#include "vesk/image_scaling.h"

using namespace undistortion_test;
using vesk::Size;

namespace {

// Keeps the texts in the order they arrive, so a test can compare the whole sequence of reports
// with what was printed.
class RecordingObserver : public ProcessObserver {
 public:
  void notify(const std::string& text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

// Tells whether a file was touched between two moments. Writing in place changes the modification
// time, and replacing the file by a new one normally changes the inode even if the time is the
// same.
struct FileStamp {
  bool exists = false;
  ino_t inode = 0;
  long seconds = 0, nanoseconds = 0;
  // Two missing files compare equal, because a failed stat leaves the default values in all the
  // fields.
  bool operator==(const FileStamp& o) const {
    return exists == o.exists && inode == o.inode && seconds == o.seconds && nanoseconds == o.nanoseconds;
  }
};

FileStamp stamp(const std::string& path) {
  FileStamp s;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.inode = st.st_ino;
  s.seconds = long(st.st_mtim.tv_sec);
  s.nanoseconds = long(st.st_mtim.tv_nsec);
  return s;
}

// Sets the modification time in whole seconds, with no fraction left over. Files given the same
// age within one second therefore compare as equally old. A failure is ignored, so the file must
// exist already.
void set_age(const std::string& path, long seconds_ago) {
  utimbuf times;
  times.actime = times.modtime = std::time(nullptr) - seconds_ago;
  ::utime(path.c_str(), &times);
}

// Photographs a.png, b.png, c.png in <scratch>/photos (7x5, 6x4 and 4x6
// pixels), a calibration file an hour old, and their calibrated cameras.
class BuildCameras : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch.path().empty());
    // The trailing slash matters: paths are made by appending the file name directly, and
    // build_cameras receives copies as a prefix in the same way.
    photos = scratch / "photos/";
    copies = scratch / "copies/";
    ::mkdir(photos.c_str(), 0700);
    ::mkdir(copies.c_str(), 0700);
    calibration = scratch / "calibration.txt";
    write_bytes(calibration, "calibrated\n");
    // Copies written during a test are newer than this and count as up to date afterwards. A test
    // makes one out of date by giving it an age of 7200.
    set_age(calibration, 3600);
    // One size with odd sides to show the rounding of a reduction, one landscape and one portrait.
    const int sizes[3][2] = {{7, 5}, {6, 4}, {4, 6}};
    const char* names[3] = {"a.png", "b.png", "c.png"};
    for (int i = 0; i < 3; ++i) {
      const int w = sizes[i][0], h = sizes[i][1];
      ASSERT_TRUE(vesk::save_image(photos + names[i], make_image(w, h, [i](int x, int y, int p) {
                                     return 30 * i + 20 * x + 9 * y + p;
                                   })));
      ImageCamera c;
      c.name = photos + names[i];
      c.image_width = uint32_t(w);
      c.image_height = uint32_t(h);
      c.f = 10 + i;
      c.px = w / 2.0;
      c.py = h / 2.0;
      c.a1 = -3.0;
      c.a2 = -0.5;
      c.k1 = 0.01;
      c.k2 = 0.0002;
      // k0 carries the constant part of the correction: -3 * 0.01 - 0.5 * 0.0002 = -0.0301. It
      // depends on the four values above and has to be set after them.
      c.k0 = c.a1 * c.k1 + c.a2 * c.k2;
      c.emx = 0.1 * (i + 1);
      c.emy = -0.2;
      c.emz = 0.05;
      // Derives the rotation matrix from the three angles above. The geometry test reads the
      // matrix, so it must be brought up to date after they are set.
      c.refresh_rotation();
      c.tx = 1;
      c.ty = 2 - i;
      c.tz = 3;
      c.camera_info.make = "Maker";
      c.camera_info.model = "Model " + std::to_string(i);
      // The sensor height is the larger side on purpose, so a landscape photograph shows whether
      // the larger side or simply the width is taken.
      c.camera_info.sensor_width = 6.0;
      c.camera_info.sensor_height = 8.0;
      c.calibrated = true;
      cameras.push_back(c);
      // These differ from the k1 and k2 stored in the cameras for a.png, 0.004 and 0.0001 against
      // 0.01 and 0.0002. The tests can thus tell which pair a result was computed from.
      radials.push_back(Coordinate2D<double>(0.004 * (i + 1), 0.0001));
      image_names.push_back("Photo " + std::to_string(i));
    }
  }

  // Made anew for each call, so changes a test has made to cameras before building are included.
  ReferenceVector<ImageCamera> camera_list() { return ReferenceVector<ImageCamera>(cameras); }

  // The copy's path is the prefix, the photograph's base name, the suffix and the extension: a.png
  // with _u becomes a_u.png in the folder given as prefix. The default shift of 1 halves both
  // sides.
  void build(Runnable& task, const std::string& suffix, const std::string& prefix, bool undistort,
             unsigned shift = 1) {
    LineMatchModel::build_cameras(task, model, calibration, camera_list(), radials, image_names, suffix, prefix,
                                  undistort, shift);
  }

  ScratchFolder scratch;
  std::string photos, copies, calibration;
  std::vector<ImageCamera> cameras;
  std::vector<Coordinate2D<double>> radials;
  std::vector<std::string> image_names;
  LineMatchModel model;
};

// Returns the full vertical angle, twice the one between the axis and the top row, with the
// distance py corrected for distortion first. For a.png py = 2.5 and d = 1 - 0.0301 + 0.0625 +
// 0.0078 = 1.0402. With f = 10 and ar = 1 the result is about 29.15 degrees, against 28.07 without
// distortion, so the tests can tell the two apart.
double degrees_between_axis_and_top_row(const ImageCamera& c) {
  const double py2 = c.py * c.py;
  const double d = 1 + c.k0 + c.k1 * py2 + c.k2 * py2 * py2;
  return 2 * std::atan(c.py * d / (c.ar * c.f)) * 180 / M_PI;
}

}  // namespace

TEST(ScaleAndUndistortImage, FullSizeWithoutRadialsIsAHalfPixelTranslation) {
  const AlignedMultiPlaneRGBImage source = make_waves(23, 17);
  BACameraModel camera;
  camera.px = 11;
  camera.py = 8;
  camera.k0 = 0.3;  // only k1 and k2 decide
  AlignedMultiPlaneRGBImage target, translated;
  // The return value is the width of the target divided by that of the source, which is 1 when
  // nothing is reduced. A result of 0 stands for a refusal.
  EXPECT_EQ(scale_and_undistort_image(camera, source, target, 0), 1.0);
  translate_image(source, translated, Coordinate2D<double>(0.5, 0.5));
  EXPECT_TRUE(same_pixels(target, translated));
}

TEST(ScaleAndUndistortImage, ReductionWithoutRadialsIsTheBoxReduction) {
  const AlignedMultiPlaneRGBImage source = make_waves(45, 30);
  AlignedMultiPlaneRGBImage target, reduced;
  ASSERT_TRUE(vesk::ScaleImage::scale_rectangular(source, reduced, Size<unsigned short>(4, 4)));
  BACameraModel camera;
  camera.px = 20;
  // A shift of 2 makes boxes of 4x4 pixels, and a partial box at the edge still gives a pixel: 45
  // / 4 becomes 12 and 30 / 4 becomes 8. The ratio is therefore 12 / 45, about 0.267, and not the
  // nominal 0.25.
  EXPECT_DOUBLE_EQ(scale_and_undistort_image(camera, source, target, 2), 12.0 / 45.0);
  EXPECT_EQ(target.get_size(), Size<unsigned short>(12, 8));
  EXPECT_TRUE(same_pixels(target, reduced));

  AlignedMultiPlaneRGBImage untouched = make_image(2, 2, [](int, int, int) { return 9; });
  // A shift of 16 would need boxes 65536 pixels wide, more than an unsigned short can hold. It is
  // refused before the target is touched.
  EXPECT_EQ(scale_and_undistort_image(camera, source, untouched, 16), 0.0);
  EXPECT_EQ(untouched.get_size(), Size<unsigned short>(2, 2));
}

// Whatever branch would run (a translation, a copy of the box reduction or
// the undistortion), a camera that undistort_image refuses gets no image:
// the answer is 0 and the target keeps its pixels.
TEST(ScaleAndUndistortImage, RefusesTheCamerasUndistortionRefuses) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  struct Case {
    const char* what;
    double k1, k2, px;
  };
  // In the last case both coefficients are finite. The corner (23, 17) lies at r^2 = 12^2 + 9^2 =
  // 225 from the centre, and 1e305 * 225^2 is about 5e309, beyond the largest double. A reduction
  // does not help, since k2 grows as r^4 shrinks.
  const Case cases[] = {{"k1 NaN", nan, 0, 11}, {"k1 infinite", inf, 0, 11},
                        {"principal point NaN", 1e-4, 0, nan}, {"principal point far out", 1e-4, 0, -1e9},
                        {"principal point NaN, no radials", 0, 0, nan},
                        {"correction overflows in the image", 1e-4, 1e305, 11}};
  const AlignedMultiPlaneRGBImage source = make_waves(23, 17);
  const AlignedMultiPlaneRGBImage kept = make_image(2, 2, [](int x, int y, int p) { return 40 * x + 20 * y + p; });
  for (const Case& c : cases)
    for (unsigned shift : {0u, 1u}) {
      BACameraModel camera;
      camera.px = c.px;
      camera.py = 8;
      camera.k1 = c.k1;
      camera.k2 = c.k2;
      // The target starts as a known picture, because a refusal here must leave it alone. This
      // differs from undistort_image, which gives a refused camera a black target of the source's
      // size.
      AlignedMultiPlaneRGBImage target = kept;
      EXPECT_EQ(scale_and_undistort_image(camera, source, target, shift), 0.0) << c.what << ", shift " << shift;
      EXPECT_TRUE(same_pixels(target, kept)) << c.what << ", shift " << shift;
    }
}

// No pixels, no ratio: width over width would be 0 / 0.
TEST(ScaleAndUndistortImage, SourceWithoutPixelsIsRefused) {
  BACameraModel with_radials, without;
  with_radials.px = without.px = 3;
  with_radials.py = without.py = 2;
  with_radials.k1 = 1e-3;
  const int sizes[][2] = {{0, 0}, {7, 0}, {0, 5}};
  const AlignedMultiPlaneRGBImage kept = make_image(2, 2, [](int, int, int) { return 9; });
  // Both cameras are needed because radials and no radials take different branches, and each could
  // reach the division. The sizes cover no width, no height and neither.
  for (const auto& size : sizes)
    for (unsigned shift : {0u, 3u, 15u})
      for (const BACameraModel* camera : {&with_radials, &without}) {
        const AlignedMultiPlaneRGBImage source = make_image(size[0], size[1], [](int, int, int) { return 1; });
        AlignedMultiPlaneRGBImage target = kept;
        EXPECT_EQ(scale_and_undistort_image(*camera, source, target, shift), 0.0)
            << size[0] << "x" << size[1] << ", shift " << shift << (camera == &without ? ", no radials" : "");
        EXPECT_TRUE(same_pixels(target, kept));
      }
  // An image that was never given a size must be refused in the same way as one created with zero
  // sides.
  AlignedMultiPlaneRGBImage never_created, target = kept;
  EXPECT_EQ(scale_and_undistort_image(with_radials, never_created, target, 0), 0.0);
  EXPECT_TRUE(same_pixels(target, kept));
}

// After a reduction by 2 the camera's centre, radials and sampling shift
// must carry over: the dots of a full-size distorted photograph land on
// their pinhole projections in the reduced image's pixels.
TEST(ScaleAndUndistortImage, ReducedDotGridLandsOnScaledPinholeProjections) {
  const int w = 480, h = 360;
  BACameraModel camera;
  camera.f = 360;
  camera.px = 241.3;
  camera.py = 177.9;
  camera.k1 = 1.1e-6;
  camera.k2 = 4e-12;
  camera.a1 = -1000;
  // With this k0 the correction is 1 + k1 * (r^2 - 1000) + k2 * r^4. At r = 200 it is about 1.049,
  // which moves a dot by nearly 10 pixels in full size and 5 in the reduced image, far above the
  // limit of 0.15.
  camera.k0 = camera.a1 * camera.k1;
  DotGrid grid;
  grid.spacing = 0.06;
  grid.half_count = 11;
  grid.sigma = 3.0;
  // Full-size pixel k spans [k, k + 1] in camera coordinates.
  const AlignedMultiPlaneRGBImage photo = grid.photograph(camera, w, h, 0.5);
  AlignedMultiPlaneRGBImage reduced;
  const double r = scale_and_undistort_image(camera, photo, reduced, 1);
  ASSERT_EQ(r, 0.5);
  std::vector<Coordinate2D<double>> expected = grid.projections(camera);
  // A full-size coordinate is first multiplied by r. Half a pixel then comes off because reduced
  // pixel k has its centre at k + 0.5. The principal point 241.3 becomes 120.65 and lies at pixel
  // index 120.15.
  for (Coordinate2D<double>& e : expected) e = Coordinate2D<double>(r * e.x - 0.5, r * e.y - 0.5);
  int measured = 0;
  EXPECT_LT(centroid_rms(reduced, expected, 4, 6, &measured), 0.15);
  EXPECT_GE(measured, 150);
}

TEST_F(BuildCameras, SlashSuffixFillsGeometryOnlyAndTouchesNothing) {
  // The file itself has 7x5 pixels, so the sizes expected below can come only from the camera's
  // record. The odd width makes the ratio 2001 / 4001 instead of exactly one half.
  cameras[0].image_width = 4001;
  cameras[0].image_height = 3000;
  cameras[2].camera_info.sensor_height = std::nan("");
  // One camera is already in the model and two must be added. The existing one keeps its file name
  // and flag, while the new ones start with no name and marked as updated.
  model.cameras.resize(1);
  model.cameras[0].image_file = "kept.png";
  model.cameras[0].image_updated = false;
  DummyRunnable task;
  testing::internal::CaptureStdout();
  build(task, "/", copies, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  ASSERT_EQ(model.cameras.size(), 3u);
  EXPECT_EQ(model.cameras[0].image_file, "kept.png");
  EXPECT_FALSE(model.cameras[0].image_updated);
  EXPECT_EQ(model.cameras[1].image_file, "");
  EXPECT_TRUE(model.cameras[1].image_updated);
  EXPECT_EQ(model.cameras[1].image_name, "");
  EXPECT_TRUE(std::filesystem::is_empty(copies));

  const ImageCamera& c = cameras[0];
  const LineMatchModel::Camera& m = model.cameras[0];
  const double s = 2001.0 / 4001.0;
  EXPECT_EQ(m.image_width, 2001u);
  EXPECT_EQ(m.image_height, 1500u);
  // Distances in the reduced image are s times as long, so k1 has to grow by 1 / s^2 and k2 by 1 /
  // s^4 for the products with r^2 and r^4 to stay the same. At s = 0.5 these are factors of 4 and
  // 16. a1 and a2 scale the opposite way, which keeps k1 * a1 and k2 * a2 unchanged.
  EXPECT_DOUBLE_EQ(m.k1, radials[0].x / (s * s));
  EXPECT_DOUBLE_EQ(m.k2, radials[0].y / (s * s * s * s));
  EXPECT_DOUBLE_EQ(m.a1, s * s * c.a1);
  EXPECT_DOUBLE_EQ(m.a2, s * s * s * s * c.a2);
  EXPECT_DOUBLE_EQ(m.px, s * c.px);
  EXPECT_DOUBLE_EQ(m.py, s * c.py);
  EXPECT_DOUBLE_EQ(m.sensor_width, s * 8.0) << "landscape: the larger sensor side";
  EXPECT_DOUBLE_EQ(model.cameras[1].sensor_width, 0.5 * 8.0);
  // The larger side cannot be chosen when one side is not a number, so the width of 6 is used and
  // scaled by 2 / 4.
  EXPECT_DOUBLE_EQ(model.cameras[2].sensor_width, 0.5 * 6.0) << "NaN: the sensor width itself";

  // The camera centre maps to the origin of camera coordinates, up is the
  // image's -y axis and the target lies one unit along the optical axis.
  for (int i = 0; i < 3; ++i) {
    const ImageCamera& ci = cameras[i];
    const LineMatchModel::Camera& mi = model.cameras[i];
    Coordinate2D<double> ignored;
    const double R[3][3] = {{ci.rotation[0][0], ci.rotation[0][1], ci.rotation[0][2]},
                            {ci.rotation[1][0], ci.rotation[1][1], ci.rotation[1][2]},
                            {ci.rotation[2][0], ci.rotation[2][1], ci.rotation[2][2]}};
    const double p[3] = {mi.position.x, mi.position.y, mi.position.z};
    const double t[3] = {ci.tx, ci.ty, ci.tz};
    // A point X has camera coordinates R * X + t. The position must make all three rows zero,
    // which is the case for minus the transposed R times t.
    for (int row = 0; row < 3; ++row)
      EXPECT_NEAR(R[row][0] * p[0] + R[row][1] * p[1] + R[row][2] * p[2] + t[row], 0, 1e-12);
    // The rows of R are the camera's axes in world coordinates. Up is minus the second row and the
    // viewing direction is the third, so one component of each is compared here.
    EXPECT_NEAR(mi.up.y, -R[1][1], 1e-15);
    EXPECT_NEAR(mi.target.z - mi.position.z, R[2][2], 1e-12);
    // The angle follows k0, k1 and k2 of the camera and not the radials passed beside it, which
    // went into the model's k1 and k2 above.
    EXPECT_NEAR(mi.field_of_view, degrees_between_axis_and_top_row(ci), 1e-9) << "calibrated radials";
  }
}

TEST_F(BuildCameras, WritesOutOfDateCopiesOnceAndReportsEach) {
  DummyRunnable task;
  RecordingObserver observer;
  task.setObserver(observer);
  testing::internal::CaptureStdout();
  build(task, "_u", copies, true);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "Undistorting a.png to a_u.png\nUndistorting b.png to b_u.png\nUndistorting c.png to c_u.png\n");
  EXPECT_EQ(observer.texts,
            (std::vector<std::string>{"Undistorting a.png to a_u.png", "Undistorting b.png to b_u.png",
                                      "Undistorting c.png to c_u.png"}));

  // Halving rounds up: 7x5 gives 4x3, while the even sides of the other two divide exactly.
  const int reduced[3][2] = {{4, 3}, {3, 2}, {2, 3}};
  const char* copy_names[3] = {"a_u.png", "b_u.png", "c_u.png"};
  FileStamp stamps[3];
  for (int i = 0; i < 3; ++i) {
    vesk::VKImageInfo info;
    ASSERT_TRUE(vesk::get_image_info(copies + copy_names[i], info)) << copy_names[i];
    EXPECT_EQ(info.width, reduced[i][0]);
    EXPECT_EQ(info.height, reduced[i][1]);
    stamps[i] = stamp(copies + copy_names[i]);
    const LineMatchModel::Camera& m = model.cameras[i];
    // The model stores the name of the copy without the folder from the prefix.
    EXPECT_EQ(m.image_file, copy_names[i]);
    EXPECT_EQ(m.image_name, image_names[i]);
    EXPECT_TRUE(m.image_updated);
    // Straight lines are straight again in a written copy, so the expected angle uses a factor of
    // 1 in place of the lens correction.
    ImageCamera undistorted = cameras[i];
    undistorted.k0 = undistorted.k1 = undistorted.k2 = 0;
    EXPECT_NEAR(m.field_of_view, degrees_between_axis_and_top_row(undistorted), 1e-9) << "the copy has no distortion";
  }
  EXPECT_EQ(stamp(photos + "a.png").exists, true);

  // The copies are newer than the calibration: nothing is read or written.
  observer.texts.clear();
  testing::internal::CaptureStdout();
  build(task, "_u", copies, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(observer.texts.empty());
  for (int i = 0; i < 3; ++i) {
    // Equal inode and time show that the copy was neither rewritten in place nor replaced by an
    // identical file.
    EXPECT_EQ(stamp(copies + copy_names[i]), stamps[i]) << copy_names[i];
    EXPECT_FALSE(model.cameras[i].image_updated);
    EXPECT_NEAR(model.cameras[i].field_of_view, degrees_between_axis_and_top_row(cameras[i]), 1e-9);
  }

  // A copy exactly as old as the calibration is still up to date.
  set_age(calibration, 0);
  // Calibration and copies get the current second one after the other. If the clock moves on in
  // between, the times differ and the case is not the one meant, so the checks below run only when
  // the seconds agree.
  for (const char* name : copy_names) set_age(copies + name, 0);
  stamps[0] = stamp(copies + copy_names[0]);
  testing::internal::CaptureStdout();
  build(task, "_u", copies, true);
  const std::string after_touch = testing::internal::GetCapturedStdout();
  if (stamp(calibration).seconds == stamps[0].seconds) {
    EXPECT_EQ(after_touch, "");
    EXPECT_EQ(stamp(copies + copy_names[0]), stamps[0]);
  }
}

TEST_F(BuildCameras, StoppedTaskWritesNothingButStillFillsTheCameras) {
  for (const char* name : {"a_u.png", "b_u.png"}) write_bytes(copies + name, "old copy");
  // Two copies are out of date and the third is missing, so all three photographs would need work
  // if the task were running.
  set_age(copies + "a_u.png", 7200);  // older than the calibration
  set_age(copies + "b_u.png", 7200);
  DummyRunnable task;
  task.stop();
  testing::internal::CaptureStdout();
  build(task, "_u", copies, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Out-of-date copies are deleted even though the task is stopped, so no old picture is left
  // beside the new calibration.
  EXPECT_TRUE(std::filesystem::is_empty(copies)) << "out-of-date copies are removed, none written";
  for (int i = 0; i < 3; ++i) {
    // The flag is set although no file exists: it says that the old picture no longer holds.
    EXPECT_TRUE(model.cameras[i].image_updated);
    EXPECT_EQ(model.cameras[i].image_name, image_names[i]);
    EXPECT_NEAR(model.cameras[i].field_of_view, degrees_between_axis_and_top_row(cameras[i]), 1e-9);
  }
}

TEST_F(BuildCameras, UnreadablePhotographEndsTheCall) {
  write_bytes(photos + "b.png", "not a PNG");
  model.cameras.resize(3);
  // Recognisable values in the second and third camera show how far the call got before it ended.
  model.cameras[1].field_of_view = 12.5;
  model.cameras[2].image_name = "untouched";
  DummyRunnable task;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  build(task, "_u", copies, true);
  // The message for b.png is absent because a photograph is announced only after it has been
  // loaded.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Undistorting a.png to a_u.png\n");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Can not load image " + photos + "b.png"), std::string::npos);
  EXPECT_TRUE(stamp(copies + "a_u.png").exists);
  EXPECT_GT(model.cameras[0].field_of_view, 0);
  // The name and flag are filled in before the photograph is loaded and the geometry after it. A
  // failed load therefore leaves a camera with a new name and its old angle, and the cameras
  // behind it are not reached.
  EXPECT_EQ(model.cameras[1].image_file, "b_u.png");
  EXPECT_TRUE(model.cameras[1].image_updated);
  EXPECT_EQ(model.cameras[1].field_of_view, 12.5) << "no geometry for the failed photograph";
  EXPECT_EQ(model.cameras[2].image_name, "untouched");
  EXPECT_FALSE(stamp(copies + "c_u.png").exists);
}

// A copy that cannot be written is not reported as updated, and its camera
// keeps the photograph's own radials.
TEST_F(BuildCameras, UnwritableCopyIsNotMarkedUpdated) {
  DummyRunnable task;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The folder in the prefix does not exist and is not created, so loading and undistorting
  // succeed and saving the copy fails.
  build(task, "_u", scratch / "missing-folder/", true);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  for (int i = 0; i < 3; ++i) {
    // The copies are missing and thus out of date, yet the flag must end up false: a viewer told
    // of a change would look for a picture that is not there.
    EXPECT_FALSE(model.cameras[i].image_updated);
    EXPECT_NEAR(model.cameras[i].field_of_view, degrees_between_axis_and_top_row(cameras[i]), 1e-9);
  }
}

// A photograph whose radials or principal point the undistortion refuses
// has no sound copy to offer: its stale copy stays, it is not marked as
// changed and its camera keeps the calibrated distortion, while the other
// photographs are undistorted as usual.
TEST_F(BuildCameras, RefusedCameraKeepsItsOldCopyAndDistortion) {
  const double nan = std::nan("");
  struct Case {
    const char* what;
    double k1, px;
    unsigned shift;
  };
  // Shifts 0 and 1 are both used, so the refusal is tested with and without a reduction in front
  // of it.
  const Case cases[] = {{"radial NaN", nan, 3, 1},        {"radial infinite", HUGE_VAL, 3, 0},
                        {"principal point NaN", 0.012, nan, 1}, {"principal point far out", 0.012, -1e9, 0}};
  DummyRunnable task;
  int n = 0;
  for (const Case& k : cases) {
    // Each case gets its own folder, since copies written for a.png and c.png in one case would be
    // up to date in the next and would not be marked as updated.
    const std::string folder = scratch / ("case" + std::to_string(n++) + "/");
    ::mkdir(folder.c_str(), 0700);
    write_bytes(folder + "b_u.png", "old copy");
    set_age(folder + "b_u.png", 7200);  // older than the calibration
    std::vector<ImageCamera> saved = cameras;
    std::vector<Coordinate2D<double>> saved_radials = radials;
    // The bad value goes into the radials passed to the call and not into the camera's k1. The
    // angle also uses py and not px, so the value expected below stays finite in all the cases.
    radials[1].x = k.k1;
    cameras[1].px = k.px;
    model = LineMatchModel();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    build(task, "_u", folder, true, k.shift);
    testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_NE(errors.find("Can not undistort " + photos + "b.png"), std::string::npos) << k.what;
    // The old copy is kept because nothing can replace it. This is unlike the stopped task, where
    // out-of-date copies are deleted.
    EXPECT_EQ(read_bytes(folder + "b_u.png"), "old copy") << k.what;
    const LineMatchModel::Camera& b = model.cameras[1];
    EXPECT_EQ(b.image_file, "b_u.png") << k.what;
    EXPECT_FALSE(b.image_updated) << k.what;
    EXPECT_NEAR(b.field_of_view, degrees_between_axis_and_top_row(cameras[1]), 1e-9)
        << k.what << ": the calibrated radials";
    for (int i : {0, 2}) {
      EXPECT_TRUE(model.cameras[i].image_updated) << k.what;
      EXPECT_TRUE(stamp(folder + model.cameras[i].image_file).exists) << k.what;
    }
    // Undoes the changes to the second camera, so the next case starts with a single bad value.
    cameras = saved;
    radials = saved_radials;
  }
}

// Whatever the names, the photographs survive: a copy named like its
// photograph, reached through a hard link, or named in the working folder
// by an empty suffix and prefix.
TEST_F(BuildCameras, NeverRemovesOrOverwritesAPhotograph) {
  const std::string original = read_bytes(photos + "a.png");
  // Both names now lead to the same bytes on disk. Writing through the one in copies would change
  // the photograph, and comparing path names would not reveal it.
  ASSERT_EQ(::link((photos + "b.png").c_str(), (copies + "b.png").c_str()), 0);
  const std::string b_original = read_bytes(photos + "b.png");
  DummyRunnable task;

  struct Case {
    const char* what;
    std::string suffix, prefix;
    bool undistort;
    int clashing;  // the camera whose copy would be its photograph, or -1
  };
  // The case without undistorting matters too, because deleting an out-of-date copy would be
  // enough to lose the photograph. In the last case there is no name to build a copy from, so no
  // single camera is marked as clashing.
  const Case cases[] = {{"copy named as the photograph", "", photos, true, 0},
                        {"same name without undistorting", "", photos, false, 0},
                        {"hard link to the photograph", "", copies, true, 1},
                        {"empty suffix and prefix", "", "", true, -1}};
  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  // With an empty prefix a copy's name is relative to the working folder. From inside photos the
  // name a.png means the photograph itself, which makes the last case a real threat to it.
  ASSERT_EQ(::chdir(photos.c_str()), 0);
  for (const Case& c : cases) {
    // As copies these files would be older than the calibration and due for deletion or rewriting.
    // Fresh files would be left alone as up to date and the test would show nothing.
    for (const char* name : {"a.png", "b.png", "c.png"}) set_age(photos + name, 7200);  // out of date
    model = LineMatchModel();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    build(task, c.suffix, c.prefix, c.undistort);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(testing::internal::GetCapturedStderr(), "") << c.what;
    EXPECT_EQ(read_bytes(photos + "a.png"), original) << c.what;
    EXPECT_EQ(read_bytes(photos + "b.png"), b_original) << c.what;
    ASSERT_EQ(model.cameras.size(), 3u);
    if (c.clashing >= 0) {
      EXPECT_FALSE(model.cameras[c.clashing].image_updated) << c.what;
    } else {
      EXPECT_EQ(model.cameras[0].image_file, "") << c.what << ": no names are touched";
      EXPECT_GT(model.cameras[0].field_of_view, 0) << c.what << ": the geometry is filled";
    }
  }
  ASSERT_EQ(::chdir(here), 0);

  // Photographs of one name in two folders: the second's copy would be
  // written over the first photograph.
  ::mkdir((scratch / "second").c_str(), 0700);
  ASSERT_TRUE(vesk::save_image(scratch / "second/a.png", make_waves(5, 5)));
  // With photos as prefix and no suffix, the copy of second/a.png would be photos/a.png, the first
  // camera's photograph. Comparing a copy with its own source is not enough; the other photographs
  // have to be checked as well.
  cameras[2].name = scratch / "second/a.png";
  set_age(photos + "a.png", 7200);
  model = LineMatchModel();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  build(task, "", photos, true);
  testing::internal::GetCapturedStdout();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("is a photograph"), std::string::npos);
  EXPECT_EQ(read_bytes(photos + "a.png"), original);
  EXPECT_FALSE(model.cameras[2].image_updated);
}

TEST_F(BuildCameras, WithoutUndistortingCompareRadialsWithTheBackup) {
  ImageCameraRepository backup;
  for (int i = 0; i < 3; ++i) {
    ImageCamera stored = cameras[i];
    // The backup gets the radials passed to the call, not the camera's own k1 and k2, because
    // those are what it is compared with. With 0.5 against 0.0001 in k2, b.png is the one that
    // differs.
    stored.k1 = radials[i].x;
    stored.k2 = i == 1 ? 0.5 : radials[i].y;  // b's radials have changed since
    ASSERT_TRUE(backup.insert(stored, true, false));
  }
  ASSERT_TRUE(backup.save(calibration + ".bak"));
  // b.png is the only photograph with a copy here, so the call has one file it could delete and
  // none it could mistake for a current copy of the others.
  write_bytes(copies + "b_u.png", "stale");
  set_age(copies + "b_u.png", 7200);
  DummyRunnable task;
  testing::internal::CaptureStdout();
  build(task, "_u", copies, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no image is loaded";
  // A missing copy alone does not set the flag when undistorting is off. The change in the radials
  // decides, which is why the second camera is marked and the third is not.
  EXPECT_FALSE(model.cameras[0].image_updated) << "missing copy, radials as in the backup";
  EXPECT_TRUE(model.cameras[1].image_updated);
  EXPECT_FALSE(stamp(copies + "b_u.png").exists) << "the stale copy is removed";
  EXPECT_FALSE(model.cameras[2].image_updated);
  EXPECT_EQ(model.cameras[1].image_file, "b_u.png");
}

TEST_F(BuildCameras, TooFewRadialsOrNamesAreReportedNotRead) {
  // Two radials now face three cameras and three names, so both comparisons fail and each prints
  // the three sizes once.
  radials.pop_back();
  DummyRunnable task;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  build(task, "_u", copies, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " cameras.size()= 3 radials.size()= 2 image_names.size()= 3\n"
            " cameras.size()= 3 radials.size()= 2 image_names.size()= 3\n");
  // Reported under the model's source name, at the lines it has always named.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mesh/LineMatchModel:1486  ASSERT failed cameras.size() == radials.size()\n"
            "mesh/LineMatchModel:1487  ASSERT failed image_names.size() == radials.size()\n");
  // The model already has its three entries, but the call ends before any copy is made. Going on
  // would read a third radial that does not exist.
  EXPECT_EQ(model.cameras.size(), 3u);
  EXPECT_TRUE(std::filesystem::is_empty(copies));
}

TEST_F(BuildCameras, ReductionOutOfRangeOrMissingCameraIsRefused) {
  DummyRunnable task;
  model.cameras.resize(1);
  model.cameras[0].image_name = "kept";
  testing::internal::CaptureStderr();
  // 16 is the first shift out of range. The refusal comes before the model is resized, so its
  // single camera is still there with its name.
  build(task, "_u", copies, true, 16);
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(model.cameras.size(), 1u) << "the model is left as it was";
  EXPECT_EQ(model.cameras[0].image_name, "kept");

  ReferenceVector<ImageCamera> with_gap = camera_list();
  // The missing camera is in the middle, behind one that could be processed. The empty folder
  // shows that the list is checked before the first copy is written.
  with_gap[1] = nullptr;
  LineMatchModel::build_cameras(task, model, calibration, with_gap, radials, image_names, "_u", copies, true, 1);
  EXPECT_TRUE(std::filesystem::is_empty(copies));
}
