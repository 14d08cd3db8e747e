#include "matching/face_matching.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <array>
#include <deque>

#include "matching/face_match_info_map.h"
#include "matching/face_texture.h"
#include "matching_test_support.h"
#include "optimiser/projected_curve_optimization.h"

using vesk::Coordinate2D;
using vesk::Coordinate3D;
using namespace matching_test;
typedef Coordinate3D<double> Point;

namespace {

// Side-by-side cameras 0.2 apart looking along +z at a textured plane whose
// true disparity is `disparity` pixels; the network's nodes lie at depth 10,
// where the disparity is 10.
struct StereoScene {
  BACameraModel left = make_camera(500, 100, 75, {0, 0, 0}, {0, 0, 0});
  BACameraModel right = make_camera(500, 100, 75, {0, 0, 0}, {0.2, 0, 0});
  vesk::RawImageBuffer left_photo, right_photo;
  std::deque<LinePoint3D> nodes;
  std::deque<FaceBase3D> faces;

  explicit StereoScene(double disparity)
      : left_photo(textured_photo(200, 150)), right_photo(textured_photo(200, 150, -disparity)) {}

  // A node at depth 10 seen at pixel (x, y) of the left photo.
  LinePoint3D* node_at(double x, double y) {
    nodes.emplace_back();
    nodes.back().position = Point((x - 100) * 10 / 500, (y - 75) * 10 / 500, 10);
    nodes.back().normal = Point(0, 0, -1);
    return &nodes.back();
  }
  FaceBase3D* face(LinePoint3D* a, LinePoint3D* b, LinePoint3D* c) {
    faces.emplace_back();
    faces.back().corners[0] = a;
    faces.back().corners[1] = b;
    faces.back().corners[2] = c;
    return &faces.back();
  }
};

MatchParameters search_parameters() {
  MatchParameters p;
  p.alpha_scales.set_with_min_scale(MatchParameters::min_alpha, 8);
  p.beta_interval.set_interval(MatchParameters::beta_deviation, 8);
  p.translation_interval.set_interval(MatchParameters::translation_deviation, 8);
  p.profile_scales.set_with_min_scale(MatchParameters::min_alpha, 1);
  return p;
}

FaceMatching::MatchQuality good_quality(float distance) {
  FaceMatching::MatchQuality q;
  q.distance = distance;
  q.normalized_distance = 0.5f;
  q.normalized_distance_peak = 1.0f;
  q.plane.a = 0, q.plane.b = 0, q.plane.c = 1, q.plane.d = -10;
  return q;
}

}  // namespace

TEST(MatchSearch, MultiresolutionSearchRecoversASubpixelShift) {
  const vesk::RawImageBuffer left = textured_photo(80, 60), right = textured_photo(80, 60, 0.3);
  ImagePatch patch;
  set_triangle(patch, 0, {20, 15}, {50, 20}, {28, 45});
  set_triangle(patch, 1, {20, 15}, {50, 20}, {28, 45});
  ASSERT_TRUE(fill_left_texture(left, patch));
  ASSERT_TRUE(patch.compute_mean(0));
  PlanarResidueTransform t;
  Coordinate2D<float> c;
  float radius;
  patch.get_center_and_radius(0, c, radius);
  t.center[0] = c.x, t.center[1] = c.y;
  const MatchParameters p = search_parameters();
  const float d = FaceMatching::min_distance_multires(patch, right, p, Coordinate2D<float>(1, 0), c, 3, t);
  EXPECT_LT(d, 1.0f);
  const Coordinate2D<double> moved = t.map(Coordinate2D<double>(c.x, c.y));
  EXPECT_NEAR(moved.x - c.x, 0.3, 0.15);
  EXPECT_NEAR(moved.y - c.y, 0.0, 1e-4);
  // The other drivers land there as well.
  for (int which = 0; which < 3; ++which) {
    PlanarResidueTransform u;
    u.center[0] = c.x, u.center[1] = c.y;
    const float e = which == 0   ? FaceMatching::min_distance(patch, right, p, {1, 0}, c, u)
                    : which == 1 ? FaceMatching::min_distance_multires2(patch, right, p, {1, 0}, c, 3, u)
                                 : FaceMatching::min_distance_multires3(patch, right, p, {1, 0}, c, 3, u);
    EXPECT_LT(e, 1.5f) << which;
    EXPECT_NEAR(u.map(Coordinate2D<double>(c.x, c.y)).x - c.x, 0.3, 0.15) << which;
  }
  // The vertex walk moves the vertices the rest of the way.
  for (int k = 0; k < 3; ++k) patch.triangle[1][k] = patch.triangle[0][k];
  float best = FLT_MAX;
  FaceMatching::min_distance_vertex_based_iterative_search(patch, right, p, Coordinate2D<double>(1, 0), best);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(patch.triangle[1][k].x - patch.triangle[0][k].x, 0.3, 0.15) << k;
}

TEST(MatchSearch, FailingCandidatesLeaveTheAdjustedStart) {
  const vesk::RawImageBuffer photo = textured_photo(40, 40);
  ImagePatch patch;
  set_triangle(patch, 0, {5, 5}, {15, 5}, {5, 15});
  ASSERT_TRUE(fill_left_texture(photo, patch));
  PlanarResidueTransform t;
  t.center[0] = 8, t.center[1] = 8;
  // Every placement around (500, 500) lies off the photo.
  const float d = FaceMatching::min_distance_multires(patch, photo, search_parameters(), {1, 0}, {500, 500}, 3, t);
  EXPECT_EQ(d, FLT_MAX);
  EXPECT_FLOAT_EQ(t.offset[0], 492.0f);
  EXPECT_FLOAT_EQ(t.offset[1], 492.0f);
  EXPECT_EQ(t.alpha, 0.0f);
  // A walk over an empty interval evaluates nothing.
  SearchInterval<float> empty;
  float best = 3.0f;
  EXPECT_EQ(FaceMatching::min_distance_translation_only(patch, photo, search_parameters(), {1, 0}, empty, t, best),
            3.0f);
}

TEST(FaceMatchingDriver, GlobalMatchRecoversASubpixelDisparity) {
  StereoScene scene(10.3);
  FaceBase3D* face = scene.face(scene.node_at(60, 40), scene.node_at(110, 48), scene.node_at(72, 95));
  Coordinate2D<double> r[3];
  FaceMatching::MatchQuality q;
  ASSERT_TRUE(FaceMatching::match_global(*face, scene.left, scene.right, scene.left_photo, scene.right_photo, true,
                                         r[0], r[1], r[2], q));
  for (int k = 0; k < 3; ++k) {
    const Coordinate2D<double> projected = project(scene.right, face->corners[k]->position);
    EXPECT_NEAR(r[k].x - projected.x, -0.3, 0.15) << k;
    EXPECT_NEAR(r[k].y - projected.y, 0.0, 0.15) << k;
  }
  EXPECT_LT(q.distance, 2.0f);
  // The plane of the triangulated nodes is the plane z = 10 / 1.03.
  EXPECT_NEAR(-q.plane.d / q.plane.c, 10 / 1.03, 0.1);
  // Without the search the projections come back, with their distance.
  FaceMatching::MatchQuality measured;
  ASSERT_TRUE(FaceMatching::match_global(*face, scene.left, scene.right, scene.left_photo, scene.right_photo, false,
                                         r[0], r[1], r[2], measured));
  EXPECT_EQ(r[1].x, project(scene.right, face->corners[1]->position).x);
  EXPECT_GT(measured.distance, q.distance);
}

TEST(FaceMatchingDriver, FacesThatCannotBeMatchedAnswerFalse) {
  StereoScene scene(10.0);
  Coordinate2D<double> r[3] = {{1, 2}, {3, 4}, {5, 6}};
  FaceMatching::MatchQuality q;
  // A corner behind the left camera.
  LinePoint3D* behind = scene.node_at(60, 40);
  behind->position.z = -5;
  FaceBase3D* a = scene.face(behind, scene.node_at(110, 48), scene.node_at(72, 95));
  EXPECT_FALSE(FaceMatching::match_global(*a, scene.left, scene.right, scene.left_photo, scene.right_photo, true,
                                          r[0], r[1], r[2], q));
  EXPECT_EQ(r[0].x, 1.0);
  EXPECT_EQ(q.distance, FLT_MAX);
  // A black photo has no texture and so no centre.
  const vesk::RawImageBuffer flat = uniform_photo(200, 150, vesk::RGBColor8bit(0, 0, 0));
  FaceBase3D* b = scene.face(scene.node_at(60, 40), scene.node_at(110, 48), scene.node_at(72, 95));
  EXPECT_FALSE(FaceMatching::match_global(*b, scene.left, scene.right, flat, flat, true, r[0], r[1], r[2], q));
  // A neighbour holding all three nodes leaves nothing to search.
  FaceMatching matcher;
  EXPECT_FALSE(matcher.match_local(*b, *b, scene.left, scene.right, scene.left_photo, scene.right_photo,
                                   FaceMatching::Plane(), r[0], r[1], r[2], q));
}

TEST(FaceMatchingDriver, LocalMatchPredictsThroughTheNeighboursPlane) {
  StereoScene scene(10.0);
  LinePoint3D* shared0 = scene.node_at(60, 40);
  LinePoint3D* shared1 = scene.node_at(110, 48);
  FaceBase3D* neighbour = scene.face(shared0, shared1, scene.node_at(72, 95));
  FaceBase3D* face = scene.face(shared1, shared0, scene.node_at(100, 10));
  // The free node sits off the plane; the neighbour's plane z = 10 puts it back.
  face->corners[2]->position = Point(0, -1.3, 9.0);
  FaceMatching::Plane plane;
  plane.a = 0, plane.b = 0, plane.c = 1, plane.d = -10;
  FaceMatching matcher;
  Coordinate2D<double> r[3];
  FaceMatching::MatchQuality q;
  ASSERT_TRUE(matcher.match_local(*face, *neighbour, scene.left, scene.right, scene.left_photo, scene.right_photo,
                                  plane, r[0], r[1], r[2], q));
  // Every vertex lands at the true disparity of 10 pixels.
  ImagePatch patch;
  ASSERT_TRUE(FaceMatching::create_face_texture(scene.left_photo, scene.left, scene.right, *face, patch));
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(patch.triangle[0][k].x - r[k].x, 10.0, 0.2) << k;
  EXPECT_LT(q.distance, 2.0f);
}

TEST(FaceMatchingDriver, APassMovesTheNodesOntoTheTruePlane) {
  StereoScene scene(10.3);
  LinePoint3D* n[4] = {scene.node_at(60, 40), scene.node_at(120, 42), scene.node_at(65, 100),
                       scene.node_at(125, 105)};
  FaceMatching matcher;
  for (FaceBase3D* f : {scene.face(n[0], n[1], n[2]), scene.face(n[1], n[3], n[2])}) {
    FaceMatching::FaceMatchData record;
    record.face = f;
    record.left_camera = scene.left;
    record.right_camera = scene.right;
    record.left_image = &scene.left_photo;
    record.right_image = &scene.right_photo;
    record.quality.distance = -1;  // reset by the pass
    matcher.match_data.push_back(record);
  }
  ProjectedCurveOptimization optimiser;
  matcher.match(optimiser);
  ASSERT_EQ(matcher.match_data.size(), 2u);
  EXPECT_GE(matcher.match_data[0].hf_variance_left, matcher.match_data[1].hf_variance_left);
  for (const FaceMatching::FaceMatchData& record : matcher.match_data) EXPECT_LT(record.quality.distance, 3.0f);
  for (LinePoint3D* node : n) {
    EXPECT_NEAR(node->position.z, 10 / 1.03, 0.15);
    const Coordinate2D<double> image = project(scene.right, node->position);
    EXPECT_NEAR(node->image_position.x, image.x, 1e-9);
  }
  // An empty queue matches nothing.
  FaceMatching empty;
  empty.match(optimiser);
  EXPECT_TRUE(empty.match_data.empty());
}

TEST(FaceMatchInfoMap, OffersKeepTheSmallestDistanceAndThresholdsAreStrict) {
  StereoScene scene(10.0);
  LinePoint3D* node = scene.node_at(80, 60);
  const Coordinate2D<double> right_position = project(scene.right, node->position);
  FaceMatchInfoMap map;
  map.insert_vertex(scene.left, scene.right, right_position, good_quality(5), node);
  map.insert_vertex(scene.left, scene.right, Coordinate2D<double>(0, 0), good_quality(5), node);  // equal: first stays
  ASSERT_EQ(map.matches.size(), 1u);
  EXPECT_NEAR(map.matches[node].point.z, 10.0, 1e-6);
  map.insert_vertex(scene.left, scene.right, Coordinate2D<double>(right_position.x + 0.5, right_position.y),
                    good_quality(4), node);
  EXPECT_EQ(map.matches[node].quality.distance, 4.0f);
  EXPECT_GT(map.matches[node].point.z, 10.0);  // less disparity: further away

  // Exactly on a threshold is not accepted: nothing moves, image points stay.
  struct Case {
    float normalized, peak;
  } cases[] = {{1.5f, 1.0f}, {0.5f, 0.2f}};
  for (const Case& c : cases) {
    FaceMatchInfoMap m;
    FaceMatching::MatchQuality q = good_quality(1);
    q.normalized_distance = c.normalized;
    q.normalized_distance_peak = c.peak;
    LinePoint3D* a = scene.node_at(60, 40);
    m.insert_vertex(scene.left, scene.right, Coordinate2D<double>(project(scene.right, a->position).x - 2, 40), q, a);
    const Point before = a->position;
    m.update_vertices(scene.right);
    EXPECT_EQ(a->position, before);
    EXPECT_TRUE(std::isnan(a->image_position.x));
  }
}

namespace {

// A match mesh over the given positions, every vertex matched, with the
// triangles and their adjacency.
FaceMatchInfoMap::MatchMesh make_mesh(std::deque<LinePoint3D>& nodes, const std::vector<Point>& positions,
                                      const std::vector<MeshModel::TriangleIndices>& triangles) {
  FaceMatchInfoMap::MatchMesh mesh;
  for (const Point& p : positions) {
    nodes.emplace_back();
    nodes.back().position = p;
    nodes.back().normal = Point(0, 0, 1);
    FaceMatchInfoMap::VertexWrapper v;
    v.node = &nodes.back();
    v.position = p;
    v.matched = true;
    mesh.vertices.push_back(v);
  }
  mesh.triangles = triangles;
  mesh.build_vertex_neighbours();
  mesh.build_triangle_neighbours();
  for (uint32_t t = 0; t < mesh.triangles.size(); ++t)
    for (unsigned c = 0; c < 3; ++c) {
      MeshModel::EdgeInfo e(mesh.triangles[t][c], mesh.triangles[t][(c + 1) % 3]);
      auto found = mesh.edges.find(e);
      if (found == mesh.edges.end()) {
        e.triangles.push_back(t);
        mesh.edges.insert(e);
      } else {
        const_cast<MeshModel::EdgeInfo&>(*found).triangles.push_back(t);
      }
    }
  return mesh;
}

std::string matched_flags(const FaceMatchInfoMap::MatchMesh& mesh) {
  std::string s;
  for (uint32_t v = 0; v < mesh.vertices.size(); ++v) s += mesh.vertices[v].matched ? '1' : '0';
  return s;
}

}  // namespace

TEST(FaceMatchInfoMap, ASingleFaceLosesItsFlagsAtTheFirstPass) {
  std::deque<LinePoint3D> nodes;
  auto mesh = make_mesh(nodes, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  const FaceMatching::Plane none;
  EXPECT_TRUE(FaceMatchInfoMap::detect_bad_matches(mesh, none, false));
  EXPECT_EQ(matched_flags(mesh), "000");
  EXPECT_FALSE(FaceMatchInfoMap::detect_bad_matches(mesh, none, false));
  EXPECT_EQ(FaceMatchInfoMap::get_cos_edge_angle(mesh, *mesh.edges.begin()), 1.0);
}

TEST(FaceMatchInfoMap, BendingBetweenTwoTriangles) {
  const double pi = std::acos(-1.0);
  struct Case {
    double degrees;  // angle between the two normals
    const char* flags;
  } cases[] = {{80, "0000"}, {60, "1100"}, {120, "1100"}, {0, "1100"}};
  for (const Case& c : cases) {
    // Shared edge along x from (0,0,0) to (1,0,0); the second wing rotated about it.
    const double a = c.degrees * pi / 180;
    std::deque<LinePoint3D> nodes;
    auto mesh = make_mesh(nodes, {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -std::cos(a), -std::sin(a)}},
                          {{0, 1, 2}, {1, 0, 3}});
    FaceMatchInfoMap::detect_bad_matches(mesh, FaceMatching::Plane(), false);
    EXPECT_EQ(matched_flags(mesh), c.flags) << c.degrees;
    const MeshModel::EdgeInfo& shared = *mesh.edges.find(MeshModel::EdgeInfo(0, 1));
    EXPECT_NEAR(FaceMatchInfoMap::get_cos_edge_angle(mesh, shared), std::fabs(std::cos(a)), 1e-12);
  }
  // An edge shared by three triangles is never bent: only the wings go.
  std::deque<LinePoint3D> nodes;
  auto mesh = make_mesh(nodes, {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, 0, 1}, {0.5, -1, 0}},
                        {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
  FaceMatchInfoMap::detect_bad_matches(mesh, FaceMatching::Plane(), false);
  EXPECT_EQ(matched_flags(mesh), "11000");
}

TEST(FaceMatchInfoMap, FarFromThePlaneLosesTheFlagExactlyFiveTimesKeepsIt) {
  // A nearly flat fan of four triangles (no bent pair of edges) whose
  // centre lies 0.5 above the plane z = 0; `extra` isolated vertices on the
  // plane lower the mean distance. With none the centre is exactly 5 times
  // the mean and keeps its flag; with five it is 10 times and loses it.
  FaceMatching::Plane plane;
  plane.a = 0, plane.b = 0, plane.c = 1, plane.d = 0;
  for (int extra : {0, 5}) {
    std::deque<LinePoint3D> nodes;
    std::vector<Point> p = {{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0}, {0, 0, 0.5}};
    for (int i = 0; i < extra; ++i) p.push_back(Point(10 + i, 0, 0));
    auto mesh = make_mesh(nodes, p, {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}});
    EXPECT_EQ(FaceMatchInfoMap::detect_bad_matches(mesh, plane, true), extra > 0);
    EXPECT_EQ(mesh.vertices[4].matched, extra == 0);
    EXPECT_TRUE(mesh.vertices[0].matched);
  }
}

TEST(FaceMatchInfoMap, UnmatchedNodesAreCarriedOntoTheirNeighboursPlanes) {
  // A 3 x 3 grid of nodes at z = 0 whose centre node is unmatched and
  // lifted; the propagation puts it back into the plane. A node without a
  // normal never moves.
  for (bool has_normal : {true, false}) {
    std::deque<LinePoint3D> nodes;
    std::vector<Point> p;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) p.push_back(Point(c, r, 0));
    p[4].z = 2;
    std::vector<MeshModel::TriangleIndices> t;
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 2; ++c) {
        const uint32_t a = r * 3 + c;
        t.push_back(MeshModel::TriangleIndices(a, a + 1, a + 4));
        t.push_back(MeshModel::TriangleIndices(a, a + 4, a + 3));
      }
    auto mesh = make_mesh(nodes, p, t);
    for (uint32_t v = 0; v < 9; ++v) {
      mesh.vertices[v].quality.plane.a = 0, mesh.vertices[v].quality.plane.b = 0;
      mesh.vertices[v].quality.plane.c = 1, mesh.vertices[v].quality.plane.d = 0;
      mesh.vertices[v].quality.distance = float(v);
    }
    mesh.vertices[4].matched = false;
    mesh.vertices[4].quality = FaceMatching::MatchQuality();
    if (!has_normal) nodes[4].normal = missing_point();
    FaceMatchInfoMap::smooth_mesh_map_to_planes(mesh);
    if (has_normal) {
      EXPECT_NEAR(mesh.vertices[4].position.z, 0.0, 1e-9);
      EXPECT_NEAR(nodes[4].position.z, 0.0, 1e-9);
      EXPECT_EQ(mesh.vertices[4].quality.distance, 0.0f);  // the smallest of its neighbours
      EXPECT_FALSE(mesh.vertices[4].matched);             // filled vertices are released at the end
    } else {
      EXPECT_EQ(nodes[4].position.z, 2.0);
    }
    EXPECT_TRUE(mesh.vertices[0].matched);
  }
}

TEST(FaceMatchInfoMap, MoreThan150NodesRunClean) {
  // A strip of 80 x 2 nodes (160), every match accepted: the faces naming a
  // node past the table take no part, and the pass completes.
  StereoScene scene(10.0);
  FaceMatchInfoMap map;
  std::vector<LinePoint3D*> top, bottom;
  for (int i = 0; i < 80; ++i) {
    top.push_back(scene.node_at(20 + i * 2, 40));
    bottom.push_back(scene.node_at(21 + i * 2, 60));
  }
  for (int i = 0; i + 1 < 80; ++i) {
    for (auto f : {std::array<LinePoint3D*, 3>{top[i], bottom[i], top[i + 1]},
                   std::array<LinePoint3D*, 3>{top[i + 1], bottom[i], bottom[i + 1]}}) {
      PointerFace3D face;
      for (int k = 0; k < 3; ++k) face.corners[k] = f[k];
      map.faces.push_back(face);
      for (int k = 0; k < 3; ++k)
        map.insert_vertex(scene.left, scene.right, project(scene.right, f[k]->position), good_quality(1), f[k]);
    }
  }
  ASSERT_EQ(map.matches.size(), 160u);
  map.update_vertices(scene.right);
  ASSERT_EQ(map.face_triangles.size(), map.faces.size());
  int without = 0;
  for (int32_t t : map.face_triangles) without += t < 0;
  EXPECT_GT(without, 0);
  for (const auto& entry : map.matches) {
    EXPECT_TRUE(std::isfinite(entry.first->position.z));
    EXPECT_NEAR(entry.first->position.z, 10.0, 1e-6);
  }
}

TEST(FaceMatchingDriver, APassResetsQualitiesAndKeepsTheOrderOfEqualRecords) {
  // Black photos: every face has strength 0 and no match; a record's stale
  // quality must not reach the map, and equal records keep their order.
  StereoScene scene(10.0);
  const vesk::RawImageBuffer black = uniform_photo(200, 150, vesk::RGBColor8bit(0, 0, 0));
  FaceMatching matcher;
  std::vector<FaceBase3D*> order;
  for (int i = 0; i < 5; ++i) {
    FaceBase3D* f = scene.face(scene.node_at(60 + 5 * i, 40), scene.node_at(110, 48 + i), scene.node_at(72, 95));
    order.push_back(f);
    FaceMatching::FaceMatchData record;
    record.face = f;
    record.left_camera = scene.left;
    record.right_camera = scene.right;
    record.left_image = &black;
    record.right_image = &black;
    record.quality = good_quality(0.5f);  // would be accepted if it survived
    record.right_vertices[0] = record.right_vertices[1] = record.right_vertices[2] = Coordinate2D<double>(50, 50);
    matcher.match_data.push_back(record);
  }
  std::vector<Point> before;
  for (const LinePoint3D& n : scene.nodes) before.push_back(n.position);
  ProjectedCurveOptimization optimiser;
  matcher.match(optimiser);
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(matcher.match_data[i].face, order[i]);
    EXPECT_EQ(matcher.match_data[i].hf_variance_left, 0.0);
    EXPECT_EQ(matcher.match_data[i].quality.distance, FLT_MAX);
  }
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(scene.nodes[i].position, before[i]);
}
