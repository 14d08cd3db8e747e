// Feeds arbitrary bytes to the PNM reader the way the image front end drives
// it, header-only query and the push form included.
#include "vesk/codecs/pnm_codec.h"

#include "codec_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    Input input(data, size);
    vesk::PNMReader reader;
    reader.set_input_stream(input);
    vesk::VKImageInfo info;
    reader.read_header_only(info);
  }
  {
    Input input(data, size);
    Sink sink;
    vesk::PNMReader reader;
    reader.set_input_stream(input);
    reader.set_image_stream(sink);
    if (reader.begin()) reader.read_image();
    reader.end(true);
  }
  Sink sink;
  vesk::PNMReader pushed;
  pushed.set_image_stream(sink);
  const size_t half = size / 2;
  pushed.push_bytes(data, unsigned(half));
  pushed.push_bytes(data + half, unsigned(size - half));
  return 0;
}
