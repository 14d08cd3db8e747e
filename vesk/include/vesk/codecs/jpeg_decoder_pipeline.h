// The decoding pipeline of one baseline scan: Huffman decoding with restart
// handling, dequantisation and inverse DCT into per-component MCU buffers,
// and YCbCr to RGB conversion into a buffer that holds one row of MCUs.
//
// Each stage is a class template over the next stage and derives from it, so
// one object holds the state of all of them and calls go straight through:
//   JPEGHuffmanDecoder<JPEGInverseDCTFloat<unsigned char, 8, JPEGYCbCrToRGB<ImageStreamAdaptor>>>
// Nothing here allocates per MCU; begin() allocates the row buffer and the
// converter once per image.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "vesk/binary_buffers.h"
#include "vesk/codecs/image_stream_adaptor.h"
#include "vesk/codecs/jpeg_idct.h"
#include "vesk/codecs/jpeg_markers.h"
#include "vesk/codecs/jpeg_tables.h"
#include "vesk/image.h"

namespace vesk {

struct GlobalComponentInfo {
  uint8_t H = 1, V = 1;
  uint8_t quantization = 0;  // position in the quantisation table vector
  uint8_t dc = 0, ac = 0;    // positions in the Huffman table vector
};

// Frame summary handed to the pipeline; components in ascending identifier
// order, the first three taken as Y, Cb and Cr.
struct GlobalDecoderInfo {
  uint16_t mcu_columns = 0, mcu_rows = 0;
  uint8_t Hmax = 1, Vmax = 1;
  uint16_t restart_interval = 0;
  unsigned component_count = 0;
  GlobalComponentInfo components[4];
  const JPEGDecoderQuantizationTableVector* quantization_tables = nullptr;
  const JPEGDecoderHuffmanTableVector* huffman_tables = nullptr;
};

// ---------------------------------------------------------------------------
// Colour stage.

// Pixels of one MCU row; the decoder delivers its rows once the row is done.
template <class P>
struct JPEGDecoderImageBuffer {
  // 32-bit: a 65535-pixel row padded to whole MCUs does not fit 16 bits.
  uint32_t padded_width = 0;
  uint16_t height = 0;
  uint32_t horizontal_offset = 0;
  std::vector<P> pixels;
  P* row(unsigned r) { return pixels.data() + std::size_t(r) * padded_width; }
  void create(uint32_t width, uint16_t rows) {
    padded_width = width;
    height = rows;
    horizontal_offset = 0;
    pixels.assign(std::size_t(width) * rows, P(0, 0, 0, 255));
  }
};

// Where the samples of MCU pixel (x, y) lie in a component's buffer:
// samples[row_index[y] + column_index[x]], which replicates subsampled pixels.
template <class T>
struct JPEGUpsampledBlock {
  const T* samples = nullptr;
  uint8_t row_index[16] = {};
  uint8_t column_index[16] = {};

  static void build_indices(uint8_t* table, uint8_t repeat, uint8_t count, uint8_t step) {
    for (unsigned i = 0; i < count; ++i) table[i] = static_cast<uint8_t>(i / repeat * step);
  }
  void build_indices(uint8_t h_ratio, uint8_t v_ratio, uint8_t mcu_width, uint8_t mcu_height) {
    build_indices(row_index, v_ratio, mcu_height, static_cast<uint8_t>(mcu_width / h_ratio));
    build_indices(column_index, h_ratio, mcu_width, 1);
  }
};

// The conversions of one MCU into the row buffer. The four fixed layouts
// cover the usual sampling; convert_generic places any layout of factors 1
// and 2 through the upsampled blocks' index tables.
class JPEGYCbCrToRGBBase {
 public:
  typedef void (JPEGYCbCrToRGBBase::*Conversion)(JPEGDecoderImageBuffer<RGBColor8bit>&,
                                                 const JPEGUpsampledBlock<unsigned char>&,
                                                 const JPEGUpsampledBlock<unsigned char>&,
                                                 const JPEGUpsampledBlock<unsigned char>&, uint16_t,
                                                 uint16_t);

  virtual void convert_v2_h2(JPEGDecoderImageBuffer<RGBColor8bit>& out, const JPEGUpsampledBlock<unsigned char>& y,
                             const JPEGUpsampledBlock<unsigned char>& cb,
                             const JPEGUpsampledBlock<unsigned char>& cr, uint16_t w, uint16_t h) = 0;
  virtual void convert_v1_h1(JPEGDecoderImageBuffer<RGBColor8bit>& out, const JPEGUpsampledBlock<unsigned char>& y,
                             const JPEGUpsampledBlock<unsigned char>& cb,
                             const JPEGUpsampledBlock<unsigned char>& cr, uint16_t w, uint16_t h) = 0;
  virtual void convert_v2_h1(JPEGDecoderImageBuffer<RGBColor8bit>& out, const JPEGUpsampledBlock<unsigned char>& y,
                             const JPEGUpsampledBlock<unsigned char>& cb,
                             const JPEGUpsampledBlock<unsigned char>& cr, uint16_t w, uint16_t h) = 0;
  virtual void convert_v1_h2(JPEGDecoderImageBuffer<RGBColor8bit>& out, const JPEGUpsampledBlock<unsigned char>& y,
                             const JPEGUpsampledBlock<unsigned char>& cb,
                             const JPEGUpsampledBlock<unsigned char>& cr, uint16_t w, uint16_t h) = 0;
  virtual void convert_generic(JPEGDecoderImageBuffer<RGBColor8bit>& out,
                               const JPEGUpsampledBlock<unsigned char>& y,
                               const JPEGUpsampledBlock<unsigned char>& cb,
                               const JPEGUpsampledBlock<unsigned char>& cr, uint16_t w, uint16_t h) = 0;

  // Selects the fixed layout for the luminance-to-chrominance ratios, or the
  // generic one when `generic` is set or the ratios match no fixed layout,
  // and the instruction set that goes with the selected block forms.
  void begin(uint8_t h_ratio, uint8_t v_ratio, bool generic = false);
  Conversion conversion() const { return selected; }
  void convert(JPEGDecoderImageBuffer<RGBColor8bit>& out, const JPEGUpsampledBlock<unsigned char>& y,
               const JPEGUpsampledBlock<unsigned char>& cb, const JPEGUpsampledBlock<unsigned char>& cr,
               uint16_t w, uint16_t h) {
    (this->*selected)(out, y, cb, cr, w, h);
  }

 protected:
  ~JPEGYCbCrToRGBBase() = default;
  Conversion selected = &JPEGYCbCrToRGBBase::convert_generic;
  bool avx2 = false;  // the AVX2 block forms were selected when the image began
};

// Fixed-point conversion without tables.
class JPEGYCbCrToRGB_notable final : public JPEGYCbCrToRGBBase {
 public:
  void convert_v2_h2(JPEGDecoderImageBuffer<RGBColor8bit>& out, const JPEGUpsampledBlock<unsigned char>& y,
                     const JPEGUpsampledBlock<unsigned char>& cb, const JPEGUpsampledBlock<unsigned char>& cr,
                     uint16_t w, uint16_t h) override;
  void convert_v1_h1(JPEGDecoderImageBuffer<RGBColor8bit>& out, const JPEGUpsampledBlock<unsigned char>& y,
                     const JPEGUpsampledBlock<unsigned char>& cb, const JPEGUpsampledBlock<unsigned char>& cr,
                     uint16_t w, uint16_t h) override;
  void convert_v2_h1(JPEGDecoderImageBuffer<RGBColor8bit>& out, const JPEGUpsampledBlock<unsigned char>& y,
                     const JPEGUpsampledBlock<unsigned char>& cb, const JPEGUpsampledBlock<unsigned char>& cr,
                     uint16_t w, uint16_t h) override;
  void convert_v1_h2(JPEGDecoderImageBuffer<RGBColor8bit>& out, const JPEGUpsampledBlock<unsigned char>& y,
                     const JPEGUpsampledBlock<unsigned char>& cb, const JPEGUpsampledBlock<unsigned char>& cr,
                     uint16_t w, uint16_t h) override;
  void convert_generic(JPEGDecoderImageBuffer<RGBColor8bit>& out, const JPEGUpsampledBlock<unsigned char>& y,
                       const JPEGUpsampledBlock<unsigned char>& cb, const JPEGUpsampledBlock<unsigned char>& cr,
                       uint16_t w, uint16_t h) override;
};

// One pixel from Y, Cb, Cr in 16-bit fixed point; alpha 255.
inline RGBColor8bit jpeg_ycbcr_to_rgb(int Y, int Cb, int Cr) {
  const int y = 16 * Y + 8;
  const int cb = 16 * (Cb - 128);
  const int cr = 16 * (Cr - 128);
  int r = y + ((91881 * cr) >> 16);
  int g = y + ((-22553 * cb) >> 16) + ((-46801 * cr) >> 16);
  int b = y + ((116130 * cb) >> 16);
  r = r < 0 ? 0 : (r > 4080 ? 4080 : r);
  g = g < 0 ? 0 : (g > 4080 ? 4080 : g);
  b = b < 0 ? 0 : (b > 4080 ? 4080 : b);
  return RGBColor8bit(static_cast<unsigned char>(r >> 4), static_cast<unsigned char>(g >> 4),
                      static_cast<unsigned char>(b >> 4), 255);
}

template <class Sink>
class JPEGYCbCrToRGB : public Sink {
 public:
  // Chooses the conversion, creates the row buffer and begins the sink.
  void begin(const VKImageInfo& info, const GlobalDecoderInfo& decoder);
  void free_converter() { converter.reset(); }

  JPEGDecoderImageBuffer<RGBColor8bit> row_buffer;
  uint16_t image_width = 0;
  uint16_t rows_left = 0;

 protected:
  std::unique_ptr<JPEGYCbCrToRGB_notable> converter;
};

// ---------------------------------------------------------------------------
// Inverse DCT stage and the MCU sample buffers.

template <class T>
struct MCUUpsampler {
  uint16_t column = 0, row = 0;
  uint16_t mcu_width = 8, mcu_height = 8;
  unsigned component_count = 0;
  struct Component {
    T samples[16 * 16];
    uint8_t width = 8, height = 8;
    uint8_t row_offsets[16];
  } components[4];
  JPEGUpsampledBlock<T> blocks[4];

  void begin(const VKImageInfo& info, const GlobalDecoderInfo& decoder);
};

template <class T, int N, class Next>
class JPEGInverseDCTFloat : public Next {
 public:
  float dequantization[4][64];
  uint8_t quantization_slot[4] = {0, 0, 0, 0};
  MCUUpsampler<T> upsampler;
};

// ---------------------------------------------------------------------------
// Huffman stage.

template <class Next>
class JPEGHuffmanDecoder : public Next {
 public:
  // One decoding table with a 10-bit lookahead (T.81 F.2.2.3), which holds
  // nearly every code of a photograph's tables.
  static const unsigned kLookahead = 10;
  struct Decoder {
    uint8_t symbols[256];
    int32_t maxcode[18];
    int32_t valoffset[17];
    uint8_t lookahead_length[1 << kLookahead];
    uint8_t lookahead_symbol[1 << kLookahead];
    // For a 10-bit prefix holding a whole AC code and its value bits: the
    // value times 65536, plus the run times 256, plus the bits used; 0
    // otherwise. The bits used fill the low six bits alone, so the entry
    // itself serves as the shift count of the bit buffer.
    int32_t fast_ac[1 << kLookahead];
    void Build(const JPEGDecoderHuffmanTable& table);
  };

  // Sets up every stage for the frame, then begins the image sink.
  void begin(const VKImageInfo& info, const GlobalDecoderInfo& decoder);
  // Decodes one MCU from the reader and converts it into the row buffer.
  void decode_MCU(ReverseEndianBinaryIstreamBuffer* reader, const uint16_t& column, const uint16_t& row);
  // Forgets bytes taken from a previous reader or pushed block. Running out
  // of bytes is not final across sources: a pushed block that held the whole
  // of its interval without the restart marker lets the next block go on.
  void reset_source() {
    source = nullptr;
    source_position = source_count = 0;
    if (data_ended && !starved) {
      data_ended = false;
      marker_hit = false;
    }
  }
  // True once an MCU needed bits beyond the end of the data: that MCU and
  // everything after it are missing, not damaged, and are not delivered.
  bool ran_out() const { return starved; }

  static const unsigned kSlots = 8;
  Decoder decoders[kSlots];

 private:
  void fill();
  // The common case of fill on a copy of the bit buffer: when the source
  // holds eight more bytes, the whole bytes that fit, taken at once when
  // none is 0xFF. False, with nothing taken, otherwise.
  bool fill_from_buffer(uint64_t& buffer, int& held);
  bool next_byte(uint8_t& b) {
    if (source_position < source_count) {
      b = source_bytes[source_position++];
      return true;
    }
    return refill_byte(b);
  }
  bool refill_byte(uint8_t& b);
  int decode_symbol(const Decoder& d);
  int receive(int s) {
    // s is at most 16: the loader refuses DC tables with larger categories.
    if (s == 0) return 0;
    if (count < s) fill();
    const uint32_t v = static_cast<uint32_t>(bits >> (64 - s));
    drop_bits(s);
    return static_cast<int>(v);
  }
  // Past a marker the buffer holds zero bits; past the end of the data those
  // bits were never there, and the MCU taking them is incomplete.
  void drop_bits(int n) {
    bits <<= n;
    count -= n;
    if (count < 0) {
      count = 0;
      if (data_ended) starved = true;
    }
  }
  static int extend(int v, int s) { return s == 0 ? 0 : (v < (1 << (s - 1)) ? v - (1 << s) + 1 : v); }
  void search_restart_marker();

  struct ComponentState {
    uint8_t dc = 0, ac = 0, H = 1, V = 1;
    int16_t predictor = 0;
  } component_state[4];
  unsigned component_count = 0;

  // Entropy state: a left-aligned bit buffer; once a marker or the end of the
  // data is met no byte is read and the buffer supplies zero bits.
  uint64_t bits = 0;
  int count = 0;
  bool marker_hit = false;
  bool data_ended = false;  // marker_hit came from the end of the data
  bool starved = false;     // bits were taken beyond the end of the data
  bool restart_seen = false;
  uint8_t expected_restart = 0;
  uint32_t since_restart = 0;
  uint32_t restart_interval = 0xFFFFFFFFu;

  ReverseEndianBinaryIstreamBuffer* source = nullptr;
  unsigned source_position = 0, source_count = 0;
  unsigned char source_bytes[4096];

  alignas(16) int16_t coefficients[64] = {};  // all zero between blocks
};

typedef JPEGHuffmanDecoder<JPEGInverseDCTFloat<unsigned char, 8, JPEGYCbCrToRGB<ImageStreamAdaptor>>>
    JPEGDecoderPipeline;

}  // namespace vesk
