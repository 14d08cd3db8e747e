// Painting a 1,024 x 1,024 texture from a 12-megapixel photograph through a
// perspective map, texel by texel: our face painter (triangulation, fill and
// wrapped bilinear sampling of four planes) beside OpenCV's warpPerspective
// of a four-channel image (bilinear, wrapped border). Prints the time per
// texel of each and ours divided by OpenCV's.
// --short runs each once (CTest); otherwise the best of five runs counts.
// Times are the thread's CPU time.
#include <cmath>
#include <cstdio>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_timing.h"
#include "uv_map/korvu_uv_map.h"

using bench::best_seconds;

namespace {

const int kPhotoWidth = 4000, kPhotoHeight = 3000, kSide = 1024;

unsigned char shade(int x, int y, int plane) {
  return static_cast<unsigned char>(128 + 100 * std::sin(x / (37.0 + plane * 11)) * std::cos(y / 53.0));
}

}  // namespace

int main(int argc, char** argv) {
  const bool short_mode = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  const int runs = short_mode ? 1 : 5;

  KorvuUVMap map;
  map.draw_texture_image->create(vesk::Size<unsigned short>(kPhotoWidth, kPhotoHeight));
  cv::Mat photo(kPhotoHeight, kPhotoWidth, CV_8UC4);
  for (int y = 0; y < kPhotoHeight; ++y)
    for (int x = 0; x < kPhotoWidth; ++x) {
      cv::Vec4b& p = photo.at<cv::Vec4b>(y, x);
      for (int k = 0; k < 4; ++k) p[k] = k == 3 ? 255 : shade(x, y, k);
      map.draw_texture_image->red()[y][x] = p[0];
      map.draw_texture_image->green()[y][x] = p[1];
      map.draw_texture_image->blue()[y][x] = p[2];
      map.draw_texture_image->alpha()[y][x] = p[3];
    }
  if (!map.create_texture(kSide, kSide)) return 1;

  // The whole texture, seen as a trapezoid in the photograph.
  const KorvuUVMap::Vector2 uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const KorvuUVMap::Vector2 st[4] = {{0.1, 0.15}, {0.9, 0.1}, {0.75, 0.9}, {0.2, 0.85}};
  KorvuUVMap::Face face(1);
  for (int k = 0; k < 4; ++k) {
    KorvuUVMap::DrawTextureCoord c;
    c.position = KorvuUVMap::Vector3(uv[k].x, uv[k].y, 0);
    c.texture_coord = uv[k];
    c.has_texture_coord = true;
    c.image_coord = st[k];
    face[0].push_back(c);
  }
  KorvuUVMap::DrawTextureCoord centre;
  const double ours = best_seconds(runs, [&] { map.draw_texture_face(face, centre, 1.0); });

  std::vector<cv::Point2f> from, to;
  for (int k = 0; k < 4; ++k) {
    from.emplace_back(float(uv[k].x), float(uv[k].y));
    to.emplace_back(float(st[k].x), float(st[k].y));
  }
  const double w = kSide, h = kSide, wd = kPhotoWidth, hd = kPhotoHeight;
  const cv::Mat to_uv = (cv::Mat_<double>(3, 3) << 1 / w, 0, 0.5 / w, 0, -1 / h, 1 - 0.5 / h, 0, 0, 1);
  const cv::Mat to_photo = (cv::Mat_<double>(3, 3) << wd, 0, -0.5, 0, -hd, hd - 0.5, 0, 0, 1);
  const cv::Mat m = to_photo * cv::getPerspectiveTransform(from, to) * to_uv;
  cv::Mat warped;
  cv::setNumThreads(0);  // one thread, as ours runs
  const double theirs = best_seconds(runs, [&] {
    cv::warpPerspective(photo, warped, m, cv::Size(kSide, kSide), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                        cv::BORDER_WRAP);
  });
  const double texels = double(kSide) * kSide;
  std::printf("paint %dx%d texture from %dx%d photograph\n", kSide, kSide, kPhotoWidth, kPhotoHeight);
  std::printf("%-34s ours %8.1f ns/texel   %-18s %8.1f ns/texel   ratio %.2f\n", "perspective face, bilinear",
              ours / texels * 1e9, "OpenCV warpPerspective", theirs / texels * 1e9, ours / theirs);
  return 0;
}
