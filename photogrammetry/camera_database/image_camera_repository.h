// The cameras of a set of photographs, one ImageCamera per image file,
// filed under the file's identity (two paths to one file are one camera).
// Cameras are made from an image's EXIF data, a user image-info file and the
// camera database; they are grouped by body and focal length, and stored
// in calibration files (calibration_files.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "camera/reference_vector.h"
#include "camera_database/image_camera.h"

class InternalCameraRepository;

class ImageCameraRepository {
 public:
  // A file's identity, or for a camera filed by force a number: cameras
  // filed by force have a device no file has.
  struct Key {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator<(const Key& o) const { return device != o.device ? device < o.device : inode < o.inode; }
  };
  using Container = std::map<Key, ImageCamera>;

  // Files the camera under its image file's identity; with `overwrite` a
  // camera already filed there is replaced. With `force` a camera whose
  // file is missing (or not yet filed) is filed under the number of cameras
  // plus one. False only for an empty name.
  bool insert(const ImageCamera& camera, bool overwrite, bool force);

  // Creates and files the camera of an image file: size and EXIF data from
  // the image, then a user image-info file (may be empty) naming its make,
  // model or focal length, then a fixed focal length from the table, then
  // `default_focal_length` (millimetres) for the set-up when none is known.
  // False when the image cannot be read.
  bool insert(const std::string& image_path, float default_focal_length, const std::string& database_path,
              const std::string& user_info_path);

  // Replaces the stored camera of the same image file; false when none.
  bool update(const ImageCamera& camera);
  // True when at least one camera of the list was updated.
  bool update(const std::vector<ImageCamera>& cameras);
  bool update(const ReferenceVector<ImageCamera>& cameras);

  // Copies the stored camera of `camera.name`'s file into `camera`. With
  // `check_body` only when both have the same image size and body.
  bool find_ex(ImageCamera& camera, bool check_body) const;
  // The stored camera of the image at `path`; with `calibrated_only` false
  // for an uncalibrated one (which is copied all the same).
  bool find_camera(const std::string& path, ImageCamera& camera, bool calibrated_only) const;

  // Gives cameras of one body and focal length a common group id; cameras
  // with group id -1 stay out.
  void auto_group();

  bool is_all_cameras_calibrated() const;
  bool is_any_cameras_calibrated() const;
  uint32_t calibrated_cameras_count() const;

  // The calibration file: version 6 when a camera has a radial constraint,
  // else 4 (with a warning). Written through a temporary file renamed into
  // place; false when it could not be written. False too, with nothing
  // written, when a camera would not load back as it is: an empty name, or
  // a block that image_block_reads_back refuses (a name, make or model of
  // more than 254 characters or with a line feed or NUL, a name with white
  // space at an end).
  bool save(const std::string& path) const;
  // Replaces the content with the file's (versions 4, 5, 6). The file is
  // only read: a version-5 file becomes version 6 or 4 at the next save.
  // Without `force` cameras whose image file is missing are dropped. False
  // for an unreadable file or a broken block (the repository is then empty).
  bool load(const std::string& path, bool force);
  // load() that also keeps cameras without make and model, for rewriting a
  // file without losing any of its cameras.
  bool load_all(const std::string& path);

  const Container& cameras() const { return cameras_; }
  Container& cameras() { return cameras_; }
  // The cameras sorted by name (byte order).
  std::vector<const ImageCamera*> sorted_by_name() const;

  struct LessImageCamera {
    bool operator()(const ImageCamera* a, const ImageCamera* b) const { return a->name < b->name; }
  };

 private:
  bool load_file(const std::string& path, bool force, bool keep_unnamed);

  Container cameras_;
};

// Copies the intrinsics of the first stored camera with the same focal
// length (above 0) and body onto `camera`, scaled to its image size.
bool search_and_set_internal_parameters(const ImageCameraRepository& repository, ImageCamera& camera);
bool search_and_set_internal_parameters(const InternalCameraRepository& repository, ImageCamera& camera);

// Copies f, ar, k1, k2 and the principal point from `source` to
// `destination`, scaled by the ratio of the images' longer sides; the
// destination keeps its own a1 and a2. Nothing changes when either image
// has no size.
void transfer_internal_parameters(const ImageCamera& source, ImageCamera& destination);
