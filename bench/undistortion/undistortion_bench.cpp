// Undistorting a 4,000 x 3,000 photograph: the mapping built and the image
// resampled bilinearly. Ours by the radius table, and by the per-pixel
// table of the cache (built on a miss, reused on a hit), beside OpenCV's
// initUndistortRectifyMap followed by remap of a three-channel image, and
// remap alone. Prints the time of each and ours divided by OpenCV's.
// --short runs each once (CTest); otherwise the best of five runs counts.
// Times are the thread's CPU time; OpenCV runs on one thread, as ours does.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_timing.h"
#include "undistortion/image_undistortion.h"

using bench::best_seconds;

namespace {

const int kWidth = 4000, kHeight = 3000;

unsigned char shade(int x, int y, int plane) {
  return static_cast<unsigned char>(128 + 100 * std::sin(x / (37.0 + plane * 11)) * std::cos(y / 53.0));
}

void row(const char* what, double ours, const char* peer, double theirs) {
  std::printf("%-30s ours %8.1f ms   %-34s %8.1f ms   ratio %.2f\n", what, ours * 1e3, peer, theirs * 1e3,
              ours / theirs);
}

}  // namespace

int main(int argc, char** argv) {
  const bool short_mode = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  const int runs = short_mode ? 1 : 5;

  vesk::AlignedMultiPlaneRGBImage photo, ours;
  photo.create(vesk::Size<unsigned short>(kWidth, kHeight));
  cv::Mat theirs_in(kHeight, kWidth, CV_8UC3), theirs_out;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      cv::Vec3b& p = theirs_in.at<cv::Vec3b>(y, x);
      for (int k = 0; k < 3; ++k) photo.planes[k].row(y)[x] = p[k] = shade(x, y, k);
      photo.planes[3].row(y)[x] = 255;
    }

  // A moderate barrel lens; OpenCV's coefficients distort ideal positions,
  // ours correct observed ones, so theirs are the first terms of the
  // inverse series in normalised coordinates.
  BACameraModel camera;
  camera.f = 3300;
  camera.px = 2003.5;
  camera.py = 1497.25;
  camera.k1 = 1.2e-8;
  camera.k2 = 3e-16;
  const double f2 = camera.f * camera.f;
  const cv::Mat K = (cv::Mat_<double>(3, 3) << camera.f, 0, camera.px, 0, camera.f, camera.py, 0, 0, 1);
  const cv::Mat distortion = (cv::Mat_<double>(1, 5) << -camera.k1 * f2,
                              (3 * camera.k1 * camera.k1 - camera.k2) * f2 * f2, 0, 0, 0);
  cv::setNumThreads(0);

  const vesk::Coordinate2D<double> offset(0.5, 0.5), no_shift(0, 0);
  // The cache's lines go to the standard output; keep the figures readable.
  std::ostringstream cache_lines;
  std::streambuf* const standard_output = std::cout.rdbuf(cache_lines.rdbuf());
  int miss = 0;
  const double radius = best_seconds(runs, [&] { undistort_image(camera, photo, ours, offset, no_shift); });
  const double cached_miss = best_seconds(runs, [&] {
    camera.k2 = 3e-16 * (1 + 1e-9 * ++miss);  // a new key each run
    undistort_image_cached(camera, photo, ours, offset);
  });
  const double cached_hit = best_seconds(runs, [&] { undistort_image_cached(camera, photo, ours, offset); });
  std::cout.rdbuf(standard_output);

  cv::Mat map1, map2;
  const double theirs_full = best_seconds(runs, [&] {
    cv::initUndistortRectifyMap(K, distortion, cv::Mat(), K, cv::Size(kWidth, kHeight), CV_32FC1, map1, map2);
    cv::remap(theirs_in, theirs_out, map1, map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  });
  const double theirs_remap = best_seconds(runs, [&] {
    cv::remap(theirs_in, theirs_out, map1, map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  });

  std::printf("undistort %dx%d photograph, bilinear, one thread\n", kWidth, kHeight);
  row("radius table + resample", radius, "initUndistortRectifyMap + remap", theirs_full);
  row("per-pixel table + resample", cached_miss, "initUndistortRectifyMap + remap", theirs_full);
  row("cached table, resample only", cached_hit, "remap", theirs_remap);
  return 0;
}
