// The camera of one photograph: the full camera model, the photograph's
// path, the body that took it, the focal length stated for it and its size.
// The camera-model part comes first, so an ImageCamera is passed wherever a
// BACameraModel is expected.
#pragma once

#include <cstdint>
#include <string>

#include "camera/camera_model.h"
#include "camera_database/camera_records.h"

struct ImageCamera : public BACameraModel {
  std::string name;              // path of the photograph
  CameraInfo camera_info;        // body of the camera that took it
  float image_focal_length = 0;  // millimetres stated for the image; 0 when none
  uint32_t image_width = 0;      // pixels
  uint32_t image_height = 0;

  BACameraModel& model() { return *this; }
  const BACameraModel& model() const { return *this; }
};
