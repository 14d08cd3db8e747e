// Baseline JPEG decoder (sequential, Huffman-coded, 8-bit samples) with the
// camera data of an EXIF block.
//
// Pull use:   set_input_stream, set_image_stream, begin; when begin is true,
//             decode and end(true). Rows reach the sink as RGBColor8bit with
//             alpha 255, top row first.
// Header use: set_input_stream, read_header_only(info).
// Push use:   push_bytes with a first block that ends with the scan header,
//             then one restart interval per block.
//
// Files the decoder cannot reconstruct faithfully (progressive, lossless,
// arithmetic-coded, 12-bit, grey-scale, colour spaces other than YCbCr such
// as RGB and CMYK, sampling factors other than 1 and 2, missing tables) are
// refused by begin, as is data that does not start with SOI. Damaged entropy data (a bad code, an
// unexpected or misnumbered marker) decodes from zero bits so that the image
// still arrives complete; entropy data that simply ends (a file cut short)
// delivers only the MCU rows it holds whole and ends the sink with false.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vesk/binary_buffers.h"
#include "vesk/codecs/exif_reader.h"
#include "vesk/codecs/jpeg_decoder_pipeline.h"
#include "vesk/codecs/jpeg_markers.h"
#include "vesk/image.h"
#include "vesk/stream_interfaces.h"

namespace vesk {

// Marker parser: reads the segments up to and including the scan header.
class JPEGDecoderHeader {
 public:
  enum Flags : uint32_t {
    JFIF_OR_DRI = 1,
    FRAME = 4,
    SCAN = 8,
    EXIF = 0x20,
    REFUSED = 0x40,
    ADOBE = 0x80,  // an Adobe APP14 segment was read into `adobe`
    JFIF = 0x100,  // a JFIF APP0 segment was read
  };

  // True only when a scan header was reached and read.
  bool read(ReverseEndianBinaryIstreamBuffer& in);
  // Usable for decoding: nothing refused, tables present, a YCbCr frame of
  // three components whose every component has its tables, supported
  // sampling and a scan entry.
  bool is_valid() const;
  // Whether a three-component frame holds YCbCr rather than RGB: a JFIF
  // segment says YCbCr, an Adobe segment says RGB by transform 0, and
  // without either the identifiers R, G, B say RGB.
  bool frame_is_ycbcr() const;
  // Width, height and precision once a frame was read; camera data once an
  // EXIF block was read. Other fields stay as they were.
  bool get_image_info(VKImageInfo& info) const;
  // Fills the frame summary for the pipeline.
  void build_decoder_info(GlobalDecoderInfo& info) const;

  void skip_segment(ReverseEndianBinaryIstreamBuffer& in);
  void skip_JFIF_extension(const JFIFBase& base, ReverseEndianBinaryIstreamBuffer& in);
  bool buffer_segment(ReverseEndianBinaryIstreamBuffer& in, std::vector<unsigned char>& bytes) {
    return read_JPEG_segment(in, bytes);
  }
  void clear_tables() {
    huffman_tables.clear();
    quantization_tables.clear();
  }

  uint32_t flags = 0;
  FrameHeader frame;
  ScanHeader scan;
  DRIHeader dri;
  JFIFHeader jfif;
  AdobeHeader adobe;
  EXIFData exif;
  JPEGDecoderQuantizationTableVector quantization_tables;
  JPEGDecoderHuffmanTableVector huffman_tables;

 private:
  bool read_marker_code(ReverseEndianBinaryIstreamBuffer& in, uint16_t& code);
  bool read_app0(ReverseEndianBinaryIstreamBuffer& in);
  // Reads an APP14 segment; an Adobe one fills `adobe` and sets ADOBE.
  void read_app14(ReverseEndianBinaryIstreamBuffer& in);
};

// Driver: owns the reader, the header and the pipeline, runs the MCU loop
// and hands finished rows to the sink.
class JPEGDecoderMaster {
 public:
  JPEGDecoderMaster();

  void set_input_stream(InputStreamInterface& stream);
  void set_image_stream(ImageStreamInterface& stream) { sink = &stream; }
  bool begin(VKImageInfo& info);
  void decode();
  void end(bool ok);
  void push_bytes(const unsigned char* bytes, const unsigned& count);

  bool push_header(ReverseEndianBinaryIstreamBuffer& in);
  void push_MCU(ReverseEndianBinaryIstreamBuffer& in);
  void build_decoder_info(GlobalDecoderInfo& info) const { header.build_decoder_info(info); }

 private:
  void begin_pipeline(const VKImageInfo& info);
  void deliver_mcu_row();
  void finish_image(bool ok);

  std::unique_ptr<JPEGDecoderPipeline> pipeline;
  ImageStreamInterface* sink = nullptr;
  InputStreamInterface* input = nullptr;
  ReverseEndianBinaryIstreamBuffer reader;
  JPEGDecoderHeader header;
  GlobalDecoderInfo decoder_info;
  bool header_parsed = false;
  bool pipeline_begun = false;
  bool decoded = false;
  bool truncated = false;  // the entropy data ended before the last MCU
  uint16_t mcu_column = 0, mcu_row = 0;
};

// The decoder as the rest of the system sees it: a byte sink that can also
// pull its input from a stream.
class JPEGDecoder : public OutputStreamInterface {
 public:
  JPEGDecoder();
  ~JPEGDecoder() override;

  // Attaches the byte source; read 4096 bytes at a time.
  void set_input_stream(InputStreamInterface& stream);
  // Attaches the sink that receives the description and the rows.
  void set_image_stream(ImageStreamInterface& stream);
  // Reads the header; true when the image can be decoded.
  bool begin() override;
  // Decodes every MCU into the sink; stops after the last whole MCU row when
  // the data ends early.
  void decode();
  // Ends decoding: ends the sink when decoding ran (with false when the data
  // ended early), clears the tables and ends the input.
  void end(bool ok) override;
  // begin into `info`, then end(true); the result of begin. `info` is filled
  // with what was read even when the result is false.
  bool read_header_only(VKImageInfo& info);
  // Push mode: the first block holds the header up to the scan header, each
  // later block one restart interval. A block that ends inside its interval
  // ends the sink with false; later blocks are ignored.
  void push_bytes(const unsigned char* bytes, const unsigned& count) override;
  bool is_file() const override { return false; }

  // The description begin() filled: size and precision once the frame
  // header was read, camera data from an EXIF block.
  const VKImageInfo& image_info() const { return info; }

 private:
  std::unique_ptr<JPEGDecoderMaster> master;
  VKImageInfo info;
};

}  // namespace vesk
