// Caption-value text as users and other programs leave it: body blocks,
// user image-info files and camera table rows, cut short, overlong or with
// captions out of place; camera lists whose counts promise more blocks than
// follow. Reading must stop cleanly whatever the counts say.
#include <cstddef>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "camera_database/camera_text.h"
#include "camera_database/entry_loader.h"
#include "camera_database/make_model.h"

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
  return 0;
}
