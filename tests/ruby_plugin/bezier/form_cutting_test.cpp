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
    const char* reported;  // the whole report, under form cutting's source name
  };
  const FormCutting::Slice slice{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};  // the plane z = 0
  const Case cases[] = {
      {{1, 0, 0}, ""},  // meets it along y
      // Parallel: no tangent, and so no direction either.
      {{0, 0, 1},
       "ruby_plugin/FormCutting:30  ASSERT failed norm(tangent) > 1e-3\n"
       "ruby_plugin/FormCutting:58  ASSERT failed false\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(FormCutting::intersect_plane_slice(c.plane, slice));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.reported);
  }
}

}  // namespace
