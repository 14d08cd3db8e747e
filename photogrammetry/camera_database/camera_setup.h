// Setting up a camera from what an image says about itself (its size and
// the EXIF make, model and focal length): the user's internal camera
// database first, through a process-wide copy reloaded only when its file
// changes (another identity or modification time), then the built-in table,
// then the default camera.
#pragma once

#include <string>

#include "camera/camera_model.h"
#include "camera_database/camera_records.h"
#include "vesk/image.h"

// Looks the image up in the internal database at `database_path`. A path
// that names no regular file drops the cached database and answers false.
bool find_in_internal_db(const std::string& database_path, const vesk::VKImageInfo& image,
                         BACameraModel& camera, CameraInfo& body);

// Resets the intrinsics and pose of `camera`, fills it and `body` from the
// internal database or the table (default camera as the last resort) and
// finishes it with the image's radial constraint, radial scale and pixel
// size. Always true.
bool initialize_camera(const std::string& database_path, const vesk::VKImageInfo& image,
                       BACameraModel& camera, CameraInfo& body, bool set_names);

// The body only; true unless it had to be the default camera.
bool find_camera(const std::string& database_path, const vesk::VKImageInfo& image, CameraInfo& body,
                 bool set_names);

// A focal length of 0 is filled from the table when it knows one fixed
// focal length for the image's camera.
void set_image_focal_length_using_db(vesk::VKImageInfo& image);

// Makes everything the default camera at `focal_length_mm`: the body, the
// image description (2268 x 1512) and the camera model.
void initialize_default_camera(BACameraModel& camera, CameraInfo& body, vesk::VKImageInfo& image,
                               double focal_length_mm);

// Drops the process-wide copy of the internal database.
void forget_internal_db();
