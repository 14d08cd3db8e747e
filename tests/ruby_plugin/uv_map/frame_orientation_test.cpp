// Frame orientation by texture side and viewing camera.
#include <cmath>
#include <string>

#include "uv_map/korvu_uv_map.h"
#include "uv_map_test_support.h"

namespace {

using namespace uv_map_test;

FacePlaneList fronts(int along, int against) {
  FacePlaneList planes;
  for (int i = 0; i < along; ++i) planes.push_back({Vector3(), Vector3(0, 0, 1), Vector3(0, 0, 1)});
  for (int i = 0; i < against; ++i) planes.push_back({Vector3(), Vector3(0, 0, 1), Vector3(0, 0, -1)});
  return planes;
}

TEST(FrameOrientation, SideMirrorsTheFrame) {
  struct Case {
    uint32_t side;
    int along, against;
    bool camera;
    Vector3 camera_z;
    bool mirrored;
    const char* message;
  };
  const Case cases[] = {
      {1, 0, 3, false, {}, false, ""},
      {0, 1, 2, false, {}, true, "Flipping x axis front\n"},
      {0, 2, 2, false, {}, false, ""},
      {2, 2, 1, false, {}, true, "Flipping x axis back\n"},
      {2, 1, 1, false, {}, true, "Flipping x axis back\n"},
      {2, 1, 2, false, {}, false, ""},
      {3, 1, 2, false, {}, true, "Flipping x axis front\n"},  // no camera: as front
      {3, 0, 0, true, {0, 0, -1}, true, "Flipping x axis back\n"},  // empty list: as back
      // Fronts facing a camera that looks down -z: as front.
      {3, 1, 2, true, {0, 0, 1}, true, "Flipping x axis front\n"},
      {3, 2, 1, true, {0, 0, -1}, false, ""},
      // Most fronts facing away from the camera: as back.
      {3, 2, 1, true, {0, 0, 1}, true, "Flipping x axis back\n"},
      {7, 0, 3, false, {}, false, ""},  // unknown sides mean no preference
  };
  for (const Case& c : cases) {
    KorvuUVMap map;
    set_unit_frame(map);
    map.texture_side = c.side;
    map.has_viewing_camera = c.camera;
    map.camera_z_axis = c.camera_z;
    map.camera_y_axis = Vector3(0, 1, 0);  // up along y: the camera step turns nothing
    const FacePlaneList planes = fronts(c.along, c.against);
    std::string out = output_of([&] { map.orient_plane_frame(planes, 1.0); });
    if (c.camera) out = out.substr(0, out.find(" angle= "));
    EXPECT_EQ(out, c.message) << "side " << c.side << " along " << c.along << " against " << c.against;
    expect_near(map.x_axis, Vector3(c.mirrored ? -1 : 1, 0, 0), 0.0);
    expect_near(map.y_axis, Vector3(0, 1, 0), 0.0);
  }
}

TEST(FrameOrientation, CameraTurnsVUp) {
  struct Case {
    Vector3 up;
    double aspect_xy;
    Vector3 x, y;
    const char* angle;
  };
  const Case cases[] = {
      {{1, 0, 0}, 1.0, {0, -1, 0}, {1, 0, 0}, "90"},  // quarter turn
      {{1, 0, 0}, 2.0, {1, 0, 0}, {0, 1, 0}, "90"},   // too long to turn; dpy 0
      {{-1, 0, 0}, 1.0, {0, 1, 0}, {-1, 0, 0}, "270"},
      {{0, -1, 0}, 1.0, {-1, 0, 0}, {0, -1, 0}, "180"},  // half turn
      {{1, -1, 0}, 1.0, {-1, 0, 0}, {0, -1, 0}, "135"},  // 135 is no quarter turn
      {{1, 1, 0}, 1.0, {1, 0, 0}, {0, 1, 0}, "45"},
      {{0, 0, 1}, 1.0, {1, 0, 0}, {0, 1, 0}, "0"},  // up along z: nothing turns
  };
  for (const Case& c : cases) {
    KorvuUVMap map;
    set_unit_frame(map);
    map.has_viewing_camera = true;
    map.camera_y_axis = c.up;
    const std::string out = output_of([&] { map.orient_plane_frame({}, c.aspect_xy); });
    EXPECT_EQ(out.substr(0, out.find('\n')), std::string(" angle= ") + c.angle);
    EXPECT_NE(out.find(" can_rotate_90= " + std::string(c.aspect_xy < 1.4 ? "1" : "0")), std::string::npos);
    expect_near(map.x_axis, c.x, 1e-15);
    expect_near(map.y_axis, c.y, 1e-15);
  }
}

TEST(FrameOrientation, NoCameraNoTurnAndNoOutput) {
  KorvuUVMap map;
  set_unit_frame(map);
  map.camera_y_axis = Vector3(0, -1, 0);  // stored but switched off
  EXPECT_EQ(output_of([&] { map.orient_plane_frame(fronts(1, 2), 1.0); }), "");
  expect_near(map.x_axis, Vector3(1, 0, 0), 0.0);
  expect_near(map.y_axis, Vector3(0, 1, 0), 0.0);
}

}  // namespace
