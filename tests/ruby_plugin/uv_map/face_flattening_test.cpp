// Face flattening: unfolding faces from known edges and the affine
// transform of the unfolded group.
#include <cmath>
#include <string>

#include "uv_map/korvu_uv_map.h"
#include "uv_map_test_support.h"

namespace {

using namespace uv_map_test;
using Corner = KorvuUVMap::DrawTextureCoord;
using Face = KorvuUVMap::Face;

// Gives a corner whose texture coordinate is already fixed. Two such neighbours, apart both in
// space and in texture, form the reference edge from which map_face_flatten places the other
// corners.
Corner known(const Vector3& p, const Vector2& uv) {
  Corner c;
  c.position = p;
  c.texture_coord = uv;
  c.has_texture_coord = true;
  return c;
}

// The flag has_texture_coord is left unset, which marks the corner as one that flattening has to
// fill in.
Corner unknown(const Vector3& p) {
  Corner c;
  c.position = p;
  return c;
}

// One loop of four corners, with the edge along x mapped to itself. Corner order matters, because
// the reference edge is sought between neighbours in the loop.
Face unit_square() {
  return {{known({0, 0, 0}, {0, 0}), known({1, 0, 0}, {1, 0}), unknown({1, 1, 0}), unknown({0, 1, 0})}};
}

TEST(FaceFlattening, UnfoldsTheSquareFromItsFirstEdge) {
  KorvuUVMap map;
  map.begin_map_face_flatten();
  Face face = unit_square();
  bool mapped = false;
  // The first face of a pass prints its mirror decision, so the call runs inside output_of and the
  // text is checked below.
  const std::string out = output_of([&] { mapped = map.map_face_flatten(face, Vector3(0, 0, 1), Vector3(0, 0, 1)); });
  ASSERT_TRUE(mapped);
  // Both corners lie one unit to the +y side of the edge and come out one unit to the -v side: (1,
  // 1, 0) goes to (1, -1) and (0, 1, 0) to (0, -1). The unfolding is therefore mirrored, which is
  // what is_first_map_reverse() reports.
  expect_near(face[0][2].texture_coord, Vector2(1, -1), 1e-15);
  expect_near(face[0][3].texture_coord, Vector2(0, -1), 1e-15);
  EXPECT_TRUE(face[0][2].has_texture_coord && face[0][3].has_texture_coord);
  EXPECT_TRUE(map.is_first_map_reverse());
  EXPECT_FALSE(map.is_first_map);
  EXPECT_EQ(out, " is_first_map_reverse()= 1\n");
  EXPECT_EQ(map.mff_z_axis_same_count, 1u);
  EXPECT_EQ(map.mff_camera_z_axis_same_count, 1u);  // no camera: a zero axis counts as same

  // Later faces of the pass neither print nor decide the mirror.
  Face second = unit_square();
  // The last argument now points against the face normal, so this face raises the reverse counter
  // instead of the same counter. The camera counter still goes up on the same side, because there
  // is no camera.
  EXPECT_EQ(output_of([&] { EXPECT_TRUE(map.map_face_flatten(second, Vector3(0, 0, 1), Vector3(0, 0, -1))); }), "");
  EXPECT_TRUE(map.is_first_map_reverse());
  EXPECT_EQ(map.mff_z_axis_reverse_count, 1u);
  EXPECT_EQ(map.mff_camera_z_axis_same_count, 2u);

  // Starting a new pass has to clear the counters and the mirror decision; otherwise the next
  // group would inherit the orientation of this one.
  map.begin_map_face_flatten();
  EXPECT_TRUE(map.is_first_map);
  EXPECT_FALSE(map.is_first_map_reverse());
  EXPECT_EQ(map.mff_z_axis_same_count + map.mff_z_axis_reverse_count, 0u);
  EXPECT_EQ(output_of([&] { map.end_map_face_flatten(); }),
            " mff_z_axis_same_count()= 0\n mff_z_axis_reverse_count()= 0\n"
            " mff_camera_z_axis_same_count()= 0\n mff_camera_z_axis_reverse_count()= 0\n");
}

TEST(FaceFlattening, UnfoldingKeepsLengthsAndFollowsTheNormalsSide) {
  // The edge is known turned and scaled in texture space; one model unit
  // stays one texture unit, and the face's normal picks the side the
  // unknown corners unfold to.
  struct Case {
    Vector3 normal;
    Vector2 third, fourth;
  };
  // The texture edge runs from (1, 1) towards +v. Corner (1, 1, 5) lies one unit along the edge
  // and one unit off it, so it lands at (1, 2) plus or minus one in u: (2, 2) for the +z normal
  // and (0, 2) for the -z normal. The edge's texture length of 2 gives only a direction, not a
  // scale.
  const Case cases[] = {{{0, 0, 1}, {2, 2}, {2, 1}}, {{0, 0, -1}, {0, 2}, {0, 1}}};
  for (const Case& c : cases) {
    KorvuUVMap map;
    Face face = {{known({0, 0, 5}, {1, 1}), known({1, 0, 5}, {1, 3}), unknown({1, 1, 5}), unknown({0, 1, 5})}};
    // The map is new in each round, so its first face prints the mirror line; capturing it keeps
    // the test log quiet.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(map.map_face_flatten(face, c.normal, Vector3(0, 0, 1)));
    testing::internal::GetCapturedStdout();
    expect_near(face[0][2].texture_coord, c.third, 1e-15);
    expect_near(face[0][3].texture_coord, c.fourth, 1e-15);
  }
}

TEST(FaceFlattening, FindsTheEdgeAcrossTheLoopEndAndInLaterLoops) {
  KorvuUVMap map;
  // With the first-face state switched off, the call neither prints nor decides the mirror, so no
  // capture is needed.
  map.is_first_map = false;
  // Loop 0 knows only one corner; loop 1 knows its last and first corners.
  Face face = {{known({5, 5, 0}, {0.5, 0.5}), unknown({6, 5, 0}), unknown({6, 6, 0})},
               {known({0, 0, 0}, {0, 0}), unknown({1, 1, 0}), known({0, 1, 0}, {0, 1})}};
  ASSERT_TRUE(map.map_face_flatten(face, Vector3(0, 0, 1), Vector3(0, 0, 1)));
  // A = (0, 1, 0) at (0, 1), B = (0, 0, 0) at (0, 0); the farthest unknown
  // corner (6, 5, 0) sets the side: the map mirrors x.
  expect_near(face[1][1].texture_coord, Vector2(-1, 1), 1e-15);
  // The corners of loop 0 are placed from the edge found in loop 1, since one reference edge
  // serves the whole face. Its own known corner at (0.5, 0.5) does not fit that unfolding and has
  // no influence here: (6, 5, 0) goes to (-6, 5).
  expect_near(face[0][1].texture_coord, Vector2(-6, 5), 1e-15);
  expect_near(face[0][2].texture_coord, Vector2(-6, 6), 1e-15);
}

TEST(FaceFlattening, FailsWithoutAReferenceEdgeOrASecondDirection) {
  struct Case {
    const char* what;
    Face face;
  };
  const Case cases[] = {
      {"known corners coincide in texture", {{known({0, 0, 0}, {0.5, 0.5}), known({1, 0, 0}, {0.5, 0.5}), unknown({1, 1, 0})}}},
      {"known corners coincide in space", {{known({0, 0, 0}, {0, 0}), known({0, 0, 0}, {1, 0}), unknown({1, 1, 0})}}},
      {"one known corner", {{known({0, 0, 0}, {0, 0}), unknown({1, 0, 0}), unknown({1, 1, 0})}}},
      {"unknown corners on the edge's line", {{known({0, 0, 0}, {0, 0}), known({1, 0, 0}, {1, 0}), unknown({3, 0, 0})}}},
      {"all known and the line through the origin", {{known({0, 0, 0}, {0, 0}), known({1, 0, 0}, {1, 0})}}},
      {"no loop", {}},
      {"NaN position", {{known({0, 0, 0}, {0, 0}), known({1, 0, 0}, {1, 0}), unknown({1, NAN, 0})}}},
  };
  for (const Case& c : cases) {
    KorvuUVMap map;
    // Flattening writes coordinates into the face it is given, so each case works on a copy of the
    // constant table entry.
    Face face = c.face;
    EXPECT_FALSE(map.map_face_flatten(face, Vector3(0, 0, 1), Vector3(0, 0, 1))) << c.what;
    // A refused face must leave the pass untouched: nothing is counted, and the next face that
    // succeeds is still the first one, which decides the mirror.
    EXPECT_EQ(map.mff_z_axis_same_count + map.mff_z_axis_reverse_count, 0u) << c.what;
    EXPECT_TRUE(map.is_first_map) << c.what;
  }
}

// A rectangle of 2 by 1 at height z = 1, shared by the transform tests. Its longer side along x
// makes x the principal axis, and the constant z must not affect the result.
const PointList kFlat = points_of({{0, 0, 1}, {2, 0, 1}, {2, 1, 1}, {0, 1, 1}});

TEST(FlattenTransform, FitsTheUnfoldedGroupIntoTheTexture) {
  KorvuUVMap map;
  ASSERT_TRUE(map.build_flatten_transform(kFlat, kFlat, {}, 256, 256));
  EXPECT_EQ(map.map_kind, KorvuUVMap::kAffine);
  // The margin is 0.05 on each side, so the longer extent grows from 2 to 2.1 and both axes are
  // divided by 2.1. The far corner (2, 1) then gives u = 2.05 / 2.1, about 0.976, and v = 1.05 /
  // 2.1 = 0.5, which leaves the upper half of the texture unused.
  const double margin = 0.05 / 2.1;  // 5 % of the shorter extent over the widened longer one
  expect_near(map.get_uv_coord(Vector3(0, 0, 1)), Vector2(margin, margin), 1e-12);
  expect_near(map.get_uv_coord(Vector3(2, 1, 1)), Vector2(1 - margin, 0.5), 1e-12);
  EXPECT_NEAR(margin, 0.024, 1e-3);
}

TEST(FlattenTransform, MirroredPassFitsTheUnmirroredPoints) {
  PointList mirrored;
  for (const Vector3& p : kFlat) mirrored.push_back(Vector3(-p.x, p.y, p.z));
  KorvuUVMap reversed, plain;
  // Setting the flag by hand stands for a pass whose first face came out mirrored. The transform
  // then has to include the negation of x, so callers pass unmirrored points both to the fit and
  // to get_uv_coord.
  reversed.first_map_reverse = true;
  ASSERT_TRUE(reversed.build_flatten_transform(kFlat, kFlat, {}, 128, 64));
  ASSERT_TRUE(plain.build_flatten_transform(mirrored, mirrored, {}, 128, 64));
  for (const Vector3& p : kFlat) expect_near(reversed.get_uv_coord(p), plain.get_uv_coord(Vector3(-p.x, p.y, p.z)), 1e-12);
}

TEST(FlattenTransform, DominantEdgesAlignU) {
  // A long thin group whose edges run at 30 degrees: u follows the edges,
  // not the principal axis.
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  KorvuUVMap::EdgeList edges;
  // Four of the five edges share one direction, which is 80 % of them and well above the 30 %
  // limit. The fifth, at about 6 degrees, is there as noise that must not pull the axis away.
  for (int i = 0; i < 4; ++i) edges.push_back({Vector3(i, 0, 0), Vector3(i + c, s, 0)});
  edges.push_back({Vector3(0, 0, 0), Vector3(1, 0.1, 0)});
  KorvuUVMap map;
  std::string out = output_of([&] { ASSERT_TRUE(map.build_flatten_transform(kFlat, kFlat, edges, 64, 64)); });
  EXPECT_EQ(out.rfind("MANHATTAN DETECTED  xa= 1 0 new_xa= ", 0), 0u) << out;
  // u grows along (c, s) and not across it.
  const Vector2 o = map.get_uv_coord(Vector3(0, 0, 0));
  const Vector2 along = map.get_uv_coord(Vector3(c, s, 0));
  const Vector2 across = map.get_uv_coord(Vector3(-s, c, 0));
  EXPECT_GT(along.x - o.x, 0.0);
  EXPECT_NEAR(along.y - o.y, 0.0, 1e-12);
  EXPECT_NEAR(across.x - o.x, 0.0, 1e-12);

  // Edges spread evenly: no bin above 30 %, no alignment.
  edges.clear();
  // Steps of 0.15 radians are about 8.6 degrees, so the ten edges fall into ten different
  // one-degree bins with 10 % each.
  for (int i = 0; i < 10; ++i) edges.push_back({Vector3(), Vector3(std::cos(i * 0.15), std::sin(i * 0.15), 0)});
  KorvuUVMap spread;
  out = output_of([&] { ASSERT_TRUE(spread.build_flatten_transform(kFlat, kFlat, edges, 64, 64)); });
  EXPECT_EQ(out, "");
}

TEST(FlattenTransform, SideFlipsByTheCounters) {
  struct Case {
    uint32_t side;
    uint32_t same, reverse;
    const char* message;
  };
  // Side 0 flips only when the reverse count is larger, so a tie of 2 and 2 stays. Side 2 flips
  // when the same count is at least as large, so the same tie flips. Side 3 without a camera acts
  // like side 0, while sides 1 and 9 ignore the counters.
  const Case cases[] = {
      {1, 0, 5, ""}, {0, 1, 2, "Flipping x axis front\n"}, {0, 2, 2, ""},
      {2, 2, 2, "Flipping x axis back\n"}, {2, 1, 2, ""}, {3, 1, 2, "Flipping x axis front\n"}, {9, 0, 5, ""},
  };
  KorvuUVMap reference;
  ASSERT_TRUE(reference.build_flatten_transform(kFlat, kFlat, {}, 64, 64));
  for (const Case& c : cases) {
    KorvuUVMap map;
    map.texture_side = c.side;
    map.mff_z_axis_same_count = c.same;
    map.mff_z_axis_reverse_count = c.reverse;
    const std::string out = output_of([&] { ASSERT_TRUE(map.build_flatten_transform(kFlat, kFlat, {}, 64, 64)); });
    EXPECT_EQ(out, c.message) << "side " << c.side;
    const bool flipped = *c.message != '\0';
    // Element 0 is the factor of x in u. A flip must change its sign and nothing else about it,
    // hence the exact comparison with an unflipped reference.
    EXPECT_EQ(map.flatten_transform[0], flipped ? -reference.flatten_transform[0] : reference.flatten_transform[0]);
  }
}

TEST(FlattenTransform, CameraTurnsVUp) {
  // Nearly square, so a quarter turn is allowed; the camera's up is the
  // model's x.
  const PointList flat = points_of({{0, 0, 0}, {1.2, 0, 0}, {1.2, 1, 0}, {0, 1, 0}});
  KorvuUVMap map;
  map.has_viewing_camera = true;
  map.camera_y_axis = Vector3(1, 0, 0);
  const std::string out = output_of([&] { ASSERT_TRUE(map.build_flatten_transform(flat, flat, {}, 64, 64)); });
  EXPECT_EQ(out, " aspect_xy= 1.2\n can_rotate_90= 1\n");
  // After the quarter turn v grows along the model's x, the camera's up, and the next check shows
  // that moving along y no longer changes v.
  EXPECT_GT(map.get_uv_coord(Vector3(1.2, 0.5, 0)).y, map.get_uv_coord(Vector3(0, 0.5, 0)).y);
  EXPECT_NEAR(map.get_uv_coord(Vector3(0.6, 1, 0)).y, map.get_uv_coord(Vector3(0.6, 0, 0)).y, 1e-12);

  KorvuUVMap without;
  EXPECT_EQ(output_of([&] { ASSERT_TRUE(without.build_flatten_transform(flat, flat, {}, 64, 64)); }), "");
}

TEST(FlattenTransform, RefusesWhatGivesNoTransform) {
  struct Case {
    const char* what;
    PointList flat;
    uint32_t width, height;
    int32_t kind_after;
  };
  const Case cases[] = {
      {"two points", points_of({{0, 0, 0}, {1, 0, 0}}), 64, 64, KorvuUVMap::kNoMap},
      {"zero width", kFlat, 0, 64, KorvuUVMap::kNoMap},
      {"zero height", kFlat, 64, 0, KorvuUVMap::kNoMap},
      {"NaN point", points_of({{0, 0, 0}, {1, 0, 0}, {NAN, 1, 0}}), 64, 64, KorvuUVMap::kNoMap},
      {"coincident points", points_of({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}), 64, 64, KorvuUVMap::kAffine},
  };
  for (const Case& c : cases) {
    KorvuUVMap map;
    EXPECT_FALSE(map.build_flatten_transform(c.flat, c.flat, {}, c.width, c.height)) << c.what;
    EXPECT_EQ(map.map_kind, c.kind_after) << c.what;
  }
}

}  // namespace
