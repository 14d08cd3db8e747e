// Feeds arbitrary bytes to the model file texture locator as a model file:
// the scan for the materials section and the name records, and the filling
// of image location records, with names taken from the input itself.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <streambuf>

#include "optimiser/texture_locator.h"

namespace {

// Swallows the locator's progress lines.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NullBuffer null;
  std::streambuf* saved_out = std::cout.rdbuf(&null);
  std::streambuf* saved_log = std::clog.rdbuf(&null);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // Names: the first few short printable runs of the input, and a fixed one.
  std::vector<std::string> names{"a"};
  for (std::size_t k = 0; k + 1 < size && names.size() < 4; k += 7) names.push_back(bytes.substr(k, 1 + data[k] % 3));
  {
    std::istringstream in(bytes);
    std::deque<ImageLoc> found(1);
    GetImageLocation::find_image_locations(in, names, found);
    if (found.size() > names.size()) std::abort();
    for (const ImageLoc& loc : found)
      if (loc.name.empty() || loc.data_position > size || loc.name_position >= loc.data_position) std::abort();
  }
  {
    std::istringstream in(bytes);
    std::deque<ImageLocation> records(names.size());
    for (std::size_t k = 0; k < names.size(); ++k) records[k].image_name = names[k];
    GetImageLocation::modify_image_locations(in, "model", records);
    for (const ImageLocation& r : records)
      if (r.data_position > size) std::abort();
  }
  std::cout.rdbuf(saved_out);
  std::clog.rdbuf(saved_log);
  return 0;
}
