// Line-match and measurement files as they may arrive: cut short, with
// counts and string lengths far beyond the data, or of every measurement
// file version. Each input is read as both kinds of file; what loads must
// save and load again to the same bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "measurements/line_match_model.h"
#include "measurements/measurement_container.h"

namespace {

std::string scratch(const char* name) {
  const char* base = std::getenv("TMPDIR");
  return std::string(base && base[0] ? base : "/tmp") + "/measurement_fuzz_" + std::to_string(::getpid()) + "_" + name;
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string input = scratch("input"), first = scratch("first"), second = scratch("second");
  {
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  LineMatchModel model;
  if (model.load(input) && model.save(first)) {
    LineMatchModel again;
    if (!again.load(first) || !again.save(second) || contents(first) != contents(second)) std::abort();
  }
  MeasurementContainer container;
  if (container.load(input)) {
    container.new_measurement(7, true);
    container.find(1, 2, true);
    if (container.save(first)) {
      MeasurementContainer again;
      if (!again.load(first) || !again.save(second) || contents(first) != contents(second)) std::abort();
    }
  }
  return 0;
}
