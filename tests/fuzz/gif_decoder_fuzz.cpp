// Feeds arbitrary bytes to the GIF decoder the way the image front end drives
// it, header-only query included.
#include "vesk/codecs/gif_decoder.h"

#include "codec_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    Input input(data, size);
    vesk::GIFDecoder decoder;
    decoder.set_input_stream(input);
    vesk::VKImageInfo info;
    decoder.read_header_only(info);
  }
  Input input(data, size);
  Sink sink;
  vesk::GIFDecoder decoder;
  decoder.set_input_stream(input);
  decoder.set_image_stream(sink);
  if (decoder.begin()) decoder.decode();
  decoder.end(true);
  return 0;
}
