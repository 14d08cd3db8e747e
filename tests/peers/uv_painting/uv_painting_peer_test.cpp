// A face painted from a photograph by the Ruby module beside OpenCV's
// warpPerspective of the same photograph (bilinear, wrapped border). OpenCV
// is used here only.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

std::string scratch(const std::string& name) { return std::string(KORVU_PEER_SCRATCH) + "/" + name; }

// Smooth shading with some finer detail, as a photograph has.
cv::Mat make_photo(int width, int height) {
  cv::Mat photo(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double a = 120 + 90 * std::sin(x / 23.0) * std::cos(y / 41.0);
      const double b = 128 + 100 * std::cos((x + y) / 31.0);
      const double c = 60 + 0.25 * x + 0.2 * y + 20 * std::sin(x / 7.0);
      photo.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(a), cv::saturate_cast<uchar>(b),
                                            cv::saturate_cast<uchar>(c));
    }
  return photo;
}

TEST(UVPaintingPeer, TrapezoidMatchesWarpPerspective) {
  std::system(("mkdir -p '" + std::string(KORVU_PEER_SCRATCH) + "'").c_str());
  const cv::Mat photo = make_photo(640, 480);
  ASSERT_TRUE(cv::imwrite(scratch("photo.png"), photo));
  const std::string command = std::string("'") + KORVU_RUBY + "' -w -I '" + KORVU_EXT_DIR + "' '" + KORVU_SCRIPT +
                              "' '" + scratch("photo.png") + "' '" + scratch("texture.png") + "' '" +
                              scratch("coordinates.txt") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  std::ifstream coordinates(scratch("coordinates.txt"));
  std::vector<cv::Point2f> uv, st;
  double u, v, s, t;
  while (coordinates >> u >> v >> s >> t) {
    uv.emplace_back(float(u), float(v));
    st.emplace_back(float(s), float(t));
  }
  ASSERT_EQ(uv.size(), 4u);
  const cv::Mat texture = cv::imread(scratch("texture.png"), cv::IMREAD_COLOR);
  ASSERT_EQ(texture.cols, 256);
  ASSERT_EQ(texture.rows, 256);

  // Texel (x, r) of the texture has the texture coordinates
  // ((x + 0.5)/W, 1 - (r + 0.5)/H); the photograph's (s, t) is sampled at
  // column Wd·s − 0.5 and row Hd·(1 − t) − 0.5.
  const double w = texture.cols, h = texture.rows, wd = photo.cols, hd = photo.rows;
  const cv::Mat to_uv = (cv::Mat_<double>(3, 3) << 1 / w, 0, 0.5 / w, 0, -1 / h, 1 - 0.5 / h, 0, 0, 1);
  const cv::Mat to_photo = (cv::Mat_<double>(3, 3) << wd, 0, -0.5, 0, -hd, hd - 0.5, 0, 0, 1);
  const cv::Mat homography = cv::getPerspectiveTransform(uv, st);
  const cv::Mat texel_to_photo = to_photo * homography * to_uv;
  cv::Mat expected;
  cv::warpPerspective(photo, expected, texel_to_photo, texture.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                      cv::BORDER_WRAP);

  // Texels whose centres lie inside the face, one texel in from its edges.
  double u_low = 1, u_high = 0, v_low = 1, v_high = 0;
  for (const cv::Point2f& p : uv) {
    u_low = std::min(u_low, double(p.x));
    u_high = std::max(u_high, double(p.x));
    v_low = std::min(v_low, double(p.y));
    v_high = std::max(v_high, double(p.y));
  }
  long inside = 0, within_one = 0;
  int largest = 0;
  for (int r = 0; r < texture.rows; ++r)
    for (int x = 0; x < texture.cols; ++x) {
      const double tu = (x + 0.5) / w, tv = 1 - (r + 0.5) / h;
      if (tu < u_low + 1 / w || tu > u_high - 1 / w || tv < v_low + 1 / h || tv > v_high - 1 / h) continue;
      ++inside;
      int difference = 0;
      for (int c = 0; c < 3; ++c)
        difference = std::max(difference, std::abs(int(texture.at<cv::Vec3b>(r, x)[c]) - int(expected.at<cv::Vec3b>(r, x)[c])));
      largest = std::max(largest, difference);
      if (difference <= 1) ++within_one;
    }
  ASSERT_GT(inside, 200 * 200);
  const double share = double(within_one) / inside;
  std::printf("painted texels within 1 level of warpPerspective: %.4f of %ld, largest difference %d\n", share,
              inside, largest);
  EXPECT_GE(share, 0.99);
}

}  // namespace
