#include "camera_database/camera_db.h"

#include "camera_database/camera_table_index.h"

const char* const DefaultCamera::make = "DEFAULT";
const char* const DefaultCamera::model = "Typical point and shoot camera";

void set_default_camera(CameraInfo& info) {
  info.make = std::string(DefaultCamera::make);
  info.model = std::string(DefaultCamera::model);
  info.max_width = DefaultCamera::max_width;
  info.max_height = DefaultCamera::max_height;
  info.sensor_width = DefaultCamera::sensor_width;
  info.sensor_height = DefaultCamera::sensor_height;
}

CameraDB* CameraDB::global() {
  static CameraDB database;
  return &database;
}

const CameraTableIndex& CameraDB::table_index() {
  // Built on the first query, once (the initialisation of a local static
  // is safe across threads), and only read after that.
  static const CameraTableIndex index(camera_data, camera_data_size);
  return index;
}

bool CameraDB::query_properties(CameraProperties& properties) const {
  const std::string& make = properties.make.value;
  const std::string& model = properties.model.value;
  // Asked with the names of an earlier question, or with the table's names
  // that query() writes back. Models tell entries apart sooner than makes.
  for (const CacheEntry& entry : cache_) {
    if ((entry.model == model && entry.make == make) ||
        (entry.answer.model.value == model && entry.answer.make.value == make)) {
      properties = entry.answer;
      return true;
    }
  }
  CacheEntry entry{make, model, CameraProperties()};
  if (!table_index().get_properties(properties)) return false;
  if (!properties.is_usable()) return false;
  entry.answer = properties;
  cache_.push_front(entry);
  while (cache_.size() > cache_capacity) cache_.pop_back();
  return true;
}

bool CameraDB::query(CameraInfo& info, bool set_names) const {
  CameraProperties properties;
  properties.make.set(info.make);
  properties.model.set(info.model);
  if (!query_properties(properties)) {
    set_default_camera(info);
    return true;
  }
  if (set_names) {
    info.make = properties.make.value;
    info.model = properties.model.value;
  }
  info.max_width = properties.max_resolution.value.width;
  info.max_height = properties.max_resolution.value.height;
  info.sensor_width = properties.sensor_size.value.width;
  info.sensor_height = properties.sensor_size.value.height;
  return true;
}
