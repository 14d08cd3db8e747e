// Calibration files (versions 4, 5 and 6), camera list files and internal
// camera database files as they may stand on disk: cut short, edited by
// hand, with counts far beyond their blocks. Loading must end cleanly and
// leave the file as it was; what loaded must survive a save and a load.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "camera_database/calibration_files.h"
#include "camera_database/calibration_merge.h"
#include "camera_database/image_camera_repository.h"
#include "camera_database/internal_camera_repository.h"

namespace {

// A private folder, in memory where the system has one: every input is
// written, renamed and rewritten several times.
const std::string& scratch_folder() {
  static const std::string folder = [] {
    std::string pattern = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    pattern += "/korvu-calibration-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) std::abort();
    return std::string(name.data());
  }();
  // Removed with everything in it when the run ends.
  static const struct Cleanup {
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  } cleanup;
  (void)cleanup;
  return folder;
}

void write(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

bool holds(const std::string& path, const uint8_t* data, size_t size) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes == std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = scratch_folder() + "/input.cal";
  const std::string database = scratch_folder() + "/internal.db";
  {
    write(path, data, size);
    ImageCameraRepository repository;
    repository.load(path, false);
    if (!holds(path, data, size)) std::abort();  // a load only reads
    if (repository.load(path, true)) {
      // Whatever loaded must survive a save and a load unchanged in number.
      const std::string again = scratch_folder() + "/again.cal";
      if (repository.save(again)) {
        ImageCameraRepository back;
        if (!back.load(again, true) || back.cameras().size() != repository.cameras().size()) std::abort();
      }
    }
    write(path, data, size);
    repository.load_all(path);
  }
  {
    write(path, data, size);
    InternalCameraRepository db;
    db.load(path);
    std::vector<ImageCamera> cameras(2);
    cameras[0].image_focal_length = 5.4f;
    cameras[0].image_width = 2048;
    cameras[0].image_height = 1536;
    search_and_set_internal_parameters(db, cameras[0]);
    ::unlink(database.c_str());
    write(path, data, size);
    add_calibration_to_internal_camera_db(path, database);
  }
  {
    write(path, data, size);
    std::vector<ImageCamera> cameras;
    load(path, cameras);
    std::vector<ImageCamera> storage(3);
    ReferenceVector<ImageCamera> list(storage);
    load(path, list);
  }
  return 0;
}
