// Calibration files beyond the repository's own save and load: camera list
// files (a camera list with no version line), and moving or scaling every
// calibrated camera of a calibration file. Every file is written through a
// temporary file renamed into place.
#pragma once

#include <string>
#include <vector>

#include "camera/reference_vector.h"
#include "camera_database/image_camera.h"
#include "vesk/geometry.h"

// Reads a camera list file; a file that cannot be opened empties the list.
bool load(const std::string& path, std::vector<ImageCamera>& cameras);
bool load(const std::string& path, ReferenceVector<ImageCamera>& cameras);
// Writes a camera list file; false, with the old file left, on any failure
// and for a camera whose block would not read back (image_block_reads_back).
bool save(const std::string& path, const std::vector<ImageCamera>& cameras);
bool save(const std::string& path, const ReferenceVector<ImageCamera>& cameras);

// Moves the centre of every calibrated camera of the file by `offset` and
// writes the file again; uncalibrated cameras are skipped with a line on
// the standard output. False for an offset that is not finite or a file
// that cannot be read or written.
bool translate_calibration_file(const std::string& path, const vesk::Coordinate3D<double>& offset);
// Multiplies the translation of every calibrated camera by `factor`.
bool scale_calibration_file(const std::string& path, double factor);
