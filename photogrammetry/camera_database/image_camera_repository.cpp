/*
 * Keeps cameras in a map keyed by the image file's identity on disk, so a path is first turned
 * into a key by looking at the file. Building a camera from an image gathers make, model and focal
 * length, lets the camera set-up work on them, and hands the result to the filing insert. Look-ups
 * and updates use the same key and copy whole records. Grouping and the search for reusable
 * intrinsics compare body and focal length instead, and a focal length of 0 matches nothing there.
 * Intrinsics taken from a match are scaled to the receiving image's size.
 */
#include "camera_database/image_camera_repository.h"

#include <algorithm>
#include <limits>
#include <map>

#include "camera_database/camera_setup.h"
#include "camera_database/camera_text.h"
#include "camera_database/entry_loader.h"
#include "camera_database/internal_camera_repository.h"
#include "camera_database/make_model.h"
#include "vesk/assert.h"
#include "vesk/disk_file.h"
#include "vesk/file_streams.h"
#include "vesk/image_file.h"
#include "vesk/number_text.h"

namespace {

// The source path that the repositories' assertion lines have always named.
const char* const kSourcePath = "mesh/CameraRepository";

// Cameras filed by force carry this device, which no file system has.
const uint64_t kForcedDevice = std::numeric_limits<uint64_t>::max();

// The key of the image file at `path`; false when no regular file is there.
bool file_key(const std::string& path, ImageCameraRepository::Key& key) {
  const vesk::DiskFile file(path);
  if (file.status != vesk::FILE_REGULAR) return false;
  key.device = file.identity.device;
  key.inode = file.identity.inode;
  return true;
}

// Same body and focal length, for grouping.
bool same_body_and_focal_length(const ImageCamera& q, const ImageCamera& s) {
  // Two unknown focal lengths of 0 do not match each other; known ones must be exactly equal.
  if (q.image_focal_length == 0 || q.image_focal_length != s.image_focal_length) return false;
  const std::string& make1 = q.camera_info.make();
  const std::string& model1 = q.camera_info.model();
  const std::string& make2 = s.camera_info.make();
  const std::string& model2 = s.camera_info.model();
  return are_same_make_model(make1, model1, make2, model2) ||
         MakeModel::are_same_make_model(make1, model1, make2, model2);
}

// The stored cameras are expected to carry the ids 0 to n - 1; a camera
// with another id, or an id nobody has, is reported and passed over.
bool search_and_set(const std::vector<const ImageCamera*>& stored, ImageCamera& camera) {
  std::vector<const ImageCamera*> table(stored.size(), nullptr);
  for (const ImageCamera* c : stored) {
    // The unsigned cast turns an id of -1 into 4294967295, so the one range test below rejects
    // negative ids too. When two cameras share an id, the later one in the list takes the slot.
    const uint32_t id = uint32_t(c->camera_id);
    ASSERT_AT(id < table.size(), kSourcePath, 429, "i->second.camera_id() < cameras.size()");
    if (id < table.size()) table[id] = c;
  }
  // Walking the table instead of the list lets the lowest id win when several stored cameras
  // match, whatever order the map holds them in.
  for (size_t cc = 0; cc < table.size(); ++cc) {
    ASSERT_AT(table[cc] != nullptr, kSourcePath, 434, "!cameras.is_null(cc)");
    const ImageCamera* source = table[cc];
    if (!source) continue;
    if (source->image_focal_length > 0 && source->image_focal_length == camera.image_focal_length &&
        MakeModel::are_same_make_model(source->camera_info.make(), source->camera_info.model(),
                                       camera.camera_info.make(), camera.camera_info.model())) {
      transfer_internal_parameters(*source, camera);
      return true;
    }
  }
  return false;
}

}  // namespace

bool ImageCameraRepository::insert(const ImageCamera& camera, bool overwrite, bool force) {
  if (camera.name.empty()) return false;
  Key key;
  const bool exists = file_key(camera.name, key);
  if (exists) {
    const Container::iterator found = cameras_.find(key);
    if (found != cameras_.end()) {
      // Without `overwrite` the stored camera stays as it is and the answer is still true.
      if (overwrite) found->second = camera;
      return true;
    }
  }
  if (force) {
    // With three cameras filed, the next forced one gets number 4; the reserved device keeps that
    // number apart from real inodes.
    cameras_.emplace(Key{kForcedDevice, uint64_t(cameras_.size()) + 1}, camera);
  } else if (exists) {
    cameras_.emplace(key, camera);
  }
  return true;
}

bool ImageCameraRepository::insert(const std::string& image_path, float default_focal_length,
                                   const std::string& database_path, const std::string& user_info_path) {
  vesk::VKImageInfo info;
  if (!vesk::get_image_info(image_path, info)) return false;
  if (!user_info_path.empty()) {
    std::map<std::string, UserImageInfo> infos;
    vesk::FileInputStream in(user_info_path.c_str());
    vesk::use_classic_numbers(in);
    if (!in.fail()) load_user_image_infos(in, infos);
    const vesk::FileName file_name(image_path);
    const auto found = infos.find(file_name.base_name + file_name.extension);
    if (found != infos.end()) {
      if (!found->second.make.empty()) info.make = found->second.make;
      if (!found->second.model.empty()) info.model = found->second.model;
      if (found->second.focal_length > 0) info.focal_length = found->second.focal_length;
    }
  }
  // Follows the user's corrections so that it works on the corrected values.
  set_image_focal_length_using_db(info);
  // The default goes into a copy only. With no focal length known and a default of 35, the camera
  // is set up for 35 mm while its image_focal_length stays 0, so the assumed value cannot put it
  // into a group with others.
  vesk::VKImageInfo setup = info;
  if (setup.focal_length == 0) setup.focal_length = default_focal_length;
  CameraInfo body;
  ImageCamera camera;
  initialize_camera(database_path, setup, camera, body, false);
  camera.name = image_path;
  camera.camera_info = body;
  camera.image_focal_length = narrow_to_float(info.focal_length);
  camera.image_width = info.width;
  camera.image_height = info.height;
  // With neither overwrite nor force, an image already filed keeps its stored camera, calibration
  // and group included, and the new one is dropped.
  return insert(camera, false, false);
}

bool ImageCameraRepository::update(const ImageCamera& camera) {
  if (camera.name.empty()) return false;
  Key key;
  if (!file_key(camera.name, key)) return false;
  const Container::iterator found = cameras_.find(key);
  if (found == cameras_.end()) return false;
  found->second = camera;
  return true;
}

bool ImageCameraRepository::update(const std::vector<ImageCamera>& cameras) {
  bool any = false;
  // update() stands left of the || so that it runs for each camera; the other way round, the first
  // success would skip the rest.
  for (const ImageCamera& camera : cameras) any = update(camera) || any;
  return any;
}

bool ImageCameraRepository::update(const ReferenceVector<ImageCamera>& cameras) {
  bool any = false;
  for (const ImageCamera* camera : cameras) any = (camera && update(*camera)) || any;
  return any;
}

bool ImageCameraRepository::find_ex(ImageCamera& camera, bool check_body) const {
  if (camera.name.empty()) return false;
  Key key;
  if (!file_key(camera.name, key)) return false;
  const Container::const_iterator found = cameras_.find(key);
  if (found == cameras_.end()) return false;
  const ImageCamera& stored = found->second;
  ASSERT_AT(camera.name == stored.name, kSourcePath, 139, "camera.name == f->second.name");
  if (check_body) {
    const CameraInfo& a = camera.camera_info;
    const CameraInfo& b = stored.camera_info;
    if (camera.image_width != stored.image_width || camera.image_height != stored.image_height ||
        !are_same_make_model(a.make(), a.model(), b.make(), b.model()) || a.max_width != b.max_width ||
        a.max_height != b.max_height || !(a.sensor_width == b.sensor_width) ||
        !(a.sensor_height == b.sensor_height))
      return false;
  }
  // The name is copied too, so a query through a second path to the file comes back with the path
  // it was filed under.
  camera = stored;
  return true;
}

bool ImageCameraRepository::find_camera(const std::string& path, ImageCamera& camera,
                                        bool calibrated_only) const {
  camera.name = path;
  if (!find_ex(camera, false)) return false;
  return !calibrated_only || camera.calibrated;
}

std::vector<const ImageCamera*> ImageCameraRepository::sorted_by_name() const {
  std::vector<const ImageCamera*> list;
  list.reserve(cameras_.size());
  for (const auto& entry : cameras_) list.push_back(&entry.second);
  std::stable_sort(list.begin(), list.end(), LessImageCamera());
  return list;
}

void ImageCameraRepository::auto_group() {
  std::vector<ImageCamera*> list;
  for (auto& entry : cameras_) list.push_back(&entry.second);
  // Name order makes group numbers repeatable, whereas the map's order depends on device and inode
  // numbers.
  std::stable_sort(list.begin(), list.end(), [](const ImageCamera* a, const ImageCamera* b) { return a->name < b->name; });
  // Starting at 0 keeps new ids at 1 or above even when the only ids present are 0 and -1. With
  // ids 0, 5 and -1 the next group is 6.
  int32_t largest = 0;
  for (const ImageCamera* c : list) largest = std::max(largest, c->group_id);
  int32_t next = largest + 1;

  // Ungrouped cameras join existing groups first.
  for (ImageCamera* q : list) {
    if (q->group_id == 0 || q->group_id == -1) continue;
    for (ImageCamera* s : list)
      if (s != q && s->group_id == 0 && same_body_and_focal_length(*q, *s)) s->group_id = q->group_id;
  }
  // Then every camera still alone starts a group of its own.
  for (ImageCamera* q : list) {
    if (q->group_id == -1) continue;
    // Matches are collected before the next camera is numbered: of three loose cameras where the
    // first and third match, those two get 6 and the second gets 7. A camera without a focal
    // length ends up alone in its group.
    if (q->group_id == 0) q->group_id = next++;
    for (ImageCamera* s : list)
      if (s != q && s->group_id == 0 && same_body_and_focal_length(*q, *s)) s->group_id = q->group_id;
  }
}

// An empty repository answers true here, but false in is_any_cameras_calibrated().
bool ImageCameraRepository::is_all_cameras_calibrated() const {
  for (const auto& entry : cameras_)
    if (!entry.second.calibrated) return false;
  return true;
}

bool ImageCameraRepository::is_any_cameras_calibrated() const { return calibrated_cameras_count() > 0; }

uint32_t ImageCameraRepository::calibrated_cameras_count() const {
  uint32_t count = 0;
  for (const auto& entry : cameras_) count += entry.second.calibrated ? 1 : 0;
  return count;
}

bool search_and_set_internal_parameters(const ImageCameraRepository& repository, ImageCamera& camera) {
  std::vector<const ImageCamera*> stored;
  for (const auto& entry : repository.cameras()) stored.push_back(&entry.second);
  return search_and_set(stored, camera);
}

bool search_and_set_internal_parameters(const InternalCameraRepository& repository, ImageCamera& camera) {
  std::vector<const ImageCamera*> stored;
  for (const auto& entry : repository.cameras()) stored.push_back(&entry.second);
  return search_and_set(stored, camera);
}

void transfer_internal_parameters(const ImageCamera& source, ImageCamera& destination) {
  // A source side of 0 would be a divisor below, and a destination without size would make s 0, by
  // whose powers k1 and k2 are divided.
  if (source.image_width == 0 || source.image_height == 0 || destination.image_width == 0 ||
      destination.image_height == 0)
    return;
  // The longer sides correspond whatever the two orientations are.
  const double source_long = std::max(source.image_width, source.image_height);
  const double destination_long = std::max(destination.image_width, destination.image_height);
  const double s = destination_long / source_long;
  destination.ar = source.ar;
  destination.f = s * source.f;
  // Keeps k1 * r^2 and k2 * r^4 unchanged when a radius r in pixels is scaled by s. From 4000 x
  // 3000 to 2000 x 1500, s is 0.5, so f halves, k1 grows 4 times and k2 16 times.
  destination.k1 = source.k1 / (s * s);
  destination.k2 = source.k2 / (s * s * s * s);
  // Needs the new k1 and k2, and is computed afresh because the destination's a1 and a2 may differ
  // from the source's.
  destination.k0 = destination.k1 * destination.a1 + destination.k2 * destination.a2;
  // Each coordinate follows its own side, not s, and so keeps its relative place: px 2000 of 4000
  // becomes 750 in an image 1500 wide.
  destination.py = source.py / source.image_height * destination.image_height;
  destination.px = source.px / source.image_width * destination.image_width;
}
