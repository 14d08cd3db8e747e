// Manhattan alignment of the map frame and the angle folding.
#include <cmath>
#include <limits>
#include <string>

#include "uv_map/korvu_uv_map.h"
#include "uv_map/manhattan_histogram.h"
#include "uv_map_test_support.h"

namespace {

using namespace uv_map_test;

double degrees(double d) { return d * M_PI / 180.0; }

// Edges of rectangles turned by `angle` in the x-y plane.
KorvuUVMap::EdgeList turned_rectangles(double angle, int count) {
  KorvuUVMap::EdgeList edges;
  // The two directions are unit vectors at right angles. Folded into a quarter turn they give the
  // same angle, so all four sides of a rectangle support one direction.
  const Vector3 a(std::cos(angle), std::sin(angle), 0), b(-std::sin(angle), std::cos(angle), 0);
  for (int i = 0; i < count; ++i) {
    const Vector3 o(i * 3.0, i * 1.0, 0);
    const Vector3 corners[4] = {o, o + 2.0 * a, o + 2.0 * a + b, o + b};
    // The remainder closes the loop, joining the fourth corner back to the first.
    for (int k = 0; k < 4; ++k) edges.push_back({corners[k], corners[(k + 1) % 4]});
  }
  return edges;
}

void make_planar_unit_map(KorvuUVMap& map) {
  set_unit_frame(map);
  map.map_kind = KorvuUVMap::kPlanar;
  // Bounds of 5 and scales of 3 differ from the reset values 0 and 1, so a reset can be seen
  // afterwards.
  map.u_min = map.v_min = 5;
  map.u_scale = map.v_scale = 3;
}

TEST(ManhattanFrame, TurnsXAlongTheDominantDirection) {
  struct Case {
    double edge_angle;  // degrees
    double x_angle;     // where x ends, degrees
  };
  // Beyond 45 degrees the perpendicular candidate lies nearer to u.
  const Case cases[] = {{30, 30}, {60, 150}, {10, 10}, {0.5, 0.5}, {89.5, 179.5}};
  for (const Case& c : cases) {
    KorvuUVMap map;
    make_planar_unit_map(map);
    map.set_manhattan_frame(turned_rectangles(degrees(c.edge_angle), 3), false);
    expect_near(map.x_axis, Vector3(std::cos(degrees(c.x_angle)), std::sin(degrees(c.x_angle)), 0), 1e-12);
    // Taking y from z and the new x keeps the frame right-handed, even when x ends up almost
    // reversed.
    expect_near(map.y_axis, vesk::cross(map.z_axis, map.x_axis), 1e-15);
    expect_near(map.z_axis, Vector3(0, 0, 1), 0.0);
  }
}

TEST(ManhattanFrame, NoDominantDirectionKeepsTheAxesButResetsTheBounds) {
  KorvuUVMap::EdgeList spread;
  // The 15 degree steps up to 165 fold onto six angles with two edges each, about 17 % per angle,
  // too little to dominate. The empty list below covers the case with no edges to count.
  for (int i = 0; i < 12; ++i) spread.push_back({Vector3(), Vector3(std::cos(degrees(i * 15.0)), std::sin(degrees(i * 15.0)), 0)});
  for (const KorvuUVMap::EdgeList& edges : {KorvuUVMap::EdgeList(), spread}) {
    KorvuUVMap map;
    make_planar_unit_map(map);
    map.set_manhattan_frame(edges, false);
    expect_near(map.x_axis, Vector3(1, 0, 0), 0.0);
    expect_near(map.y_axis, Vector3(0, 1, 0), 0.0);
    // The bounds are reset even though the axes stay, so a caller has to measure them again after
    // this call in either case.
    EXPECT_EQ(map.u_min, 0.0);
    EXPECT_EQ(map.v_min, 0.0);
    EXPECT_EQ(map.u_scale, 1.0);
    EXPECT_EQ(map.v_scale, 1.0);
  }
}

TEST(ManhattanFrame, WeightedEdgesCountByLength) {
  // Three short edges at 20 degrees against one long edge at 50: only the
  // weighted histogram follows the long one.
  KorvuUVMap::EdgeList edges;
  for (int i = 0; i < 3; ++i) edges.push_back({Vector3(i, 0, 0), Vector3(i + 0.1 * std::cos(degrees(20)), 0.1 * std::sin(degrees(20)), 0)});
  // The long edge runs at 40 degrees. By count it is one of four, so 20 degrees wins; by length it
  // holds 10 of 10.3, so 40 degrees wins.
  edges.push_back({Vector3(), Vector3(10 * std::cos(degrees(40)), 10 * std::sin(degrees(40)), 0)});
  KorvuUVMap counted, weighted;
  make_planar_unit_map(counted);
  make_planar_unit_map(weighted);
  counted.set_manhattan_frame(edges, false);
  weighted.set_manhattan_frame(edges, true);
  expect_near(counted.x_axis, Vector3(std::cos(degrees(20)), std::sin(degrees(20)), 0), 1e-12);
  expect_near(weighted.x_axis, Vector3(std::cos(degrees(40)), std::sin(degrees(40)), 0), 1e-12);
}

TEST(ManhattanHistogram, FoldsAnglesIntoAQuarterTurn) {
  struct Case {
    double angle, folded;
    int bin;
  };
  // Negative angles fold upwards, so -45 degrees becomes 45, and 100.5 degrees loses one quarter
  // turn to reach 10.5 and bin 10. A bin of -1 skips the bin check.
  const Case cases[] = {
      {0, 0, 0},
      {M_PI / 2, 0, 0},  // right angles share a bin
      {M_PI / 4, M_PI / 4, 45},
      {-M_PI / 4, M_PI / 4, 45},
      {M_PI, 0, 0},
      {-M_PI, 0, 0},
      {degrees(100.5), degrees(10.5), 10},
      {M_PI / 2 - 1e-12, M_PI / 2 - 1e-12, 89},
      {1e300, std::fmod(std::fmod(1e300, 2 * M_PI), M_PI / 2), -1},  // ends, whatever it lands on
  };
  for (const Case& c : cases) {
    const double folded = ManhattanHistogram::normalize_angle(c.angle);
    EXPECT_NEAR(folded, c.folded, 1e-9) << c.angle;
    EXPECT_GE(folded, 0.0);
    // The upper limit is exclusive, which keeps bin_of within 0 to 89; a result of exactly a
    // quarter turn would ask for a bin past the end.
    EXPECT_LT(folded, M_PI / 2);
    if (c.bin >= 0) {
      EXPECT_EQ(ManhattanHistogram::bin_of(folded), c.bin) << c.angle;
    }
  }
}

TEST(ManhattanHistogram, NanAngleIsReportedAndLandsInTheLastBin) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The failed check is reported on the standard error and the angle's value on the standard
  // output, so both streams are captured around the same call.
  testing::internal::CaptureStderr();
  const std::string out = output_of([&] {
    ManhattanHistogram h;
    h.add(nan, 1.0);
    // The weight is still added after the report: a NaN angle does not stop the histogram, and its
    // weight can make the last bin the largest.
    EXPECT_EQ(h.bins[89], 1.0);
    EXPECT_EQ(h.max_index(), 89);
  });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ruby_plugin/UVMap:99"), std::string::npos) << err;
  EXPECT_NE(err.find("angle >= 0 && angle < cpi2"), std::string::npos) << err;
  EXPECT_NE(out.find(" angle * RAD2DEG= "), std::string::npos) << out;
}

}  // namespace
