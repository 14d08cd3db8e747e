// The rigid fit the Ruby class MoulderTransform answers (mode 2) beside
// Eigen's Umeyama fit of the same reference corners onto the positions the
// same moulder deforms them to (mode 5).
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::vector<double>> run_script() {
  const std::string command =
      std::string("'") + KORVU_RUBY + "' -w -I '" + KORVU_EXT_DIR + "' '" + KORVU_SCRIPT + "'";
  std::vector<std::vector<double>> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return lines;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    std::istringstream in(buffer);
    std::vector<double> numbers;
    for (double v; in >> v;) numbers.push_back(v);
    lines.push_back(numbers);
  }
  EXPECT_EQ(0, pclose(pipe)) << command;
  return lines;
}

}  // namespace

TEST(EigenUmeyama, RigidFitFromRubyMatchesUmeyama) {
  const std::vector<std::vector<double>> lines = run_script();
  ASSERT_EQ(3u, lines.size());
  ASSERT_EQ(24u, lines[0].size());
  ASSERT_EQ(24u, lines[1].size());
  ASSERT_EQ(16u, lines[2].size());
  Eigen::Matrix<double, 3, 8> from, to;
  for (int k = 0; k < 8; ++k)
    for (int i = 0; i < 3; ++i) {
      from(i, k) = lines[0][3 * k + i];
      to(i, k) = lines[1][3 * k + i];
    }
  const Eigen::Matrix4d peer = Eigen::umeyama(from, to, false);
  const std::vector<double>& ours = lines[2];
  double largest = 0;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      EXPECT_NEAR(peer(r, c), ours[4 * c + r], 1e-9) << r << c;
      largest = std::max(largest, std::abs(peer(r, c) - ours[4 * c + r]));
    }
  // The bowed cage is no rigid motion: the fit is a compromise.
  const Eigen::Matrix<double, 3, 8> moved = (peer.topLeftCorner<3, 3>() * from).colwise() + peer.topRightCorner<3, 1>();
  const double residual = (moved - to).norm();
  EXPECT_GT(residual, 1e-3);
  std::printf("rigid fit beside Umeyama: largest difference %.3g, residual of the fit %.4f\n", largest, residual);
}
