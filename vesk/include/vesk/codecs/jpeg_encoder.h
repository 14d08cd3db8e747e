// Baseline JPEG encoder: an image sink that writes a JFIF file with Y, Cb and
// Cr sampled 4:2:0, the Annex K tables scaled by the quality, and a restart
// marker after every 100 MCUs.
//
// Use: set_output_stream, begin(info, quality), push_row once per image row
// from the top (each row at least info.width pixels), end(true).
//
// The work is done by one pipeline object whose stages are stacked as base
// classes: MCU builder (colour conversion, edge fill, chroma averaging),
// integer forward DCT, quantiser, Huffman coder and the stream writer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vesk/codecs/jpeg_tables.h"
#include "vesk/codecs/jpeg_writer.h"
#include "vesk/image.h"
#include "vesk/stream_interfaces.h"

namespace vesk {

class JPEGEncoderInterface : public ImageStreamInterface {
 public:
  virtual void begin(const VKImageInfo& info, int quality) = 0;
  using ImageStreamInterface::begin;

 protected:
  ~JPEGEncoderInterface() = default;
};

struct YCbCrColor8bit {
  uint8_t Y, Cb, Cr, unused;
};

// Converts rows into a strip of 16 YCbCr rows and cuts it into 16x16 MCUs.
class JPEGYCbCrMCUBuilder {
 public:
  // Sizes the strip for the image; false (after the assertion line) when the
  // width padded to whole MCUs does not fit 16 bits, or for an empty image.
  bool begin(const VKImageInfo& info, const JPEG::ColorSpace& space);
  // Converts and stores one row; true when a strip is complete (write
  // position back at 0). Rows past the image height are ignored.
  bool push_row(const RGBColor8bit* row, int count);
  // Repeats the last row received (black when none was) as one more row;
  // true when that completes a strip. Used to finish an image whose caller
  // pushed too few rows.
  bool repeat_last_row();
  // Fills the four Y blocks and the Cb and Cr blocks of MCU i of the strip.
  void prepare_MCU(int i);

  bool rows_missing() const { return rows_received < image_height; }
  uint16_t mcus_per_row() const { return mcu_count; }

  std::vector<YCbCrColor8bit> strip;
  int16_t Y[4][64];
  int16_t Cb[64];
  int16_t Cr[64];

 private:
  bool finish_row();

  uint16_t image_width = 0, image_height = 0;
  uint16_t mcu_count = 0, strip_width = 0;
  uint16_t rows_received = 0;
  uint32_t write_position = 0;
  uint8_t width_mod = 0, height_mod = 0;
};

class JPEGEncoderIntegerDCT8BitBase {
 public:
  // Level-shifts 64 samples into the workspace.
  void arrange_buffer(const int16_t* samples) {
    for (int i = 0; i < 64; ++i) workspace[i] = samples[i] - 128;
  }
  void encode_block(int32_t* block);

  int32_t workspace[64];
};

template <class Next>
class JPEGEncoderDCT : public JPEGEncoderIntegerDCT8BitBase, public Next {};

class JPEGEncoderQuantizationTable {
 public:
  // Base tables 0..3 = Annex K luminance; 1 and 2 chrominance for YCbCr.
  void set_default_quantization_tables();
  // Scaled table = 8 x max(1, min(255, (base x s + 50) / 100)), with
  // s = 5000 / q below 50 and 200 - 2q from 50; q is taken within 1..100.
  void set_quality_percentage(unsigned quality);
  // Divides each coefficient by its scaled quantiser, rounding half away from 0.
  static void quantize_block(const int32_t* dct, int16_t* result, const uint16_t* scaled);
  // The same with scaled table t, multiplying by exact reciprocals.
  void quantize_block(const int32_t* dct, int16_t* result, unsigned t) const;

  uint16_t base[4][64];
  uint16_t scaled[4][64];
  // ceil(2^32 / scaled): v / q == (v * r) >> 32 for every v below 2^21.
  uint32_t reciprocal[4][64];
  JPEG::ColorSpace color_space = JPEG::DEFAULT_COLOR_SPACE;
};

template <class Next>
class JPEGQuantizor : public JPEGEncoderQuantizationTable, public Next {};

class JPEGEncoderHuffmanTable {
 public:
  // Slots 0..3 = luminance tables; 1 and 2 chrominance for YCbCr.
  void set_default_huffman_tables();
  void set_huffman_table(uint8_t slot, const uint8_t* dc_bits, const uint8_t* dc_values, const uint8_t* ac_bits,
                         const uint8_t* ac_values);
  static void derive_code_table(const uint8_t* bits, const uint8_t* values, int32_t* codes, uint8_t* lengths,
                                unsigned size);
  void derive_all();
  // Appends one entropy-coded block (quantised, natural order) to the output.
  // The plain form, kept as the reference for code_block.
  void encode_block(const int16_t* block, int32_t previous_dc, const int32_t* dc_codes, const uint8_t* dc_lengths,
                    const int32_t* ac_codes, const uint8_t* ac_lengths);
  // The same bytes through the tables of `slot`, faster: codes leave a
  // 64-bit buffer eight bytes at a time and the zero runs come from a mask
  // of the non-zero coefficients. The output must have room for 512 more
  // bytes. Its instruction set follows the block forms selected when
  // reset_state last ran.
  void code_block(const int16_t* block, int32_t previous_dc, unsigned slot);
  // Completes the last byte with 1-bits.
  void flush_bits();
  // Clears the bit buffer, the output and the DC predictions, and picks the
  // form of code_block for the selected block forms.
  void reset_state();

  uint8_t dc_bits[4][17];
  uint8_t dc_values[4][16];
  uint8_t ac_bits[4][17];
  uint8_t ac_values[4][256];
  int32_t dc_codes[4][16];
  uint8_t dc_lengths[4][16];
  int32_t ac_codes[4][256];
  uint8_t ac_lengths[4][256];
  // For each symbol, its code followed by room for the value bits its
  // magnitude class (the low four bits) asks for, in the high 32 bits, and
  // the length of both in the low ones; a symbol without a code has only
  // the value bits.
  uint64_t dc_words[4][16];
  uint64_t ac_words[4][256];
  int32_t previous_dc[4] = {0, 0, 0, 0};
  // One block at quality 100 can exceed 256 bytes (long codes and stuffed
  // 0xFF bytes); this holds the six blocks of an MCU in the worst case of
  // about 420 bytes each, with room.
  uint8_t output[4096];
  uint16_t output_count = 0;
  JPEG::ColorSpace color_space = JPEG::DEFAULT_COLOR_SPACE;

 private:
  // Bits collect in a 64-bit accumulator and leave it four bytes at a time,
  // each 0xFF byte followed by a stuffed 0x00; the bytes are those of a
  // coder that emits every byte as soon as it is complete.
  // At most 27 bits at a time: a code and the value bits that follow it.
  void put_bits(uint32_t value, unsigned length) {
    accumulator = (accumulator << length) | (value & ((1u << length) - 1));
    pending += length;
    if (pending >= 32) emit_word();
  }
  // Four whole bytes; at once when none of them is 0xFF.
  void emit_word() {
    const uint32_t word = static_cast<uint32_t>(accumulator >> (pending - 32));
    const uint32_t inverted = ~word;
    if (((inverted - 0x01010101u) & ~inverted & 0x80808080u) != 0) {
      emit_bytes(4);
      return;
    }
    output[output_count] = static_cast<uint8_t>(word >> 24);
    output[output_count + 1] = static_cast<uint8_t>(word >> 16);
    output[output_count + 2] = static_cast<uint8_t>(word >> 8);
    output[output_count + 3] = static_cast<uint8_t>(word);
    output_count = static_cast<uint16_t>(output_count + 4);
    pending -= 32;
  }
  void emit_bytes(unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      pending -= 8;
      const uint8_t byte = static_cast<uint8_t>(accumulator >> pending);
      output[output_count++] = byte;
      if (byte == 0xFF) output[output_count++] = 0;
    }
  }

  uint64_t accumulator = 0;
  unsigned pending = 0;
  uint8_t coder_form = 0;  // form of code_block: 0 plain, 1 SSE2, 2 AVX2 and BMI2
};

template <class Writer>
class JPEGHufmmanCoder : public JPEGEncoderHuffmanTable, public Writer {};

template <class Stages>
class JPEGEncoder8bit final : public JPEGEncoderInterface, public JPEGYCbCrMCUBuilder, public Stages {
 public:
  JPEGEncoder8bit();
  void begin(const VKImageInfo& info) override { begin(info, 100); }
  void begin(const VKImageInfo& info, int quality) override;
  void push_row(const RGBColor8bit* row, int count) override;
  void end(bool ok) override;

  uint16_t restart_interval = 100;
  uint16_t mcus_since_restart = 0;
  uint16_t restart_counter = 0;

 private:
  void code_strip();
  void restart();

  bool started = false;  // an image was begun and is being written
};

typedef JPEGEncoder8bit<JPEGEncoderDCT<JPEGQuantizor<JPEGHufmmanCoder<JPEGWriter>>>> JPEGEncoderPipeline;

// The encoder front: owns the pipeline, created on first use. Final, like the
// pipeline, so that both are only ever destroyed through their own type.
class JPEGEncoder final : public JPEGEncoderInterface {
 public:
  JPEGEncoder() = default;
  ~JPEGEncoder() = default;

  // Attaches the stream (bytes pending for a previous one go to it first) and
  // sets the output buffer to 4096 bytes.
  void set_output_stream(OutputStreamInterface& stream);
  void begin(const VKImageInfo& info) override { begin(info, 100); }
  void begin(const VKImageInfo& info, int quality) override;
  void push_row(const RGBColor8bit* row, int count) override;
  void end(bool ok) override;

 private:
  JPEGEncoderPipeline& get_pipeline();
  std::unique_ptr<JPEGEncoderPipeline> pipeline;
};

}  // namespace vesk
