// Feeds arbitrary bytes to the PNG reader the way the image front end drives
// it, header-only query included.
#include "vesk/codecs/png_reader.h"

#include "codec_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    Input input(data, size);
    vesk::PNG::PNGFileReader reader;
    vesk::VKImageInfo info;
    if (reader.begin(input, info, true)) reader.read_after_imagedata();
    reader.end(true);
  }
  Input input(data, size);
  Sink sink;
  vesk::PNG::PNGReader<vesk::ImageStreamAdaptor> reader;
  reader.set_image_stream(&sink);
  vesk::VKImageInfo info;
  if (reader.begin(input, info, false)) {
    reader.info = info;
    sink.begin(info);
    reader.read_image();
    reader.read_after_imagedata();
  }
  reader.end(true);
  return 0;
}
