/*
 * Fills in a camera model and its body for one image. The internal database file is asked first,
 * through a process-wide copy that is reloaded when the file changes; on a miss the built-in table
 * answers, with the default camera as its last resort. Whichever source answers, initialize_camera
 * passes the body sizes to finish_camera, which sets up distortion and sensor size.
 */
#include "camera_database/camera_setup.h"

#include <memory>

#include "camera_database/camera_db.h"
#include "camera_database/internal_camera_repository.h"
#include "vesk/disk_file.h"

namespace {

// The internal database last loaded and the file it came from.
struct InternalDatabaseCache {
  // Kept to compare identity and time with the file's present state on the next lookup.
  std::unique_ptr<vesk::DiskFile> file;
  std::unique_ptr<InternalCameraRepository> repository;
};

InternalDatabaseCache& cache() {
  static InternalDatabaseCache instance;
  return instance;
}

void finish_camera(BACameraModel& camera, const CameraInfo& body, const vesk::VKImageInfo& image) {
  camera.set_radial_distortion_constraint(image.width, image.height);
  camera.set_radial_distortion_scale(body.max_width, body.max_height, image.width, image.height);
  camera.set_ccd_size(body.sensor_width, body.sensor_height, image.width, image.height);
}

}  // namespace

// Both parts go together, so the next lookup of a regular file loads it afresh.
void forget_internal_db() {
  cache().file.reset();
  cache().repository.reset();
}

bool find_in_internal_db(const std::string& database_path, const vesk::VKImageInfo& image,
                         BACameraModel& camera, CameraInfo& body) {
  InternalDatabaseCache& cached = cache();
  std::unique_ptr<vesk::DiskFile> current(new vesk::DiskFile(database_path));
  // A path that is no longer a regular file also drops the cached copy, so cameras of a deleted
  // database are not found again.
  if (current->status != vesk::FILE_REGULAR) {
    forget_internal_db();
    return false;
  }
  bool load_due = true;
  if (cached.file) {
    // Either difference calls for a reload: another path or a replaced file shows in the identity,
    // an edit in place in the time.
    load_due = current->identity != cached.file->identity || current->time != cached.file->time;
    if (load_due) cached.file = std::move(current);
  } else {
    cached.file = std::move(current);
  }
  if (!cached.repository) {
    cached.repository.reset(new InternalCameraRepository);
    load_due = true;
  }
  // A failed load keeps what it read; the file stays cached, so it is not
  // read again until it changes.
  if (load_due && !cached.repository->load(database_path)) return false;
  return cached.repository->find_as_camera_db(image, camera, body);
}

// The reset comes first because the lookup and the pinhole setup then fill the camera. On a
// database hit the result stays true and the table is not asked.
bool initialize_camera(const std::string& database_path, const vesk::VKImageInfo& image,
                       BACameraModel& camera, CameraInfo& body, bool set_names) {
  reset_intrinsics_and_pose(camera);
  bool result = true;
  if (!find_in_internal_db(database_path, image, camera, body)) {
    body.make = image.make;
    body.model = image.model;
    result = CameraDB::global()->query(body, set_names);
    // Needs the sensor size that the query has just put into body, so it must follow it.
    set_pinhole_from_sensor(camera, image.focal_length, body.sensor_width, body.sensor_height, image.width,
                            image.height);
  }
  finish_camera(camera, body, image);
  return result;
}

bool find_camera(const std::string& database_path, const vesk::VKImageInfo& image, CameraInfo& body,
                 bool set_names) {
  // The lookup demands a camera to fill; here just the body matters and the camera is thrown away.
  BACameraModel scratch;
  if (!find_in_internal_db(database_path, image, scratch, body)) {
    body.make = image.make;
    body.model = image.model;
    CameraDB::global()->query(body, set_names);
  }
  // False means the default camera was handed out, recognised by its make "DEFAULT".
  return body.make() != DefaultCamera::make;
}

void set_image_focal_length_using_db(vesk::VKImageInfo& image) {
  // Any focal length other than 0, NaN included, is left alone.
  if (!(image.focal_length == 0)) return;
  CameraProperties properties;
  properties.make.set(image.make);
  properties.model.set(image.model);
  if (CameraDB::global()->query_properties(properties) &&
      properties.focal_length_w.value == properties.focal_length_t.value)
    image.focal_length = double(properties.focal_length_w.value);
}

void initialize_default_camera(BACameraModel& camera, CameraInfo& body, vesk::VKImageInfo& image,
                               double focal_length_mm) {
  set_default_camera(body);
  image.make = DefaultCamera::make;
  image.model = DefaultCamera::model;
  image.focal_length = focal_length_mm;
  image.width = DefaultCamera::max_width;
  image.height = DefaultCamera::max_height;
  const uint16_t n = image.width;
  // Millimetres divided by the width of one pixel. A sensor 10 mm wide over 2268 pixels turns a 5
  // mm focal length into 1134 pixels.
  camera.f = focal_length_mm / (DefaultCamera::sensor_width / n);
  camera.ar = 1.0;
  camera.px = image.width / 2.0;
  camera.py = image.height / 2.0;
  finish_camera(camera, body, image);
}
