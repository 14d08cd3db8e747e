// Small fixtures shared by the repository tests: image files of a chosen
// size and calibrated cameras of the Canon PowerShot A70.
#pragma once

#include <string>

#include "camera_database/image_camera.h"
#include "vesk/image.h"
#include "vesk/image_file.h"

// A grey PNG of the given size at `path`; false when it could not be made.
inline bool write_png(const std::string& path, unsigned short width, unsigned short height) {
  vesk::AlignedMultiPlaneRGBImage image;
  image.create(vesk::Size<unsigned short>(width, height));
  for (int p = 0; p < 3; ++p)
    for (unsigned short y = 0; y < height; ++y)
      for (unsigned short x = 0; x < width; ++x) image.planes[p][y][x] = 128;
  return vesk::save_image(path, image);
}

// A calibrated A70 camera for the image at `name`, 2048 x 1536 at 5.4 mm.
inline ImageCamera a70_camera(const std::string& name, double k1 = 1e-8) {
  ImageCamera c;
  c.name = name;
  c.image_focal_length = 5.4f;
  c.image_width = 2048;
  c.image_height = 1536;
  c.camera_info.make = std::string("Canon");
  c.camera_info.model = std::string("Canon PowerShot A70");
  c.camera_info.max_width = 2048;
  c.camera_info.max_height = 1536;
  c.camera_info.sensor_width = 5.27;
  c.camera_info.sensor_height = 3.96;
  c.f = 2100.25;
  c.px = 1020.5;
  c.py = 770.25;
  c.k1 = k1;
  c.k2 = 1e-15;
  c.calibrated = true;
  c.emx = 0.1;
  c.tz = 5.0;
  c.refresh_rotation();
  return c;
}
