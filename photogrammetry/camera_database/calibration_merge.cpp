/*
 * Carries internal camera parameters between calibration files and the internal camera database.
 * One function copies cameras with a focal length into the database file; the other looks up
 * stored parameters for a list of cameras and marks the matches frozen.
 */
#include "camera_database/calibration_merge.h"

#include <iostream>

#include "camera_database/image_camera_repository.h"
#include "camera_database/internal_camera_repository.h"
#include "vesk/assert.h"
#include "vesk/disk_file.h"

bool add_calibration_to_internal_camera_db(const std::string& calibration_path, const std::string& database_path) {
  ImageCameraRepository calibration;
  if (!calibration.load(calibration_path, true)) return false;
  // A database that is there but does not load must not be replaced by
  // what little was read from it.
  InternalCameraRepository database;
  const vesk::DiskFile file(database_path);
  if (file.status != vesk::FILE_UNREADABLE && !database.load(database_path)) return false;
  bool added = false;
  for (const auto& entry : calibration.cameras())
    if (entry.second.image_focal_length > 0) added = database.insert(entry.second) || added;
  // When nothing was added the database file is not written, and the call still succeeds.
  return !added || database.save(database_path);
}

// A path that loads as a database settles the matter: cameras without a match stay as they are,
// and the calibration reading is not tried. An empty path gives no warning.
void freeze_internal_params(const std::string& path, std::vector<ImageCamera>& cameras) {
  InternalCameraRepository database;
  if (database.load(path)) {
    for (ImageCamera& camera : cameras) {
      if (!search_and_set_internal_parameters(database, camera)) continue;
      camera.internal_frozen = true;
      std::clog << "Internal parameters of camera " << camera.name << " is frozen" << std::endl;
    }
    return;
  }
  ImageCameraRepository calibration;
  if (calibration.load(path, false)) {
    for (ImageCamera& camera : cameras)
      if (search_and_set_internal_parameters(calibration, camera)) camera.internal_frozen = true;
    return;
  }
  if (!path.empty()) vesk::VKwarning(0) << "Can not open camera repository file " << path << std::endl;
}
