// Joining calibration files to the user's internal camera database: merging
// the calibrated bodies of a calibration file into the database file, and
// freezing stored internal parameters onto a list of cameras.
#pragma once

#include <string>
#include <vector>

#include "camera_database/image_camera.h"

// Adds every camera of the calibration file that states a focal length to
// the internal database file (a missing database file starts empty) and
// writes the database when something was added. False when the calibration
// file cannot be read, when the database file is there but does not load
// (it is then left as it is), or when the database could not be written.
bool add_calibration_to_internal_camera_db(const std::string& calibration_path, const std::string& database_path);

// Copies matching stored internal parameters onto the cameras and marks
// them frozen. `path` names an internal database or, failing that, a
// calibration file; a warning names a file that is neither.
void freeze_internal_params(const std::string& path, std::vector<ImageCamera>& cameras);
