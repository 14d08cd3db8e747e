// The built-in camera table and the process-wide database that answers
// "what body took this image": largest image size and sensor size for the
// make and model an image's EXIF data names, or the default camera when the
// table has no usable row. Answers are cached (at most 50).
//
// Threads: only the first build of the table's index is safe across
// threads. Every query reads and changes its instance's cache, and the
// global() instance's cache is process-wide state that nothing locks: query
// it from one thread at a time (the host's one Ruby thread does).
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "camera_database/camera_records.h"
#include "camera_database/make_model.h"

// The body handed out when the table does not know a camera.
struct DefaultCamera {
  static const char* const make;   // "DEFAULT"
  static const char* const model;  // "Typical point and shoot camera"
  static constexpr uint16_t max_width = 2268;
  static constexpr uint16_t max_height = 1512;
  static constexpr double sensor_width = 10.0;
  static constexpr double sensor_height = 6.66;
};

// Makes `info` the default camera.
void set_default_camera(CameraInfo& info);

class CameraTableIndex;

class CameraDB {
 public:
  // The table: a header row, then one row per camera, then a null pointer.
  // Rows are ';'-separated (see make_model.h); `camera_data_size` counts
  // the header and the camera rows.
  static const char* const camera_data[];
  static const uint32_t camera_data_size;

  // The process-wide instance, created with an empty cache on first use.
  static CameraDB* global();

  // The table's rows split into words, made on first use and shared by every
  // instance; a query that misses the cache looks its words up there, with
  // the answers of MakeModel::get_properties over camera_data.
  static const CameraTableIndex& table_index();

  // Fills `properties` for its make and model from the cache or the table;
  // true only when the answer has both a largest image size and a sensor
  // size. A repeated question is answered from the cache, with the same
  // record the table gave the first time.
  bool query_properties(CameraProperties& properties) const;

  // Fills the sizes of `info` from the table, or makes `info` the default
  // camera. With `set_names` and a table answer the names become the
  // table's (empty make, upper-case row name). Always true.
  bool query(CameraInfo& info, bool set_names) const;

  static constexpr size_t cache_capacity = 50;

 private:
  struct CacheEntry {
    std::string make;   // the names asked with
    std::string model;
    CameraProperties answer;
  };
  mutable std::deque<CacheEntry> cache_;  // newest first
};
