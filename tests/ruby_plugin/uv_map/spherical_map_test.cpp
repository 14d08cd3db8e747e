// Spherical map builder: the projection centre, the spherical and planar
// kinds, the planar fallback and reproducibility under one seed.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "uv_map/korvu_uv_map.h"
#include "uv_map_test_support.h"

namespace {

using namespace uv_map_test;

// Lies off the world origin, so a centre left at zero cannot pass for the right answer.
const Vector3 kCentre(1, 2, 3);

// Faces tangent to a sphere of radius 10 about kCentre, on a cap around +z
// with normals pointing outwards; the points are the faces' centres and a
// ring of corners.
void sphere_cap(PointList& points, FacePlaneList& planes) {
  // Three rings of eight give 24 faces, and each adds one point, its centre.
  for (int ring = 0; ring < 3; ++ring)
    for (int k = 0; k < 8; ++k) {
      // The rings lie 0.25, 0.45 and 0.65 radians from the pole, each turned 0.3 further than the
      // last so that faces do not line up between rings.
      const double polar = 0.25 + 0.2 * ring, azimuth = k * M_PI / 4 + ring * 0.3;
      const Vector3 n(std::sin(polar) * std::cos(azimuth), std::sin(polar) * std::sin(azimuth), std::cos(polar));
      // The face centre lies 10 along the normal from kCentre, so the normal lines of all faces
      // meet exactly there.
      const Vector3 c = kCentre + 10.0 * n;
      planes.push_back({c, n, n});
      points.push_back(c);
    }
}

// Twelve faces in the plane z = 4, spanning 6 along x and 2 along y. Their normals are parallel,
// so the normal lines meet nowhere and there is no true projection centre.
void flat_group(PointList& points, FacePlaneList& planes) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) {
      const Vector3 c(i * 2.0, j * 1.0, 4.0);
      planes.push_back({c, Vector3(0, 0, 1), Vector3(0, 0, 1)});
      points.push_back(c);
    }
}

TEST(SphericalMap, FindsTheCentreOfTangentFaces) {
  PointList points;
  FacePlaneList planes;
  sphere_cap(points, planes);
  // The map depends on the state of rand, so the seed is set before the build to keep the run
  // repeatable.
  std::srand(11);
  KorvuUVMap map;
  // The build changes the caller's faces: the normals go in pointing outwards and come back
  // pointing at the centre.
  ASSERT_TRUE(map.build(points, planes, {}, 256, 256));
  EXPECT_EQ(map.map_kind, KorvuUVMap::kSpherical);
  expect_near(map.origin, kCentre, 1e-6);
  // The normals were turned towards the centre.
  for (const FacePlane& f : planes) EXPECT_GT((kCentre - f.center) * f.normal, 0.0);
  // z points from the centre to the middle of the faces: the cap's pole.
  EXPECT_GT(map.z_axis * Vector3(0, 0, 1), 0.99);
  EXPECT_NEAR(vesk::norm(map.x_axis), 1.0, 1e-12);
  EXPECT_NEAR(map.x_axis * map.z_axis, 0.0, 1e-12);
  // A square texture calls for equal scales.
  EXPECT_NEAR(map.u_scale / map.v_scale, 1.0, 1e-12);
  for (const Vector3& p : points) {
    const Vector2 uv = map.get_uv_coord(p);
    EXPECT_GT(uv.x, 0.0);
    EXPECT_LT(uv.x, 1.0);
    EXPECT_GT(uv.y, 0.0);
    EXPECT_LT(uv.y, 1.0);
  }
}

TEST(SphericalMap, SameSeedReproducesTheMap) {
  // The lambda returns nothing because a failing ASSERT leaves its function with a plain return.
  // Such a failure ends only the lambda, and the comparisons below still run.
  auto build = [](KorvuUVMap& map, unsigned seed) {
    PointList points;
    FacePlaneList planes;
    // Faces are made afresh for each run, since a build turns the normals in place and a second
    // run on the same list would start from other input.
    sphere_cap(points, planes);
    // A start away from the true centre makes the refinement do the work.
    planes[0].normal = planes[0].normal + Vector3(0.05, -0.03, 0.0);
    std::srand(seed);
    ASSERT_TRUE(map.build(points, planes, {}, 300, 200));
  };
  KorvuUVMap first, second;
  build(first, 7);
  build(second, 7);
  // Compared without tolerance: the same draws followed by the same arithmetic must give the same
  // bits.
  EXPECT_EQ(first.origin, second.origin);
  EXPECT_EQ(first.x_axis, second.x_axis);
  EXPECT_EQ(first.z_axis, second.z_axis);
  EXPECT_EQ(first.u_min, second.u_min);
  EXPECT_EQ(first.v_scale, second.v_scale);
}

TEST(SphericalMap, CoplanarFacesGiveAPlanarMapAcrossTheirNormal) {
  PointList points;
  FacePlaneList planes;
  flat_group(points, planes);
  KorvuUVMap map;
  double quality = -1;
  Vector3 centre;
  // The search gets its own copy, so nothing it does to the faces can influence the build below.
  FacePlaneList copy = planes;
  ASSERT_TRUE(map.find_projection_center(copy, centre, quality));
  // Parallel normals do not make the search fail. It returns true, and the quality below the
  // threshold is what marks the centre as unusable for a sphere.
  EXPECT_LT(quality, KorvuUVMap::quality_threshold);
  ASSERT_TRUE(map.build(points, planes, {}, 64, 64));
  EXPECT_EQ(map.map_kind, KorvuUVMap::kPlanar);
  // No absolute value here: the axis takes the direction of the face normals, whereas a fitted
  // plane may face either way.
  expect_near(map.z_axis, Vector3(0, 0, 1), 1e-12);
  EXPECT_NEAR(map.origin.z, 4.0, 1e-9);
  // The group is wider along x: u follows it.
  EXPECT_NEAR(std::fabs(map.x_axis.x), 1.0, 1e-9);
}

TEST(SphericalMap, OneFaceFallsBackToAFittedPlane) {
  const PointList points = points_of({{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}});
  FacePlaneList planes;
  planes.push_back({Vector3(2, 1, 0), Vector3(0, 0, 1), Vector3(0, 0, 1)});
  KorvuUVMap map;
  bool built = false;
  // The helper returns the captured text, so the build's result leaves through a variable taken by
  // reference.
  const std::string out = output_of([&] { built = map.build(points, planes, {}, 64, 32); });
  EXPECT_TRUE(built);
  // The whole output is compared, so a changed wording or a second message also fails. The
  // fallback warns yet still counts as a successful build.
  EXPECT_EQ(out, "WARNING: SPHERICAL TRANSFORM FAILED\n");
  EXPECT_EQ(map.map_kind, KorvuUVMap::kPlanar);
  EXPECT_NEAR(std::fabs(map.z_axis.z), 1.0, 1e-12);
}

TEST(SphericalMap, RefusesWhatGivesNoMap) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  PointList cap_points;
  FacePlaneList cap_planes;
  sphere_cap(cap_points, cap_planes);
  struct Case {
    const char* what;
    PointList points;
    FacePlaneList planes;
    uint32_t width;
  };
  FacePlaneList nan_planes = cap_planes;
  // One NaN among 24 normals is enough for a refusal, unlike a zero normal, which is passed over.
  nan_planes[3].normal.y = nan;
  const Case cases[] = {
      {"two points", points_of({{0, 0, 0}, {1, 0, 0}}), cap_planes, 64},
      {"coincident points", points_of({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}), cap_planes, 64},
      {"NaN point", points_of({{0, 0, 0}, {1, 0, 0}, {0, nan, 0}}), cap_planes, 64},
      {"NaN normal", cap_points, nan_planes, 64},
      {"zero width", cap_points, cap_planes, 0},
  };
  for (const Case& c : cases) {
    KorvuUVMap map;
    // The cases are const while the build modifies its faces, hence the copy.
    FacePlaneList planes = c.planes;
    // Output is caught and dropped, so these cases require no particular message. Only one capture
    // may be open at a time; the check below is an EXPECT because an ASSERT would return with the
    // capture still open.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(map.build(c.points, planes, {}, c.width, 64)) << c.what;
    testing::internal::GetCapturedStdout();
  }
}

TEST(SphericalMap, ZeroNormalTakesNoPart) {
  PointList points;
  FacePlaneList planes;
  sphere_cap(points, planes);
  FacePlaneList with_zero = planes;
  // The centre at (50, 50, 50) is far from the cap, so the result would shift noticeably if this
  // face had any weight.
  with_zero.push_back({Vector3(50, 50, 50), Vector3(0, 0, 0), Vector3(0, 0, 1)});
  KorvuUVMap map;
  Vector3 a, b;
  double qa, qb;
  ASSERT_TRUE(map.initialize_projection_center(planes, a, qa));
  ASSERT_TRUE(map.initialize_projection_center(with_zero, b, qb));
  expect_near(a, b, 1e-9);
  EXPECT_NEAR(qa, qb, 1e-12);
  // Exact equality means that the zero normal adds nothing to the error and is not counted either;
  // an average over 25 faces instead of 24 would differ.
  EXPECT_EQ(KorvuUVMap::compute_error_normal_diff(planes, kCentre + Vector3(0.5, 0, 0)),
            KorvuUVMap::compute_error_normal_diff(with_zero, kCentre + Vector3(0.5, 0, 0)));
}

TEST(SphericalMap, ErrorsVanishAtTheTrueCentreAndStepsApproachIt) {
  PointList points;
  FacePlaneList planes;
  sphere_cap(points, planes);
  // The errors compare normals with directions to the centre, so the outward normals are turned
  // inwards first.
  KorvuUVMap::orient_face_planes(planes, kCentre);
  EXPECT_NEAR(KorvuUVMap::compute_error_normal_diff(planes, kCentre), 0.0, 1e-24);
  EXPECT_NEAR(KorvuUVMap::compute_error_angle_diff(planes, kCentre), 0.0, 1e-24);
  // Both steps share one signature, which lets a single list hold pointers to them.
  for (auto step : {&KorvuUVMap::update_internal_normal_diff, &KorvuUVMap::update_internal_angle_diff}) {
    Vector3 centre = kCentre + Vector3(0.3, -0.2, 0.4);
    double error = 0;
    const double before = KorvuUVMap::compute_error_normal_diff(planes, centre);
    ASSERT_TRUE(step(planes, 1e-6, centre, error));
    EXPECT_LT(error, before);
    // Both steps, the angle one included, report the normal error at the centre they have just
    // written, not at the one they started from.
    EXPECT_EQ(error, KorvuUVMap::compute_error_normal_diff(planes, centre));
  }
}

TEST(SphericalMap, PlaneTangentLiesInThePlane) {
  // The oblique plane through the world origin, centred there, is crossed by
  // every axis at its own centre and still gets a tangent.
  const Vector3 normals[] = {{0, 0, 1}, {1, 0, 0}, {0.6, 0.8, 0}, {1 / std::sqrt(3.0), 1 / std::sqrt(3.0), 1 / std::sqrt(3.0)}};
  // With normal (0, 0, 1) and point (0, 0, 7), the plane z = 7 meets only the z axis, and does so
  // at the point itself, so that crossing gives no direction either.
  const Vector3 points[] = {{0, 0, 0}, {1, 2, 3}, {0, 0, 7}, {-4, 5, 0.5}};
  for (const Vector3& n : normals)
    for (const Vector3& p : points) {
      Vector3 t;
      ASSERT_TRUE(KorvuUVMap::find_plane_tangent(n, p, t));
      EXPECT_NEAR(vesk::norm(t), 1.0, 1e-12);
      EXPECT_NEAR(t * n, 0.0, 1e-12);
    }
}

TEST(SphericalMap, ZAxisFromNormalsFollowsTheDominantNormal) {
  FacePlaneList planes;
  for (int i = 0; i < 5; ++i) planes.push_back({Vector3(i, 0, 0), Vector3(0.01 * i, 0, -1), Vector3()});
  KorvuUVMap map;
  // The point list is empty, so the axis has to come from the faces and the centre alone, and no
  // map needs to be built beforehand.
  map.set_z_axis_using_plane_normals({}, planes, Vector3(0, 0, 5), 0.0);
  // Faces lie below the centre, so the axis points down to them.
  EXPECT_GT(map.z_axis * Vector3(0, 0, -1), 0.999);
  // The face normals are not all unit length, yet the axis must be.
  EXPECT_NEAR(vesk::norm(map.z_axis), 1.0, 1e-12);
}

}  // namespace
