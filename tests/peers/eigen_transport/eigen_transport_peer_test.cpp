// A camera set moved by a known similarity: the transport transformation
// recovers it, and equals Eigen's SVD least-squares fit of the same point
// pairs (the reconstructed pairs the transformation is fitted to).
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "transport/point_reconstruction.h"
#include "transport_scene.h"

namespace {

using namespace transport_scene;

// The 12 coefficients (linear part by rows, then translation) of the
// affine map that best carries sources onto targets, by Eigen's SVD.
std::vector<double> eigen_fit(const std::vector<Coordinate3D<double>>& sources,
                              const std::vector<Coordinate3D<double>>& targets) {
  const int n = static_cast<int>(sources.size());
  Eigen::MatrixXd A = Eigen::MatrixXd::Zero(3 * n, 12);
  Eigen::VectorXd y(3 * n);
  for (int j = 0; j < n; ++j) {
    const double p[3] = {sources[j].x, sources[j].y, sources[j].z};
    const double q[3] = {targets[j].x, targets[j].y, targets[j].z};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) A(3 * j + r, 3 * r + c) = p[c];
      A(3 * j + r, 9 + r) = 1.0;
      y(3 * j + r) = q[r];
    }
  }
  const Eigen::VectorXd x = A.jacobiSvd(Eigen::ComputeThinU | Eigen::ComputeThinV).solve(y);
  return std::vector<double>(x.data(), x.data() + 12);
}

TEST(EigenTransport, SimilarityIsRecoveredAndEqualsTheSvdFit) {
  const CameraSet set = circle_set(4);
  const Similarity S(1.3, 0.6, {-2.0, 4.0, 0.5});
  const CameraSet other = moved(set, S);
  std::mt19937 rng(12);
  const std::vector<Coordinate3D<double>> points = box_points(rng, 25);

  std::vector<Coordinate3D<double>> points1 = points;
  std::vector<double> ours;
  ASSERT_TRUE(transport(set, other, points1, {}, ours));

  std::vector<Coordinate3D<double>> reconstructed;
  const std::vector<ImageSize> sizes(4, ImageSize(1500.0f, 1000.0f));
  ASSERT_EQ(construct_3d_points_from_points(views_of(set), views_of(other), sizes, 2.0, points, reconstructed), 25u);
  const std::vector<double> peer = eigen_fit(points, reconstructed);
  const std::vector<double> truth = S.coefficients();

  double from_truth = 0.0, from_peer = 0.0;
  for (size_t i = 0; i < 12; ++i) {
    from_truth = std::max(from_truth, std::fabs(ours[i] - truth[i]));
    from_peer = std::max(from_peer, std::fabs(ours[i] - peer[i]));
  }
  std::printf("25 points, 4 cameras: largest coefficient difference from the similarity %.3g, from Eigen's SVD fit "
              "%.3g\n",
              from_truth, from_peer);
  EXPECT_LT(from_truth, 1e-4);
  EXPECT_LT(from_peer, 1e-9);
}

}  // namespace
