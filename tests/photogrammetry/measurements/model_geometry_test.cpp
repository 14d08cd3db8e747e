/*
 * Checks the geometry of LineMatchModel, from scaling and moving to extent, camera planes,
 * normalization and measurement uncertainty, mostly against numbers worked out by hand. sample()
 * puts one position of each kind into a model, so an operation that skips one of the lists shows
 * up as a wrong coordinate. State left in the model steers later calls: scale_factor decides what
 * the next scale does, and centre and extent define the normalized frame.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "measurements/line_match_model.h"

using Vector3 = LineMatchModel::Vector3;

namespace {

LineMatchModel::Point at(double x, double y, double z) {
  LineMatchModel::Point p;
  p.position = {x, y, z};
  return p;
}

// One of each kind of position and a camera.
LineMatchModel sample() {
  // The camera stands at z = -10 and looks along +z, so the depth of a position is its z + 10.
  LineMatchModel model;
  model.points = {at(1, 2, 3)};
  model.measurement_points.resize(1);
  model.measurement_points[0].point = at(-1, 0, 2);
  model.point_pairs = {{at(0, 0, 0), {4, 0, 0}}};
  LineMatchModel::Polyline line;
  line.points = {at(0, 8, 0)};
  model.polylines = {line};
  LineMatchModel::Camera camera;
  camera.position = {0, 0, -10};
  camera.target = {0, 0, -9};
  camera.up = {0, 1, 0};
  camera.near_distance = 2;
  camera.far_distance = 6;
  model.cameras = {camera};
  return model;
}

}  // namespace

TEST(LineMatchGeometry, ScaleGoesFromTheRecordedScaleToTheAskedOne) {
  LineMatchModel model = sample();
  // Going from 4 to 2 multiplies positions and plane distances by 2 / 4 = 0.5. The camera's up is
  // a direction and keeps its length.
  model.scale_factor = 4.0;
  model.scale(2.0, false);
  EXPECT_EQ(model.scale_factor, 2.0);
  EXPECT_EQ(model.points[0].position, Vector3(0.5, 1, 1.5));
  EXPECT_EQ(model.measurement_points[0].point.position, Vector3(-0.5, 0, 1));
  EXPECT_EQ(model.point_pairs[0].second, Vector3(2, 0, 0));
  EXPECT_EQ(model.polylines[0].points[0].position, Vector3(0, 4, 0));
  EXPECT_EQ(model.cameras[0].position, Vector3(0, 0, -5));
  EXPECT_EQ(model.cameras[0].target, Vector3(0, 0, -4.5));
  EXPECT_EQ(model.cameras[0].near_distance, 1);
  EXPECT_EQ(model.cameras[0].far_distance, 3);
  EXPECT_EQ(model.cameras[0].up, Vector3(0, 1, 0));

  model.scale(2.0, false);  // already at 2
  EXPECT_EQ(model.points[0].position, Vector3(0.5, 1, 1.5));
  model.scale(1.0, true);
  EXPECT_EQ(model.scale_factor, 2.0) << "a factor of 1 changes nothing";
  // With true the argument is the factor itself and not a target: 0.5 becomes 1.5, and the
  // recorded scale restarts at 1.
  model.scale(3.0, true);
  EXPECT_EQ(model.scale_factor, 1.0);
  EXPECT_EQ(model.points[0].position, Vector3(1.5, 3, 4.5));
}

TEST(LineMatchGeometry, TranslateMovesPositionsOnly) {
  LineMatchModel model = sample();
  // The extent and the plane distances are lengths, which a move does not change.
  model.extent = 3;
  model.translate({1, 1, 1});
  EXPECT_EQ(model.points[0].position, Vector3(2, 3, 4));
  EXPECT_EQ(model.point_pairs[0].first.position, Vector3(1, 1, 1));
  EXPECT_EQ(model.cameras[0].target, Vector3(1, 1, -8));
  EXPECT_EQ(model.cameras[0].near_distance, 2);
  EXPECT_EQ(model.extent, 3);
}

TEST(LineMatchGeometry, ExtentAndCameraPlanes) {
  LineMatchModel pair;
  // The mean of x = 0 and x = 2 is the centre 1, and the half-size from there is 1.
  pair.point_pairs = {{at(0, 0, 0), {2, 0, 0}}};
  pair.find_extent(true);
  EXPECT_EQ(pair.centre, Vector3(1, 0, 0));
  EXPECT_EQ(pair.extent, 1);

  LineMatchModel model = sample();
  model.find_extent(true);
  // Five positions (a pair counts twice), mean (0.8, 2, 1); the largest
  // half-size is along y, from the mean to 8.
  EXPECT_NEAR(model.centre.x, 0.8, 1e-15);
  EXPECT_EQ(model.centre.y, 2);
  EXPECT_EQ(model.centre.z, 1);
  EXPECT_EQ(model.extent, 6);
  // The depths along the view are 13, 12, 10, 10 and 10; the smallest becomes the near plane and
  // the largest the far one.
  EXPECT_EQ(model.cameras[0].near_distance, 10);
  EXPECT_EQ(model.cameras[0].far_distance, 13);

  LineMatchModel cameras_only;
  // Cameras are not positions to measure, so there is nothing to take a minimum or maximum of, and
  // the planes keep the start values of that search.
  cameras_only.cameras.resize(2);
  cameras_only.cameras[1].target = {0, 0, 1};
  cameras_only.find_extent(true);
  EXPECT_EQ(cameras_only.cameras[0].near_distance, DBL_MAX);
  EXPECT_EQ(cameras_only.cameras[0].far_distance, -DBL_MAX);
  EXPECT_EQ(cameras_only.extent, 0);

  LineMatchModel blind = sample();
  // Without a view direction the depths come out as 0. Dividing by the zero length would give NaN
  // planes instead.
  blind.cameras[0].target = blind.cameras[0].position;
  blind.find_extent(true);
  EXPECT_EQ(blind.cameras[0].near_distance, 0);
  EXPECT_EQ(blind.cameras[0].far_distance, 0);

  LineMatchModel untouched = sample();
  // With false the camera planes stay as they were set.
  untouched.find_extent(false);
  EXPECT_EQ(untouched.cameras[0].near_distance, 2);
}

TEST(LineMatchGeometry, NormalizedFrame) {
  LineMatchModel model;
  // A point maps to (p - centre) / extent, and true also flips y and z: (3, 4, 5) is off by (2, 2,
  // 2), which gives (1, 1, 1) and then (1, -1, -1).
  model.centre = {1, 2, 3};
  model.extent = 2;
  EXPECT_EQ(model.normalize_point({1, 2, 3}, true), Vector3(0, -0.0, -0.0));
  EXPECT_EQ(model.normalize_point({3, 4, 3}, false), Vector3(1, 1, 0));
  EXPECT_EQ(model.normalize_point({3, 4, 5}, true), Vector3(1, -1, -1));
}

TEST(LineMatchGeometry, MeasurementUncertaintyGrowsWithTheMeasurementError) {
  LineMatchModel model;
  LineMatchModel::MeasurementPoint a, b;
  a.point.position = {0, 0, 0};
  b.point.position = {1, 0, 0};
  // Equal, well-conditioned information for both points leaves measurement_sigma as the only thing
  // that differs between the two results.
  for (int i = 0; i < 4; ++i) a.information_matrix[i][i] = b.information_matrix[i][i] = 100;
  a.projections.resize(2);
  b.projections.resize(3);
  model.measurement_sigma = 0.5;
  const double small = model.compute_measurement_uncertainty(a, b);
  model.measurement_sigma = 1.0;
  const double large = model.compute_measurement_uncertainty(a, b);
  EXPECT_TRUE(std::isfinite(small) && small > 0);
  EXPECT_GT(large, small);
  // The matrices stay filled, so the 0 comes from the empty projection lists alone, and it must be
  // 0 and not NaN.
  a.projections.clear();
  b.projections.clear();
  EXPECT_EQ(model.compute_measurement_uncertainty(a, b), 0) << "points seen nowhere add nothing";
}
