// GIF reader (GIF87a and GIF89a): delivers the first image of a file as rows
// of RGBColor8bit pixels, top row first, interlaced images reordered. There is
// no GIF writer.
//
// Use: set_input_stream, set_image_stream, begin; when begin succeeds, decode
// and end(true). read_header_only answers the logical screen size alone.
// Every error is one "ERROR:: <code> <text>" line on the standard error
// stream; decode answers false when the image is damaged or cut short.
#pragma once

#include <vector>

#include "vesk/image.h"
#include "vesk/stream_interfaces.h"

namespace vesk {

class GIFDecoderMaster;

class GIFDecoder : public OutputStreamInterface {
 public:
  GIFDecoder();
  ~GIFDecoder() override;
  GIFDecoder(const GIFDecoder&) = delete;
  GIFDecoder& operator=(const GIFDecoder&) = delete;

  // Attaches the byte source, read through a 1024-byte buffer.
  void set_input_stream(InputStreamInterface& input);
  // Attaches the sink that receives the rows.
  void set_image_stream(ImageStreamInterface& sink);

  // Reads the header, the logical screen and the global colour table; false
  // for a file that is not a GIF or is cut short there.
  bool begin() override;
  // Walks the blocks up to the first image (extensions skipped) and delivers
  // it. True when the whole image decoded cleanly; false when the file has no
  // image, is cut short or is damaged (the rows that decoded still arrive, and
  // the sink's end gets false).
  bool decode();
  // Releases the pipeline's buffers when `release` is true, ends and detaches
  // the input.
  void end(bool release) override;

  // Reads the header as begin does, stores the logical screen width and
  // height in `info` (other fields untouched) and ends the input.
  bool read_header_only(VKImageInfo& info);

  // False when the input is exhausted or its next byte is the trailer ';';
  // the byte looked at stays unread.
  bool next_image();

  // Pushed bytes are ignored: the decoder pulls from its input.
  void push_bytes(const unsigned char*, const unsigned&) override {}
  bool is_file() const override { return false; }

  // The description made by begin (the logical screen).
  const VKImageInfo& image_info() const { return info_; }

 private:
  GIFDecoderMaster* master_;
  VKImageInfo info_;
};

}  // namespace vesk
