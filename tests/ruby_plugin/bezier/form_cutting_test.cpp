#include "bezier/form_cutting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vesk::Coordinate3D;

TEST(FormCutting, SilhouetteLeavesThePointsAsTheyAre) {
  std::vector<Coordinate3D<double>> points = {{1, 2, 3}, {4, 5, 6}};
  const std::vector<Coordinate3D<double>> before = points;
  EXPECT_TRUE(FormCutting::get_orthogonal_silhouette(true, {0, 0, 0}, {{0, 0, 0}, {0, 0, 1}}, points));
  EXPECT_EQ(points, before);
}

TEST(FormCutting, ParallelPlanesAreReportedAndStillSucceed) {
  struct Case {
    FormCutting::Plane plane;
    const char* reported;
  };
  const FormCutting::Slice slice{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};  // the plane z = 0
  const Case cases[] = {
      {{1, 0, 0}, nullptr},                        // meets it along y
      {{0, 0, 1}, "ASSERT failed norm(tangent) > 1e-3"},  // parallel
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(FormCutting::intersect_plane_slice(c.plane, slice));
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.reported) {
      EXPECT_NE(err.find(c.reported), std::string::npos) << err;
      EXPECT_NE(err.find("ASSERT failed false"), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

}  // namespace
