/*
 * Reads and writes the text files that hold cameras, and edits calibration files in place.
 * Everything written here ends in write_file, which keeps the old file unless the whole new text
 * went out. Both repository loads end in load_file, which picks the block layout from the version
 * number at the top, while the list functions leave the format to load_t and save_t. Moving and
 * scaling share rewrite_calibrated_cameras: load the whole file, change translations in memory,
 * save to the same path.
 */
#include "camera_database/calibration_files.h"

#include <cmath>
#include <iostream>

#include "camera_database/camera_text.h"
#include "camera_database/entry_loader.h"
#include "camera_database/image_camera_repository.h"
#include "vesk/assert.h"
#include "vesk/file_streams.h"
#include "vesk/number_text.h"

namespace {

// Writes through `write` into a file replaced only when all went well.
template <typename Write>
bool write_file(const std::string& path, Write write) {
  vesk::FileOutputStream out(path.c_str());
  if (out.fail()) return false;
  vesk::use_classic_numbers(out);
  // The callback returns false when it gives up part way; discarding then keeps the half-written
  // text from replacing the old file.
  if (!write(out)) {
    out.discard();
    return false;
  }
  // Flushing before the test brings out write errors still hidden in the buffer, such as a full
  // disk, while the output can still be discarded.
  out.flush();
  if (out.fail() || out.bad()) {
    out.discard();
    return false;
  }
  return out.close();
}

// Applies change to the calibrated cameras of a file and saves it to the same path. Uncalibrated
// cameras are left unchanged but stay in the repository, so they are written back too.
template <typename Change>
bool rewrite_calibrated_cameras(const std::string& path, Change change) {
  ImageCameraRepository repository;
  // load_all forces insertion and keeps cameras without make and model. A plain load could leave
  // some out, and the save below would then delete them from the file.
  if (!repository.load_all(path)) return false;
  for (auto& entry : repository.cameras()) {
    ImageCamera& camera = entry.second;
    if (!camera.calibrated) {
      std::cout << "skipping uncalibrated camera" << std::endl;
      continue;
    }
    change(camera);
  }
  return repository.save(path);
}

}  // namespace

bool ImageCameraRepository::save(const std::string& path) const {
  const std::vector<const ImageCamera*> list = sorted_by_name();
  // Refused before the file is touched: a camera that would not load back
  // (or load under another name, no longer naming its photograph) would
  // leave a file that loses cameras in place of a good one.
  for (const ImageCamera* camera : list)
    if (camera->name.empty() || !image_block_reads_back(*camera)) return false;
  bool constrained = false;
  // Written as !(x == 0) so that NaN counts as non-zero. One such camera switches the whole file
  // to version 6, because the reader chooses the block layout once per file; with a1 and a2 zero
  // everywhere the file is version 4.
  for (const ImageCamera* camera : list) constrained = constrained || !(camera->a1 == 0) || !(camera->a2 == 0);
  return write_file(path, [&](std::ostream& out) {
    if (!constrained) vesk::VKwarning(0) << "SAVING NON-ORTHOGONAL RADIAL DISTORTIONS" << std::endl;
    out << "ImageCameraRepository_stream_version: " << (constrained ? 6 : 4) << '\n';
    out << "Number of Cameras: " << list.size() << '\n';
    for (const ImageCamera* camera : list) {
      out << "[Camera]\n";
      save_image_block(out, *camera, constrained);
      out << '\n';
      if (out.fail()) return false;
    }
    return true;
  });
}

bool ImageCameraRepository::load(const std::string& path, bool force) { return load_file(path, force, false); }

bool ImageCameraRepository::load_all(const std::string& path) { return load_file(path, true, true); }

// A file that cannot be opened leaves the current cameras as they were. Once it is open the
// repository is emptied, so an unknown version or a read error ends with no cameras instead of a
// partial set.
bool ImageCameraRepository::load_file(const std::string& path, bool force, bool keep_unnamed) {
  int version = -1;
  {
    vesk::FileInputStream in(path.c_str());
    if (in.fail()) return false;
    vesk::use_classic_numbers(in);
    cameras_.clear();
    // Skips the caption through its colon, within 1111 characters, so that the next read meets the
    // number.
    in.ignore(1111, ':');
    if (!(in >> version)) version = -1;
    if (version == 4) {
      vesk::VKwarning(0) << "LOADING NON-ORTHOGONAL RADIAL DISTORTIONS" << std::endl;
    } else if (version != 5 && version != 6) {
      return false;
    }
    EntryLoader loader(in);
    uint32_t count = 0;
    loader.load_entry_safe("Number of Cameras", count);
    // Blocks are read as they come; the count never sizes anything.
    uint32_t handed = 0;
    for (uint32_t i = 0; i < count && !in.fail(); ++i) {
      ImageCamera camera;
      if (loader.check_caption("Camera")) load_main(in, camera, version == 6);
      if (version == 4) {
        camera.a1 = camera.a2 = 0;
        camera.k0 = camera.a1 * camera.k1 + camera.a2 * camera.k2;
        ASSERT_AT(camera.k0 == 0, "mesh/BundleAdjustBase", 447, "k0() == 0");
      }
      // Tested before insert, so a block cut short by a read error is not added.
      if (in.fail()) break;
      if (!keep_unnamed && camera.camera_info.make().empty() && camera.camera_info.model().empty()) continue;
      // Ids count the cameras handed to insert, not the blocks read: of three blocks whose second
      // is skipped as unnamed, the first and third get ids 0 and 1.
      camera.camera_id = int32_t(handed++);
      insert(camera, false, force);
    }
    if (in.fail() || in.bad()) {
      cameras_.clear();
      return false;
    }
  }
  // A version-5 file is not rewritten here: without force the cameras of
  // photographs missing on this machine were not kept, and a rewrite would
  // drop them from the file. The next explicit save writes the new version.
  return true;
}

bool load(const std::string& path, std::vector<ImageCamera>& cameras) {
  vesk::FileInputStream in(path.c_str());
  if (in.fail()) {
    cameras.clear();
    return false;
  }
  return load_t(in, cameras);
}

// Clearing this list on failure drops the pointers; the caller's cameras themselves remain.
bool load(const std::string& path, ReferenceVector<ImageCamera>& cameras) {
  vesk::FileInputStream in(path.c_str());
  if (in.fail()) {
    cameras.clear();
    return false;
  }
  return load_t(in, cameras);
}

bool save(const std::string& path, const std::vector<ImageCamera>& cameras) {
  return write_file(path, [&](std::ostream& out) { return save_t(out, cameras); });
}

bool save(const std::string& path, const ReferenceVector<ImageCamera>& cameras) {
  return write_file(path, [&](std::ostream& out) { return save_t(out, cameras); });
}

bool translate_calibration_file(const std::string& path, const vesk::Coordinate3D<double>& offset) {
  if (!std::isfinite(offset.x) || !std::isfinite(offset.y) || !std::isfinite(offset.z)) return false;
  return rewrite_calibrated_cameras(path, [&](ImageCamera& camera) {
    // With x = R * X + t the centre is C = -R^T * t, so moving C by the offset turns t into t - R
    // * offset. For an identity R, t = (5, 5, 5) and offset (1, 2, 3) give (4, 3, 2).
    const double (&R)[4][4] = camera.rotation;
    camera.tx -= R[0][0] * offset.x + R[0][1] * offset.y + R[0][2] * offset.z;
    camera.ty -= R[1][0] * offset.x + R[1][1] * offset.y + R[1][2] * offset.z;
    camera.tz -= R[2][0] * offset.x + R[2][1] * offset.y + R[2][2] * offset.z;
  });
}

bool scale_calibration_file(const std::string& path, double factor) {
  if (!std::isfinite(factor)) return false;
  // The rotation stays, so the centre -R^T * t is multiplied by the same factor as t.
  return rewrite_calibrated_cameras(path, [&](ImageCamera& camera) {
    camera.tx *= factor;
    camera.ty *= factor;
    camera.tz *= factor;
  });
}
