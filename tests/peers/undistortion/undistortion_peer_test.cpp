// The cached undistortion beside OpenCV's remap of the same per-pixel map
// (bilinear, constant black border), and the undistorted, reduced copies of
// photographs as ImageMagick's identify measures them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bundle_adjustment/runnable.h"
#include "camera/reference_vector.h"
#include "camera_database/image_camera.h"
#include "measurements/line_match_model.h"
#include "scratch_folder.h"
#include "undistortion/image_undistortion.h"
#include "undistortion_test_support.h"
#include "vesk/image_file.h"

using namespace undistortion_test;

namespace {

// Error output is merged into the answer, so a failing command shows its message in the comparison
// that follows. The exit status is dropped, and a pipe that cannot be opened gives an empty
// string.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Inode and nanosecond times make a rewritten file visible even when its bytes and size are
// unchanged.
std::string listing(const std::string& folder) {
  return run("cd '" + folder + "' && ls -l --time-style=+%s.%N --inode");
}

}  // namespace

TEST(UndistortionPeer, CachedUndistortionMatchesRemapOfTheSameMap) {
  const int w = 641, h = 479;
  BACameraModel camera;
  camera.px = 318.6;
  camera.py = 243.1;
  camera.k1 = 6e-7;
  camera.k2 = -2e-13;
  const AlignedMultiPlaneRGBImage source = make_waves(w, h);
  AlignedMultiPlaneRGBImage ours;
  const Coordinate2D<double> offset(0.5, 0.5);
  ASSERT_TRUE(undistort_image_cached(camera, source, ours, offset));
  // The lookup repeats the camera, size and offset of the call above, so that it answers the table
  // that call used.
  const UndistortInfo& entry = find_undistort_info(camera, w, h, offset);
  ASSERT_EQ(entry.table.size(), std::size_t(w) * h);

  // The table holds, for each target pixel, the source position to sample. Giving remap the same
  // positions leaves only the interpolation to compare, not the distortion model.
  cv::Mat map_x(h, w, CV_32FC1), map_y(h, w, CV_32FC1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      map_x.at<float>(y, x) = entry.table[std::size_t(y) * w + x].x;
      map_y.at<float>(y, x) = entry.table[std::size_t(y) * w + x].y;
    }
  int interior = 0, worst = 0;
  for (int p = 0; p < 3; ++p) {
    cv::Mat plane(h, w, CV_8UC1), theirs;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) plane.at<unsigned char>(y, x) = source.planes[p].row(y)[x];
    cv::remap(plane, theirs, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const float sx = map_x.at<float>(y, x), sy = map_y.at<float>(y, x);
        const int a = ours.planes[p].row(y)[x];
        // Written as a negated inside test so that a NaN coordinate also counts as outside.
        if (!(sx >= 0 && sx <= w - 1 && sy >= 0 && sy <= h - 1)) {
          EXPECT_EQ(a, 0) << "outside the source stays black at " << x << "," << y;
          continue;
        }
        // Samples within one pixel of the edge are left out, since there the two sides may treat
        // missing neighbours differently.
        if (sx < 1 || sx > w - 2 || sy < 1 || sy > h - 2) continue;
        ++interior;
        const int d = std::abs(a - theirs.at<unsigned char>(y, x));
        if (d > worst) worst = d;
        // OpenCV's bilinear remap rounds positions to 1/32 of a pixel, so a difference of one grey
        // level is accepted.
        ASSERT_LE(d, 1) << "plane " << p << " at " << x << "," << y;
      }
  }
  // Guards against a map that points mostly outside, which would pass with hardly anything
  // compared. At least 80 percent of the 921117 samples must count, that is more than 736893.
  EXPECT_GT(interior, 3 * w * h * 8 / 10);
  std::printf("interior samples %d, largest difference from OpenCV remap %d\n", interior, worst);
}

// Three photographs reduced by 2: copies of the rounded-up half size; a
// second call finds them up to date and writes nothing; a stopped task
// writes nothing at all.
TEST(UndistortionPeer, BuildCamerasWritesHalfSizeCopiesOnlyWhenOutOfDate) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string photos = scratch / "photos/", copies = scratch / "copies/", calibration = scratch / "cal.txt";
  ::mkdir(photos.c_str(), 0700);
  ::mkdir(copies.c_str(), 0700);
  write_bytes(calibration, "calibration\n");
  utimbuf old;
  // Set an hour back so that copies written during the test are clearly newer than the
  // calibration.
  old.actime = old.modtime = std::time(nullptr) - 3600;
  ::utime(calibration.c_str(), &old);

  // Odd sizes show the rounding up: 101 x 77 becomes 51 x 39 and 33 x 90 becomes 17 x 45, while 64
  // x 48 halves evenly.
  const int sizes[3][2] = {{101, 77}, {64, 48}, {33, 90}};
  std::vector<ImageCamera> cameras(3);
  std::vector<Coordinate2D<double>> radials;
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    const std::string path = photos + "photo" + std::to_string(i) + ".png";
    ASSERT_TRUE(vesk::save_image(path, make_waves(sizes[i][0], sizes[i][1])));
    ImageCamera& c = cameras[i];
    c.name = path;
    c.image_width = uint32_t(sizes[i][0]);
    c.image_height = uint32_t(sizes[i][1]);
    c.f = 80;
    c.px = sizes[i][0] / 2.0;
    c.py = sizes[i][1] / 2.0;
    radials.push_back(Coordinate2D<double>(2e-5, 1e-9));
    names.push_back("photo " + std::to_string(i));
  }
  ReferenceVector<ImageCamera> list(cameras);

  {
    DummyRunnable stopped;
    // Stopped before the call, so the build meets the request from the start.
    stopped.stop();
    LineMatchModel model;
    LineMatchModel::build_cameras(stopped, model, calibration, list, radials, names, "_u", copies, true, 1);
    // This is what ls prints for an empty folder. The camera is still marked as updated although
    // no copy was written.
    EXPECT_EQ(listing(copies), "total 0");
    EXPECT_TRUE(model.cameras[0].image_updated);
  }

  DummyRunnable task;
  LineMatchModel model;
  LineMatchModel::build_cameras(task, model, calibration, list, radials, names, "_u", copies, true, 1);
  for (int i = 0; i < 3; ++i) {
    // The copy keeps the photograph's base name and adds the suffix passed to build_cameras.
    const std::string copy = copies + "photo" + std::to_string(i) + "_u.png";
    const std::string expected =
        std::to_string((sizes[i][0] + 1) / 2) + "x" + std::to_string((sizes[i][1] + 1) / 2);
    // The size is read from the file by a separate program, so it does not depend on our own
    // reader or on the model's numbers.
    EXPECT_EQ(run("/usr/bin/identify -format '%wx%h' '" + copy + "'"), expected) << copy;
    EXPECT_EQ(model.cameras[i].image_width, unsigned((sizes[i][0] + 1) / 2));
    EXPECT_TRUE(model.cameras[i].image_updated);
  }
  // Taken after the first complete build. The repeated call must leave the listing identical and
  // clear the updated mark on all three cameras, even though the same model is passed in again.
  const std::string before = listing(copies);
  LineMatchModel::build_cameras(task, model, calibration, list, radials, names, "_u", copies, true, 1);
  EXPECT_EQ(listing(copies), before);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(model.cameras[i].image_updated);
}
