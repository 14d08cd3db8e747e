// Frame orientation: mirror the map for the chosen texture side, then turn
// it so that v points up in the viewing camera.
#include <cmath>
#include <iostream>

#include "uv_map/korvu_uv_map.h"

void KorvuUVMap::orient_plane_frame(const FacePlaneList& face_planes, double aspect_xy) {
  if (texture_side != kAnySide) {
    uint32_t along = 0, against = 0;
    uint32_t camera_along = 0, camera_against = 0;
    for (const FacePlane& face : face_planes) {
      const double p = z_axis * face.front_normal;
      if (p > 0) ++along;
      if (p < 0) ++against;
      const double c = camera_z_axis * face.front_normal;
      if (c > 0) ++camera_along;
      if (c < 0) ++camera_against;
    }
    uint32_t side = texture_side;
    // Fronts facing the camera point against its viewing direction.
    if (side == kCameraSide && has_viewing_camera) side = camera_along < camera_against ? kFront : kBack;
    // Negating x alone mirrors the frame, so the texture reads unmirrored
    // from the chosen side.
    if ((side == kFront || side == kCameraSide) && along < against) {
      x_axis = -1.0 * x_axis;
      std::cout << "Flipping x axis front" << std::endl;
    } else if (side == kBack && along >= against) {
      x_axis = -1.0 * x_axis;
      std::cout << "Flipping x axis back" << std::endl;
    }
  }
  if (!has_viewing_camera) return;
  const Vector3 up = camera_y_axis;
  double angle = std::atan2(x_axis * up, y_axis * up) * 180.0 / M_PI;
  if (angle < 0) angle += 360.0;
  const double dpy = y_axis * up;
  // A long group keeps its long side along u.
  const bool can_rotate_90 = aspect_xy < 1.4;
  std::cout << " angle= " << angle << std::endl;
  std::cout << " aspect_xy= " << aspect_xy << std::endl;
  std::cout << " can_rotate_90= " << (can_rotate_90 ? 1 : 0) << std::endl;
  std::cout << " dpy= " << dpy << std::endl;
  const Vector3 old_x = x_axis, old_y = y_axis;
  if (can_rotate_90 && angle > 45 && angle < 135) {
    x_axis = -1.0 * old_y;
    y_axis = old_x;
  } else if (can_rotate_90 && angle > 225 && angle < 315) {
    x_axis = old_y;
    y_axis = -1.0 * old_x;
  } else if (dpy < 0) {
    x_axis = -1.0 * old_x;
    y_axis = -1.0 * old_y;
  }
}
