// Plain value records the camera database and the camera repositories pass
// between them: a camera body, a user's statement about one image, and the
// key under which the internal camera repository files a calibrated body.
#pragma once

#include <cstdint>
#include <string>

#include "vesk/member.h"

// The body of one camera make and model.
struct CameraInfo {
  vesk::Member<std::string> make;   // as read from the image or the table
  vesk::Member<std::string> model;
  uint16_t max_width = 0;           // pixels of the camera's largest image
  uint16_t max_height = 0;
  double sensor_width = 0.0;        // millimetres
  double sensor_height = 0.0;
};

// A user's make, model and focal length for one image. Empty names and a
// focal length of 0 or less leave the image's own values in place.
struct UserImageInfo {
  std::string make;
  std::string model;
  double focal_length = 0.0;  // millimetres
};

// Trimmed of blanks, tabs, line feeds and carriage returns, then lower-cased
// byte by byte in the C locale (inner blanks stay).
std::string normalise_make_model(const std::string& text);

// The C library's tolower.
int do_tolower(int c);

// Key of the internal camera repository. Keys order by make, then model
// (normalised, byte-wise); the focal length takes no part in the order, so
// the calibrations of one body lie side by side.
struct InternalCameraKey {
  InternalCameraKey(float focal_length, const std::string& make, const std::string& model);

  float focal_length;
  std::string make;   // normalised
  std::string model;  // normalised

  bool operator<(const InternalCameraKey& other) const;
};

// Exact comparison of two make-model pairs after normalisation. The tolerant
// word match is MakeModel::are_same_make_model.
bool are_same_make_model(const std::string& make1, const std::string& model1,
                         const std::string& make2, const std::string& model2);
