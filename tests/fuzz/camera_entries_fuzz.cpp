// Caption-value text as users and other programs leave it: body blocks,
// user image-info files and camera table rows, cut short, overlong or with
// captions out of place; camera lists whose counts promise more blocks than
// follow. Reading must stop cleanly whatever the counts say. Read as a make,
// a model and table rows, one a line, the text is also asked of the camera
// table split once and of the scan of every row: they must answer alike.
#include <cstddef>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "camera_database/camera_table_index.h"
#include "camera_database/camera_text.h"
#include "camera_database/entry_loader.h"
#include "camera_database/make_model.h"

namespace {

template <typename T>
bool same(const T& a, const T& b) {
  return a == b || (a != a && b != b);  // NaN read from a row equals NaN
}

template <typename T>
bool same(const PropertyValue<T>& a, const PropertyValue<T>& b) {
  return a.is_set == b.is_set && same(a.value, b.value);
}

template <typename T>
bool same(const PropertyValue<PropertySize<T>>& a, const PropertyValue<PropertySize<T>>& b) {
  return a.is_set == b.is_set && same(a.value.width, b.value.width) && same(a.value.height, b.value.height);
}

bool same(const CameraProperties& a, const CameraProperties& b) {
  return same(a.make, b.make) && same(a.model, b.model) && same(a.lens, b.lens) &&
         same(a.max_resolution, b.max_resolution) && same(a.interpolated_resolution, b.interpolated_resolution) &&
         same(a.sensor_inches, b.sensor_inches) && same(a.sensor_size, b.sensor_size) &&
         same(a.focal_length_w, b.focal_length_w) && same(a.focal_length_t, b.focal_length_t);
}

// The first two lines are the names asked, the others the rows; an empty
// line stands for a null entry of the table.
void compare_index_with_scan(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (lines.size() < 2) return;
  std::vector<const char*> rows;
  for (size_t i = 2; i < lines.size(); ++i) rows.push_back(lines[i].empty() ? nullptr : lines[i].c_str());
  const uint32_t count = uint32_t(rows.size());
  const CameraTableIndex index(rows.data(), count);
  CameraProperties scanned;
  scanned.make.set(lines[0]);
  scanned.model.set(lines[1]);
  CameraProperties looked_up = scanned;
  const bool scan_found = MakeModel::get_properties(scanned, rows.data(), count);
  const bool index_found = index.get_properties(looked_up);
  if (scan_found != index_found || !same(scanned, looked_up)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    std::istringstream in(text);
    std::map<std::string, UserImageInfo> infos;
    load_user_image_infos(in, infos);
  }
  {
    std::istringstream in(text);
    CameraInfo info;
    in >> info;
    UserImageInfo user;
    in >> user;
    EntryLoader loader(in, 256, true);
    loader.check_caption("Camera");
    int32_t group = 0;
    bool flag = false;
    double value = 0;
    std::string caption, free_value;
    loader.load_entry_safe("Group Id", group);
    loader.load_free_entry(caption, free_value);
    loader.load_entry_safe("Is Disabled", flag);
    loader.load_entry_safe_ex("f", value);
  }
  {
    // Short buffers take the same paths with lines cut at their limit.
    std::istringstream in(text);
    EntryLoader loader(in, 0, true);
    std::string value;
    loader.load_entry_safe("Make", value);
    loader.check_caption("Camera");
  }
  {
    std::istringstream in(text);
    std::vector<ImageCamera> cameras;
    load_t(in, cameras);
  }
  {
    std::vector<ImageCamera> storage(2);
    ReferenceVector<ImageCamera> list(storage);
    std::istringstream in(text);
    load_t(in, list);
  }
  CameraProperties properties;
  fill_properties(text, properties);
  properties.make.set("canon");
  properties.model.set("powershot a70");
  const char* rows[] = {text.c_str()};
  MakeModel::get_properties(properties, rows, 1);
  compare_index_with_scan(text);
  return 0;
}
