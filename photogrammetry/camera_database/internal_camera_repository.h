// The user's own camera database: calibrated camera bodies filed by make,
// model and focal length, kept in one caption-value text file. Camera
// set-up asks it before the built-in table, so a body calibrated once is
// reused for later photographs at the same focal length.
#pragma once

#include <map>
#include <string>

#include "camera/camera_model.h"
#include "camera_database/camera_records.h"
#include "camera_database/image_camera.h"
#include "vesk/image.h"

class InternalCameraRepository {
 public:
  using Container = std::multimap<InternalCameraKey, ImageCamera>;

  // Of the entries with the key's make and model, the one whose focal
  // length is nearest the key's (the first of equally near ones); end()
  // when there is none. This form also answers end() for a key without
  // make and model and for an entry found without them.
  Container::iterator find_as_camera_db_internal(const InternalCameraKey& key);
  Container::const_iterator find_as_camera_db_internal(const InternalCameraKey& key) const;

  // Adds a copy of the camera, marked uncalibrated, under the key; false
  // (nothing added) when the key's body already has that focal length.
  bool insert_internal(const InternalCameraKey& key, const ImageCamera& camera);
  // insert_internal under the camera's focal length, make and model.
  bool insert(const ImageCamera& camera);
  // Files an uncalibrated body under focal length 15; when the body is
  // already filed its record is replaced and the result is false.
  bool insert_as_camera_db(const CameraInfo& body);
  // Removes every entry of the body's make and model.
  void delete_camera(const CameraInfo& body);

  // Sets up `camera` and `body` for an image from the stored entry nearest
  // its focal length: the stored model (pose cleared) when the focal length
  // is the same, otherwise a plain pinhole from the stored sensor size.
  // False, with both untouched, when the make and model are not stored.
  bool find_as_camera_db(const vesk::VKImageInfo& image, BACameraModel& camera, CameraInfo& body) const;

  // Writes the database file (through a temporary file renamed into
  // place); false when it could not be written.
  bool save(const std::string& path) const;
  // Replaces the content with the file's; false for a missing file, a
  // version other than 1 or a broken entry (the cameras read before it
  // stay). `force` has no effect.
  bool load(const std::string& path, bool force = false);

  const Container& cameras() const { return cameras_; }

 private:
  Container cameras_;
};

// radial_scale, pixel_size, f and ar become 1; a1, a2, k0, k1, k2, px, py
// and the pose 0, the rotation refreshed for the zero vector. Ids, flags and
// mode stay.
void reset_intrinsics_and_pose(BACameraModel& camera);

// reset_intrinsics_and_pose, then f, ar, px, py of `camera` for an image of `width`
// x `height` pixels at `focal_length_mm` on a sensor of the given size.
void set_pinhole_from_sensor(BACameraModel& camera, double focal_length_mm, double sensor_width,
                             double sensor_height, uint16_t width, uint16_t height);
