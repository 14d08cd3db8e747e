/*
 * Turns cameras into caption-value lines and back, with blocks that nest: the list holds image
 * blocks, an image block holds the body and the camera-model block, and that one holds the
 * internal parameters. Writer and reader of a block must keep the same captions in the same order,
 * since each read checks the next caption. The body and image size come before the camera model
 * because the focal length is converted with them. Readers run on after a wrong entry, as the
 * stream stays failed, and the list loader tests it after each block.
 */
#include "camera_database/camera_text.h"

#include <cmath>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>

#include "camera_database/entry_loader.h"
#include "vesk/number_text.h"

namespace {

// End of file is no failure here: a last line without a line feed raises that flag although its
// value was read in full.
bool stream_ok(const std::ios& stream) { return !stream.fail() && !stream.bad(); }

// Puts a stream's precision back when the block is written.
class PrecisionScope {
 public:
  PrecisionScope(std::ostream& out, std::streamsize precision) : out_(out), old_(out.precision(precision)) {}
  ~PrecisionScope() { out_.precision(old_); }

 private:
  std::ostream& out_;
  std::streamsize old_;
};

}  // namespace

// NaN fails both comparisons and passes through the cast as NaN; 1e39 becomes infinity.
float narrow_to_float(double value) {
  if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return float(value);
}

// A 36 x 24 sensor gives 36 / 6000 = 0.006 for a 6000 x 4000 image, and the same for 4000 x 6000,
// where the height is the long side. A zero `n` divides as a double, giving infinity or NaN, which
// the last line turns into 1.
double focal_length_factor(double sensor_width, double sensor_height, uint32_t width, uint32_t height) {
  const uint16_t w = uint16_t(width);
  const uint16_t h = uint16_t(height);
  const uint16_t n = (w > h && sensor_width > sensor_height) ? w : h;
  const double factor = sensor_width / n;
  return std::isfinite(factor) && factor != 0 ? factor : 1.0;
}

namespace {

// The value a reader gets back from `value` written with `precision`.
double as_written(double value, std::streamsize precision) {
  // At a precision of 6, 23.456789 is written as 23.4568, and that shorter number is what comes
  // back.
  std::ostringstream text;
  vesk::use_classic_numbers(text);
  text.precision(precision);
  text << value;
  return vesk::text_to_double(text.str().c_str());
}

// The focal length goes out in millimetres over the sensor width as the
// body block wrote it (with `body_precision`), multiplied in extended
// precision: the reader's division then gives back the very same double.
bool write_internal_block(std::ostream& out, const BACameraModel& camera, const CameraInfo& info,
                          uint32_t width, uint32_t height, bool with_constraint, std::streamsize body_precision) {
  // The reader knows only the rounded sensor size from the body block, so the factor is built from
  // that; the full-precision size would give a slightly different divisor and shift f.
  const long double factor = focal_length_factor(as_written(info.sensor_width, body_precision),
                                                 as_written(info.sensor_height, body_precision), width, height);
  PrecisionScope scope(out, 20);
  out << "f: " << static_cast<long double>(camera.f) * factor << '\n';
  out << "ar: " << camera.ar << '\n';
  out << "px: " << camera.px << '\n';
  out << "py: " << camera.py << '\n';
  out << "k1: " << camera.k1 << '\n';
  out << "k2: " << camera.k2 << '\n';
  if (with_constraint) {
    out << "a1: " << camera.a1 << '\n';
    out << "a2: " << camera.a2 << '\n';
  }
  return stream_ok(out);
}

}  // namespace

bool save_internal_camera(std::ostream& out, const BACameraModel& camera, const CameraInfo& info,
                          uint32_t width, uint32_t height, bool with_constraint) {
  // The precision in force now is taken as the one the body block was written with, so a caller
  // must not change it between the two blocks.
  return write_internal_block(out, camera, info, width, height, with_constraint, out.precision());
}

bool load_internal_camera(std::istream& in, BACameraModel& camera, const CameraInfo& info, uint32_t width,
                          uint32_t height, bool with_constraint) {
  EntryLoader loader(in);
  std::string f_mm;
  // Kept as text so that the digits go straight to extended precision; a stop at double would
  // round once more before the division.
  loader.load_entry_safe("f", f_mm);
  // `info` and the image size must already be loaded. With a factor of 0.006 a stored 24 gives f =
  // 24 / 0.006 = 4000 pixels.
  const long double factor = focal_length_factor(info.sensor_width, info.sensor_height, width, height);
  camera.f = static_cast<double>(vesk::text_to_long_double(f_mm.c_str()) / factor);
  loader.load_entry_safe_ex("ar", camera.ar);
  loader.load_entry_safe_ex("px", camera.px);
  loader.load_entry_safe_ex("py", camera.py);
  loader.load_entry_safe_ex("k1", camera.k1);
  loader.load_entry_safe_ex("k2", camera.k2);
  if (with_constraint) {
    loader.load_entry_safe_ex("a1", camera.a1);
    loader.load_entry_safe_ex("a2", camera.a2);
    // k0 has no line of its own, so it is rebuilt once both pairs are in.
    camera.k0 = camera.a1 * camera.k1 + camera.a2 * camera.k2;
  } else {
    camera.a1 = 0;
    camera.a2 = 0;
    camera.k0 = 0;
  }
  return stream_ok(in);
}

bool save_camera(std::ostream& out, const BACameraModel& camera, const CameraInfo& info, uint32_t width,
                 uint32_t height, bool with_constraint) {
  // Taken before the scope below raises the precision to 20, because the body block went out with
  // the old one.
  const std::streamsize body_precision = out.precision();
  PrecisionScope scope(out, 20);
  out << "Group Id: " << camera.group_id << '\n';
  out << "Is Locked: " << (camera.locked ? 1 : 0) << '\n';
  out << "Is Disabled: " << (camera.disabled ? 1 : 0) << '\n';
  out << "Is Calibrated: " << (camera.calibrated ? 1 : 0) << '\n';
  // The result can be dropped: a failed stream stays failed, and the return below reports it.
  write_internal_block(out, camera, info, width, height, with_constraint, body_precision);
  out << "emx: " << camera.emx << '\n';
  out << "emy: " << camera.emy << '\n';
  out << "emz: " << camera.emz << '\n';
  out << "tx: " << camera.tx << '\n';
  out << "ty: " << camera.ty << '\n';
  out << "tz: " << camera.tz << '\n';
  return stream_ok(out);
}

bool load_camera(std::istream& in, BACameraModel& camera, const CameraInfo& info, uint32_t width,
                 uint32_t height, bool with_constraint) {
  // The internal block is read through a second loader on the same stream. That works because a
  // loader takes no text beyond the entry it is reading.
  EntryLoader loader(in);
  loader.load_entry_safe("Group Id", camera.group_id);
  std::string caption, value;
  // The second caption decides which form the text has, so it is read unchecked. A caption that
  // matches neither form leaves the three flags as they were, and its line is used up.
  loader.load_free_entry(caption, value);
  if (caption == "Is Locked") {
    camera.locked = value == "1";
    loader.load_entry_safe("Is Disabled", camera.disabled);
    loader.load_entry_safe("Is Calibrated", camera.calibrated);
  } else if (caption == "Is Calibrated") {
    // The older form says nothing about these two, so they are cleared rather than left from
    // earlier use of `camera`.
    camera.locked = false;
    camera.disabled = false;
    camera.calibrated = value == "1";
  }
  load_internal_camera(in, camera, info, width, height, with_constraint);
  loader.load_entry_safe_ex("emx", camera.emx);
  loader.load_entry_safe_ex("emy", camera.emy);
  loader.load_entry_safe_ex("emz", camera.emz);
  loader.load_entry_safe_ex("tx", camera.tx);
  loader.load_entry_safe_ex("ty", camera.ty);
  loader.load_entry_safe_ex("tz", camera.tz);
  // Must follow the reads of emx, emy and emz, or the rotation would still belong to the old
  // values.
  camera.refresh_rotation();
  return stream_ok(in);
}

namespace {

// The white space the entry reader trims (isspace in the "C" locale).
bool is_white(char c) {
  // Has to accept the same characters as the trimming in entry_loader.cpp, since
  // string_value_reads_back predicts what that strips.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A line feed inside a value would end its line early, and a NUL would end
// the text the reader's buffer hands back.
bool fits_one_line(const std::string& value) {
  // The length 2 is given because a string built from the bare literal would end at the NUL and
  // leave it out of the search.
  return value.size() <= kMaxStringValueLength && value.find_first_of(std::string("\n\0", 2)) == std::string::npos;
}

}  // namespace

bool string_value_reads_back(const std::string& value) {
  // The test for empty guards front() and back(); an empty value does read back, as its line still
  // has the space after the colon.
  return fits_one_line(value) && (value.empty() || (!is_white(value.front()) && !is_white(value.back())));
}

bool image_block_reads_back(const ImageCamera& camera) {
  return string_value_reads_back(camera.name) && fits_one_line(camera.camera_info.make()) &&
         fits_one_line(camera.camera_info.model());
}

std::istream& load_local(std::istream& in, ImageCamera& camera) {
  EntryLoader loader(in);
  double focal = 0;
  loader.load_entry_safe_ex("Image Focal Length", focal);
  camera.image_focal_length = narrow_to_float(focal);
  loader.load_entry_safe("Image Width", camera.image_width);
  loader.load_entry_safe("Image Height", camera.image_height);
  in >> camera.camera_info;
  return in;
}

std::istream& load_main(std::istream& in, ImageCamera& camera, bool with_constraint) {
  EntryLoader loader(in);
  loader.load_entry_safe("Name", camera.name);
  load_local(in, camera);
  // Needs load_local first: the body's sensor size and the image size turn the stored millimetres
  // into pixels.
  load_camera(in, camera, camera.camera_info, camera.image_width, camera.image_height, with_constraint);
  // Comes after load_camera, which sets a1, a2 and k0 to 0 in this case and would wipe out a
  // constraint set earlier.
  if (!with_constraint) camera.set_radial_distortion_constraint(camera.image_width, camera.image_height);
  camera.set_radial_distortion_scale(camera.camera_info.max_width, camera.camera_info.max_height,
                                     camera.image_width, camera.image_height);
  camera.set_ccd_size(camera.camera_info.sensor_width, camera.camera_info.sensor_height, camera.image_width,
                      camera.image_height);
  return in;
}

bool save_image_block(std::ostream& out, const ImageCamera& camera, bool with_constraint) {
  out << "Name: " << camera.name << '\n';
  out << "Image Focal Length: " << double(camera.image_focal_length) << '\n';
  out << "Image Width: " << camera.image_width << '\n';
  out << "Image Height: " << camera.image_height << '\n';
  // Written at the stream's own precision, which save_camera then picks up to compute the matching
  // focal length factor.
  out << camera.camera_info;
  return save_camera(out, camera, camera.camera_info, camera.image_width, camera.image_height,
                     with_constraint);
}

namespace {

// `element` hides whether the list holds cameras or pointers to them, so one loop writes both
// forms. Blocks include the constraint lines, which load_t expects.
template <typename List, typename Element>
bool save_list(std::ostream& out, const List& cameras, Element element) {
  vesk::use_classic_numbers(out);
  out << "Number of Cameras: " << cameras.size() << '\n';
  for (size_t i = 0; i < cameras.size(); ++i) {
    out << "[Camera]\n";
    save_image_block(out, element(cameras, i));
    // The blank line needs no special reading: check_caption trims white space in front of the
    // next opener.
    out << '\n';
  }
  return stream_ok(out);
}

// Reads the count and calls `read(i)` for each announced block until one
// fails; true when every announced block was read.
template <typename Read>
bool load_list(std::istream& in, Read read) {
  vesk::use_classic_numbers(in);
  // Quiet, so text without a camera list fails with no message; the loaders for the blocks do
  // report.
  EntryLoader quiet(in, 256, true);
  uint32_t count = 0;
  quiet.load_entry_safe("Number of Cameras", count);
  // A number too large for 32 bits fails the stream but leaves the largest value in `count`.
  if (in.fail()) count = 0;
  for (uint32_t i = 0; i < count && !in.fail(); ++i) {
    EntryLoader loader(in);
    if (!loader.check_caption("Camera")) break;
    // A `read` that answers false must also have failed the stream, because the result below comes
    // from the stream alone.
    if (!read(i)) break;
  }
  return stream_ok(in);
}

}  // namespace

bool save_t(std::ostream& out, const std::vector<ImageCamera>& cameras) {
  for (const ImageCamera& camera : cameras)
    if (!image_block_reads_back(camera)) return false;
  return save_list(out, cameras, [](const std::vector<ImageCamera>& list, size_t i) -> const ImageCamera& {
    return list[i];
  });
}

bool save_t(std::ostream& out, const ReferenceVector<ImageCamera>& cameras) {
  // A null reference refuses the whole list before anything is written, so save_list can
  // dereference freely.
  for (const ImageCamera* camera : cameras)
    if (!camera || !image_block_reads_back(*camera)) return false;
  return save_list(out, cameras, [](const ReferenceVector<ImageCamera>& list, size_t i) -> const ImageCamera& {
    return *list[i];
  });
}

bool load_t(std::istream& in, std::vector<ImageCamera>& cameras) {
  cameras.clear();
  const bool ok = load_list(in, [&](uint32_t i) {
    ImageCamera camera;
    load_main(in, camera, true);
    if (in.fail()) return false;
    // The text holds no id; the position in the list becomes the id.
    camera.camera_id = int32_t(i);
    cameras.push_back(camera);
    return true;
  });
  if (!ok) cameras.clear();
  return ok;
}

bool load_t(std::istream& in, ReferenceVector<ImageCamera>& cameras) {
  // The references are copied before the list is emptied, as they name the cameras to read into.
  const ReferenceVector<ImageCamera> supplied = cameras;
  cameras.clear();
  const bool ok = load_list(in, [&](uint32_t i) {
    // With two cameras supplied and three blocks announced, the third pass fails the stream and
    // the list ends up empty, though the first two cameras have been overwritten.
    if (i >= supplied.size() || !supplied[i]) {
      in.setstate(std::ios::failbit);
      return false;
    }
    ImageCamera& camera = *supplied[i];
    // Reset first, so nothing of the camera's earlier state survives where the text sets no value.
    camera = ImageCamera();
    load_main(in, camera, true);
    if (in.fail()) return false;
    camera.camera_id = int32_t(i);
    cameras.push_back(&camera);
    return true;
  });
  // Only the references go; the supplied cameras keep whatever was read into them.
  if (!ok) cameras.clear();
  return ok;
}
