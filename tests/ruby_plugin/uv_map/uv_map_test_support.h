// Small builders and comparisons the UV map unit tests share.
#pragma once

#include <cmath>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "uv_map/korvu_uv_map.h"

namespace uv_map_test {

using Vector2 = KorvuUVMap::Vector2;
using Vector3 = KorvuUVMap::Vector3;
using PointList = KorvuUVMap::PointList;
using FacePlane = KorvuUVMap::FacePlane;
using FacePlaneList = KorvuUVMap::FacePlaneList;

inline PointList points_of(std::initializer_list<Vector3> list) {
  PointList points;
  for (const Vector3& p : list) points.push_back(p);
  return points;
}

inline void expect_near(const Vector3& actual, const Vector3& expected, double tolerance) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

inline void expect_near(const Vector2& actual, const Vector2& expected, double tolerance) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
}

// A map whose frame is the model's own axes.
inline void set_unit_frame(KorvuUVMap& map) {
  map.x_axis = Vector3(1, 0, 0);
  map.y_axis = Vector3(0, 1, 0);
  map.z_axis = Vector3(0, 0, 1);
}

// What a call writes to the standard output.
template <typename F>
std::string output_of(F call) {
  testing::internal::CaptureStdout();
  call();
  return testing::internal::GetCapturedStdout();
}

}  // namespace uv_map_test
