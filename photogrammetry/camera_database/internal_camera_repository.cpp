/*
 * Stores camera bodies in a multimap and answers a look-up with the entry of the same make and
 * model whose focal length is nearest. Insertion, deletion and camera set-up all build on that one
 * search. An exact focal length gives back the stored model, while any other borrows just the
 * body's sensor size and derives a new pinhole camera from it. Saving writes a version, a count
 * and then the entries, and loading reads them in that order and files each named camera through
 * the normal insert, so duplicates are refused there as well.
 */
#include "camera_database/internal_camera_repository.h"

#include <cmath>
#include <iostream>
#include <limits>

#include "camera_database/camera_text.h"
#include "camera_database/entry_loader.h"
#include "vesk/assert.h"
#include "vesk/file_streams.h"
#include "vesk/number_text.h"

namespace {

// The refresh comes last because it has to see the zeroed rotation values.
void clear_pose(BACameraModel& camera) {
  camera.emx = camera.emy = camera.emz = 0;
  camera.tx = camera.ty = camera.tz = 0;
  camera.refresh_rotation();
}

// Walks the entries of the key's make and model and keeps the one nearest
// the key's focal length; `verbose` adds the mismatch detail line. The
// assertion names the place it has always named: line 655 for the changing
// search, 679 for the reading one.
template <typename Iterator, typename Container>
Iterator find_nearest(Container& cameras, const InternalCameraKey& key, bool verbose) {
  const auto range = cameras.equal_range(key);
  Iterator best = cameras.end();
  float best_distance = std::numeric_limits<float>::max();
  for (Iterator i = range.first; i != range.second; ++i) {
    const InternalCameraKey& found = i->first;
    const bool same = key.make == found.make && key.model == found.model;
    ASSERT_AT(same, "mesh/CameraRepository", verbose ? 655 : 679,
              "key1.make == key2.make && key1.model == key2.model");
    if (!same && verbose)
      std::cout << " key1.make= " << key.make << " key1.model= " << key.model << " key2.make= " << found.make
                << " key2.model= " << found.model << std::endl;
    const float distance = std::fabs(found.focal_length - key.focal_length);
    // The strict comparison keeps the earlier of two equally near entries. For a key of 35 with 24
    // and 50 filed, the distances are 11 and 15, so 24 wins; with 30 and 40 filed, the one met
    // first stays.
    if (distance < best_distance) {
      best_distance = distance;
      best = i;
    }
  }
  return best;
}

}  // namespace

void reset_intrinsics_and_pose(BACameraModel& camera) {
  camera.radial_scale = camera.pixel_size = camera.f = camera.ar = 1;
  camera.a1 = camera.a2 = camera.k0 = camera.k1 = camera.k2 = 0;
  camera.px = camera.py = 0;
  clear_pose(camera);
}

void set_pinhole_from_sensor(BACameraModel& camera, double focal_length_mm, double sensor_width,
                             double sensor_height, uint16_t width, uint16_t height) {
  reset_intrinsics_and_pose(camera);
  // Picks the pixel count that lies along the sensor width, so that sensor_width / n is the size
  // of a pixel in millimetres and f comes out in pixels. At 50 mm on a 36 x 24 sensor, 6000 x 4000
  // pixels give 36 / 6000 = 0.006 and f of about 8333; the upright 4000 x 6000 image uses its
  // height and gets the same f.
  const uint16_t n = (width > height && sensor_width > sensor_height) ? width : height;
  camera.f = focal_length_mm / (sensor_width / n);
  // f / f, which is 1 unless f is 0 or not finite; those give 1 as well
  // rather than a NaN aspect ratio.
  camera.ar = 1.0;
  camera.px = width / 2.0;
  camera.py = height / 2.0;
}

InternalCameraRepository::Container::iterator InternalCameraRepository::find_as_camera_db_internal(
    const InternalCameraKey& key) {
  if (key.make.empty() && key.model.empty()) return cameras_.end();
  const Container::iterator found = find_nearest<Container::iterator>(cameras_, key, true);
  if (found != cameras_.end() && found->first.make.empty() && found->first.model.empty()) return cameras_.end();
  return found;
}

InternalCameraRepository::Container::const_iterator InternalCameraRepository::find_as_camera_db_internal(
    const InternalCameraKey& key) const {
  return find_nearest<Container::const_iterator>(cameras_, key, false);
}

bool InternalCameraRepository::insert_internal(const InternalCameraKey& key, const ImageCamera& camera) {
  const Container::iterator found = find_as_camera_db_internal(key);
  // Checking the nearest entry is enough, since an equal focal length has distance 0 and nothing
  // can be nearer. With 24 and 50 filed, 50 is refused and 35 is added.
  if (found != cameras_.end() && found->first.focal_length == key.focal_length) return false;
  ImageCamera copy = camera;
  copy.calibrated = false;
  cameras_.emplace(key, copy);
  return true;
}

bool InternalCameraRepository::insert(const ImageCamera& camera) {
  return insert_internal(
      InternalCameraKey(camera.image_focal_length, camera.camera_info.make(), camera.camera_info.model()), camera);
}

bool InternalCameraRepository::insert_as_camera_db(const CameraInfo& body) {
  const InternalCameraKey key(15.0f, body.make(), body.model());
  const Container::iterator found = find_as_camera_db_internal(key);
  // The entry found may have any focal length, as 15 only steers the search. Its body record
  // changes; its key and intrinsics stay.
  if (found != cameras_.end()) {
    found->second.camera_info = body;
    return false;
  }
  ImageCamera camera;
  camera.f = 0;
  camera.ar = 1;
  camera.px = body.max_width / 2.0;
  camera.py = body.max_height / 2.0;
  camera.set_radial_distortion_constraint(body.max_width, body.max_height);
  camera.camera_info = body;
  camera.image_width = body.max_width;
  camera.image_height = body.max_height;
  cameras_.emplace(key, camera);
  return true;
}

void InternalCameraRepository::delete_camera(const CameraInfo& body) {
  const InternalCameraKey key(15.0f, body.make(), body.model());
  // The search runs afresh after each erase because the erased iterator is no longer valid. Each
  // round removes one entry, whatever its focal length, until none is left. A body without make
  // and model ends the loop at once.
  for (Container::iterator found = find_as_camera_db_internal(key); found != cameras_.end();
       found = find_as_camera_db_internal(key))
    cameras_.erase(found);
}

bool InternalCameraRepository::find_as_camera_db(const vesk::VKImageInfo& image, BACameraModel& camera,
                                                 CameraInfo& body) const {
  // Narrowed to float like the stored focal lengths, so that the equality test below compares
  // values of the same precision.
  const InternalCameraKey key(narrow_to_float(image.focal_length), image.make, image.model);
  const Container::const_iterator found = find_as_camera_db_internal(key);
  if (found == cameras_.end()) return false;
  if (found->first.focal_length == key.focal_length) {
    // Replaces the whole model, ids and flags included; the pinhole branch below leaves those of
    // the caller's camera alone.
    camera = found->second.model();
    clear_pose(camera);
    body = found->second.camera_info;
    return true;
  }
  body = found->second.camera_info;
  set_pinhole_from_sensor(camera, image.focal_length, body.sensor_width, body.sensor_height, image.width,
                          image.height);
  return true;
}

bool InternalCameraRepository::save(const std::string& path) const {
  vesk::FileOutputStream out(path.c_str());
  if (out.fail()) return false;
  vesk::use_classic_numbers(out);
  out << "InternalCameraRepository_stream_version: " << 1 << '\n';
  out << "Number of Cameras: " << cameras_.size() << '\n';
  unsigned index = 0;
  for (const auto& entry : cameras_) {
    const ImageCamera& camera = entry.second;
    out << "Camera: " << index++ << '\n';
    out << "Image Focal Length: " << double(camera.image_focal_length) << '\n';
    out << "Image Width: " << camera.image_width << '\n';
    out << "Image Height: " << camera.image_height << '\n';
    out << camera.camera_info;
    save_internal_camera(out, camera, camera.camera_info, camera.image_width, camera.image_height);
  }
  // Flushed before the test so that errors in text still buffered are noticed while the output can
  // be discarded.
  out.flush();
  if (out.fail() || out.bad()) {
    out.discard();
    return false;
  }
  return out.close();
}

bool InternalCameraRepository::load(const std::string& path, bool) {
  cameras_.clear();
  vesk::FileInputStream in(path.c_str());
  if (in.fail()) return false;
  vesk::use_classic_numbers(in);
  EntryLoader loader(in);
  // Skips the caption up to its colon without checking its wording, giving up after 1111
  // characters.
  in.ignore(1111, ':');
  int version = -1;
  if (!(in >> version)) version = -1;
  if (version != 1) return false;
  uint32_t count = 0;
  loader.load_entry_safe("Number of Cameras", count);
  // The stream stays failed, so an unreadable count also makes the final result false.
  if (in.fail()) count = 0;
  // The count is believed only as far as the cameras that follow it.
  uint32_t accepted = 0;
  for (uint32_t i = 0; i < count && !in.fail(); ++i) {
    ImageCamera camera;
    int32_t index = 0;
    loader.load_entry_safe("Camera", index);
    load_local(in, camera);
    load_internal_camera(in, camera, camera.camera_info, camera.image_width, camera.image_height, true);
    // Leaves before a half-read camera can be filed.
    if (in.fail()) break;
    camera.set_radial_distortion_constraint(camera.image_width, camera.image_height);
    camera.set_radial_distortion_scale(camera.camera_info.max_width, camera.camera_info.max_height,
                                       camera.image_width, camera.image_height);
    camera.set_ccd_size(camera.camera_info.sensor_width, camera.camera_info.sensor_height, camera.image_width,
                        camera.image_height);
    // Passed over before an id is taken, so entries without make and model leave no gap in the
    // ids.
    if (camera.camera_info.make().empty() && camera.camera_info.model().empty()) continue;
    camera.camera_id = int32_t(accepted++);
    insert(camera);
  }
  return !in.fail() && !in.bad();
}
