// Feeds arbitrary bytes to the BMP reader the way the image front end drives
// it.
#include "vesk/codecs/bmp_codec.h"

#include "codec_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  Sink sink;
  vesk::BMPReader<vesk::ImageStreamAdaptor> reader;
  reader.set_image_stream(&sink);
  vesk::VKImageInfo info;
  if (reader.begin(input, info)) {
    sink.begin(info);
    reader.read_image();
  }
  reader.end(true);
  return 0;
}
