// Drives every image row sink with a description and rows taken from the
// input, as a damaged file would: more rows than announced, rows wider or
// narrower than the image, negative counts, a second begin part way through.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vesk/image.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  bool more() const { return pos < size; }
  uint8_t byte() { return pos < size ? data[pos++] : 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  vesk::RawImageBuffer raster;
  vesk::AlignedMultiPlaneRGBImage planes;
  vesk::AlignedRGBImage rgb;
  vesk::AlignedGrayscaleImage grey;
  vesk::AlignedMultiPlaneRGBStream to_planes(planes);
  vesk::AlignedRGBStream to_rgb(rgb);
  vesk::Aligned8BitGrayScaleStream to_grey(grey);
  vesk::ImageStreamInterface* sinks[] = {&raster, &to_planes, &to_rgb, &to_grey};
  std::vector<vesk::RGBColor8bit> row(600, vesk::RGBColor8bit(1, 2, 3, 4));
  int steps = 0;
  while (in.more() && steps++ < 2000) {
    const uint8_t op = in.byte();
    vesk::ImageStreamInterface* sink = sinks[op & 3];
    switch ((op >> 2) & 3) {
      case 0:
        sink->begin(vesk::VKImageInfo(in.byte() % 40, in.byte() % 40));
        break;
      case 1:
      case 2: {
        const int count = int(int8_t(in.byte())) * 4;  // -512 .. 508
        sink->push_row(row.data(), count);
        break;
      }
      default:
        sink->end(in.byte() & 1);
        if (op & 16) raster.exchangeRedBlueChannels();
        break;
    }
  }
  vesk::RawImageBuffer copy(raster);
  (void)copy;
  return 0;
}
