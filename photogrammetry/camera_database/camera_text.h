// Camera models as caption-value text: the internal-parameter block (focal
// length stored in millimetres), the camera-model block (group, flags,
// internal parameters, pose), the image block of one ImageCamera and the
// camera list ("Number of Cameras" and that many [Camera] blocks). Writers
// return true when the stream is neither failed nor bad afterwards; readers
// leave a failed stream behind on the first wrong entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "camera/camera_model.h"
#include "camera/reference_vector.h"
#include "camera_database/image_camera.h"

// Millimetres per pixel along the side the sensor width is matched to: the
// image width for a landscape image and sensor, the height otherwise (the
// sizes taken as 16-bit values). A factor that is 0 or not finite (a body
// without a sensor width, an image without pixels) is 1, so the focal
// length is then stored in pixels and survives the round trip.
double focal_length_factor(double sensor_width, double sensor_height, uint32_t width, uint32_t height);

// A double as float; values past the float range become infinite rather
// than undefined.
float narrow_to_float(double value);

// "f" (millimetres), "ar", "px", "py", "k1", "k2", "a1", "a2" with 20 digits;
// without `with_constraint` the "a1" and "a2" lines are left out.
bool save_internal_camera(std::ostream& out, const BACameraModel& camera, const CameraInfo& info,
                          uint32_t width, uint32_t height, bool with_constraint = true);
// Reads the block; "a1" and "a2" only when `with_constraint` (k0 then
// follows from them), otherwise a1, a2 and k0 become 0.
bool load_internal_camera(std::istream& in, BACameraModel& camera, const CameraInfo& info, uint32_t width,
                          uint32_t height, bool with_constraint);

// "Group Id", "Is Locked", "Is Disabled", "Is Calibrated", the internal
// block, "emx" to "tz". The reader also takes the older form with a single
// "Is Calibrated" after "Group Id", and refreshes the rotation.
bool save_camera(std::ostream& out, const BACameraModel& camera, const CameraInfo& info, uint32_t width,
                 uint32_t height, bool with_constraint = true);
bool load_camera(std::istream& in, BACameraModel& camera, const CameraInfo& info, uint32_t width,
                 uint32_t height, bool with_constraint);

// The longest string value an entry line holds: the reader's lines stop at
// 255 characters and it reports one of exactly 255 as an overrun.
const size_t kMaxStringValueLength = 254;

// True when a string entry reads `value` back byte for byte: not longer
// than kMaxStringValueLength, no line feed or NUL, and no white space
// (isspace) at either end, which the reader trims.
bool string_value_reads_back(const std::string& value);
// True when the image block of `camera` reads back as written: its name
// exactly, its make and model up to white space at their ends (which every
// comparison of makes and models ignores) within the same limits.
bool image_block_reads_back(const ImageCamera& camera);

// "Image Focal Length", "Image Width", "Image Height" and the body block.
std::istream& load_local(std::istream& in, ImageCamera& camera);
// "Name", load_local, the camera-model block, then the camera's radial
// constraint (unless read), radial scale and pixel size for its image.
std::istream& load_main(std::istream& in, ImageCamera& camera, bool with_constraint);
// The image block as written inside a [Camera] block.
bool save_image_block(std::ostream& out, const ImageCamera& camera, bool with_constraint = true);

// The camera list. The writers write nothing and answer false when a
// camera's block would not read back (image_block_reads_back). The reader
// believes no count: cameras are added as their blocks arrive, and a
// missing or broken block empties the list and answers false. The
// reference form reads into the cameras the list already refers to (the
// caller owns them) and needs one for every announced block; afterwards the
// list refers to the cameras read. The stream is set to the classic number
// form first, whatever locale the host process set.
bool save_t(std::ostream& out, const std::vector<ImageCamera>& cameras);
bool save_t(std::ostream& out, const ReferenceVector<ImageCamera>& cameras);
bool load_t(std::istream& in, std::vector<ImageCamera>& cameras);
bool load_t(std::istream& in, ReferenceVector<ImageCamera>& cameras);
