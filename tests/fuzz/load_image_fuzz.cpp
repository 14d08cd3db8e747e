// Feeds arbitrary bytes to the image file front end through a real file, the
// way callers use it: the file is named with the extension its magic bytes
// suggest (any of ours when they suggest none, so every codec also meets
// files of other formats), then loaded into each image kind, described by
// its header and, when it decoded, saved again.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vesk/image_file.h"

namespace {

const char* const kOutputs[] = {"bmp", "jpg", "ppm", "png"};

// Kept in a plain array: the exit handler that empties the folder runs after
// static objects are gone.
char work_dir_path[4096];

void remove_work_dir() {
  for (const char* out : kOutputs)
    ::unlink((std::string(work_dir_path) + "/output." + out).c_str());
  ::rmdir(work_dir_path);
}

const char* work_dir() {
  if (!work_dir_path[0]) {
    const char* base = std::getenv("TMPDIR");
    const std::string pattern = std::string(base && *base ? base : "/tmp") + "/load_image_fuzz-XXXXXX";
    if (pattern.size() >= sizeof work_dir_path) std::abort();
    pattern.copy(work_dir_path, pattern.size());
    if (!::mkdtemp(work_dir_path)) std::abort();
    std::atexit(remove_work_dir);
  }
  return work_dir_path;
}

const char* extension_for(const uint8_t* data, size_t size) {
  static const char* const kAll[] = {"bmp", "jpeg", "jpg", "gif", "ppm", "pgm", "png"};
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return "bmp";
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) return "jpg";
  if (size >= 3 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F') return "gif";
  if (size >= 4 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G') return "png";
  if (size >= 2 && data[0] == 'P' && (data[1] == '2' || data[1] == '5')) return "pgm";
  if (size >= 2 && data[0] == 'P' && (data[1] == '3' || data[1] == '6')) return "ppm";
  return kAll[size ? data[size - 1] % 7 : 0];
}

bool write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// Reads every pixel, so that rows the sinks never filled would show up
// under a memory checker.
unsigned touch(const vesk::AlignedMultiPlaneRGBImage& image) {
  unsigned sum = 0;
  if (!image.has_block()) return 0;
  for (const auto& plane : image.planes)
    for (int y = 0; y < plane.height(); ++y)
      for (int x = 0; x < plane.width(); ++x) sum += plane.row(y)[x];
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string extension = extension_for(data, size);
  const std::string path = std::string(work_dir()) + "/input." + extension;
  if (!write_file(path, data, size)) return 0;

  vesk::VKImageInfo info;
  vesk::get_image_info(path, info);

  vesk::AlignedMultiPlaneRGBImage planes;
  const bool loaded = vesk::load_image(path, planes);
  volatile unsigned sink = touch(planes);
  (void)sink;

  vesk::AlignedRGBImage rgb;
  vesk::load_image(path, rgb);
  if (extension == "pgm" || extension == "ppm") {
    vesk::AlignedGrayscaleImage grey;
    vesk::load_pgm_image(path, grey);
  }

  // Decoded images go back out through every writer; small ones only, so
  // that the run stays quick.
  if (loaded && std::size_t(planes.width()) * planes.height() <= 4096) {
    planes.has_alpha = size > 0 && (data[0] & 1) != 0;
    for (const char* out : kOutputs)
      vesk::save_image(std::string(work_dir()) + "/output." + out, planes);
  }
  ::unlink(path.c_str());
  return 0;
}
