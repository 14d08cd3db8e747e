// The codec's fast forms against their plain references: the block
// transforms and quantiser of every instruction set this processor runs
// against the scalar forms, the encoder's entropy coder against the plain
// coder, on random blocks and on whole images; and the bytes and pixels of
// whole images pinned, so that any form, and the scalar-only build, must
// give what the codec has always given.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vesk/codecs/jpeg_decoder.h"
#include "vesk/codecs/jpeg_encoder.h"
#include "vesk/codecs/jpeg_idct.h"
#include "vesk/codecs/jpeg_tables.h"

using namespace vesk;

namespace {

const unsigned kBlocks = 200000;

using Bytes = std::vector<unsigned char>;

// Sample blocks of several kinds: uniform noise, the extremes only (the
// largest intermediate values), smooth ramps and flat blocks.
void random_samples(std::mt19937& rng, int32_t block[64]) {
  const unsigned kind = rng() % 4;
  const int base = int(rng() % 256) - 128;
  const int dx = int(rng() % 33) - 16, dy = int(rng() % 33) - 16;
  for (int i = 0; i < 64; ++i) {
    int v = 0;
    switch (kind) {
      case 0: v = int(rng() % 256) - 128; break;
      case 1: v = (rng() & 1) ? 127 : -128; break;
      case 2: v = base + dx * (i % 8) + dy * (i / 8); break;
      default: v = base; break;
    }
    block[i] = v < -128 ? -128 : (v > 127 ? 127 : v);
  }
}

// Coefficient blocks of several kinds: small values, the full 16-bit range,
// sparse blocks and blocks whose only non-zero values are far apart.
void random_coefficients(std::mt19937& rng, int16_t block[64]) {
  const unsigned kind = rng() % 4;
  for (int i = 0; i < 64; ++i) {
    switch (kind) {
      case 0: block[i] = static_cast<int16_t>(int(rng() % 64) - 32); break;
      case 1: block[i] = static_cast<int16_t>(rng()); break;
      case 2: block[i] = rng() % 8 == 0 ? static_cast<int16_t>(int(rng() % 2048) - 1024) : 0; break;
      default: block[i] = rng() % 40 == 0 ? static_cast<int16_t>(int(rng() % 4096) - 2048) : 0; break;
    }
  }
}

void random_quantizers(std::mt19937& rng, uint16_t q[64]) {
  const unsigned kind = rng() % 3;
  for (int i = 0; i < 64; ++i)
    q[i] = static_cast<uint16_t>(kind == 0 ? 1 + rng() % 255 : kind == 1 ? 1 + rng() % 8 : 1 + rng() % 65535);
}

const JPEGBlockForms* forms(unsigned& count) { return jpeg_block_forms(count); }

// Photo-like pixels: shading, edges, fine texture and noise.
std::vector<RGBColor8bit> photo(unsigned w, unsigned h) {
  std::vector<RGBColor8bit> px(std::size_t(w) * h);
  unsigned seed = 12345;
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = int(seed >> 28) - 8;
      const int shade = 100 + ((x * 7 + y * 3) % 120) - 60;
      const int texture = int((x * x + 3 * y) % 51) - 25;
      const bool edge = ((x / 40) + (y / 30)) % 2 == 0;
      auto clamp = [](int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); };
      px[std::size_t(y) * w + x] = RGBColor8bit(clamp(shade + texture + noise + (edge ? 40 : 0)),
                                                clamp(shade * 4 / 5 + texture / 2 + noise),
                                                clamp(200 - shade * 3 / 5 + noise + (edge ? 0 : 30)));
    }
  return px;
}

class ByteSink : public OutputStreamInterface {
 public:
  bool begin() override { return true; }
  void end(bool) override {}
  void push_bytes(const unsigned char* bytes, const unsigned& count) override {
    data.insert(data.end(), bytes, bytes + count);
  }
  bool is_file() const override { return false; }
  Bytes data;
};

class ByteSource : public InputStreamInterface {
 public:
  explicit ByteSource(const Bytes& d) : data(d) {}
  bool begin() override { return true; }
  void end(bool) override {}
  unsigned pull_bytes(unsigned char* buffer, const unsigned& size) override {
    const unsigned n = static_cast<unsigned>(std::min<std::size_t>(size, data.size() - at));
    if (n) std::memcpy(buffer, data.data() + at, n);
    at += n;
    return n;
  }
  bool is_file() const override { return false; }
  const Bytes& data;
  std::size_t at = 0;
};

class Pixels : public ImageStreamInterface {
 public:
  void begin(const VKImageInfo&) override { px.clear(); }
  void push_row(const RGBColor8bit* row, int count) override { px.insert(px.end(), row, row + count); }
  void end(bool) override {}
  std::vector<RGBColor8bit> px;
};

Bytes encode(unsigned w, unsigned h, const std::vector<RGBColor8bit>& px, int quality) {
  ByteSink sink;
  JPEGEncoder encoder;
  encoder.set_output_stream(sink);
  encoder.begin(VKImageInfo(static_cast<unsigned short>(w), static_cast<unsigned short>(h)), quality);
  for (unsigned y = 0; y < h; ++y) encoder.push_row(&px[std::size_t(y) * w], static_cast<int>(w));
  encoder.end(true);
  return sink.data;
}

std::vector<RGBColor8bit> decode(const Bytes& file) {
  ByteSource source(file);
  Pixels sink;
  JPEGDecoder decoder;
  decoder.set_input_stream(source);
  decoder.set_image_stream(sink);
  if (!decoder.begin()) return {};
  decoder.decode();
  decoder.end(true);
  return sink.px;
}

uint64_t fnv1a(const void* data, std::size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

std::string hex(uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

}  // namespace

TEST(JpegBlockForms, ScalarFormsComeFirst) {
  unsigned count = 0;
  const JPEGBlockForms* f = forms(count);
  ASSERT_GE(count, 1u);
  EXPECT_STREQ(f[0].name, "scalar");
#if defined(__x86_64__) && defined(__SSE2__)
  EXPECT_GE(count, 2u);  // SSE2 is always there on x86-64
  EXPECT_EQ(count == 3, __builtin_cpu_supports("avx2") != 0);
#else
  EXPECT_EQ(count, 1u);
#endif
}

TEST(JpegBlockForms, ForwardTransformAndQuantiserEqualTheScalarForms) {
  unsigned count = 0;
  const JPEGBlockForms* f = forms(count);
  for (unsigned form = 1; form < count; ++form) {
    std::mt19937 rng(form * 7919u);
    JPEGEncoderQuantizationTable tables;
    for (unsigned b = 0; b < kBlocks; ++b) {
      int32_t reference[64], fast[64];
      random_samples(rng, reference);
      std::memcpy(fast, reference, sizeof fast);
      f[0].forward(reference);
      f[form].forward(fast);
      ASSERT_EQ(0, std::memcmp(reference, fast, sizeof fast)) << f[form].name << " block " << b;

      if (b % 1000 == 0) {
        tables.set_default_quantization_tables();
        tables.set_quality_percentage(1 + rng() % 100);
      }
      const unsigned t = rng() % 4;
      int16_t q_reference[64], q_fast[64];
      f[0].quantize(reference, q_reference, tables.scaled[t], tables.reciprocal[t]);
      f[form].quantize(fast, q_fast, tables.scaled[t], tables.reciprocal[t]);
      ASSERT_EQ(0, std::memcmp(q_reference, q_fast, sizeof q_fast)) << f[form].name << " block " << b;

      // Any 32-bit input has one result in every form.
      int32_t wild[64];
      for (int32_t& v : wild) v = static_cast<int32_t>(rng());
      f[0].quantize(wild, q_reference, tables.scaled[t], tables.reciprocal[t]);
      f[form].quantize(wild, q_fast, tables.scaled[t], tables.reciprocal[t]);
      ASSERT_EQ(0, std::memcmp(q_reference, q_fast, sizeof q_fast)) << f[form].name << " wild block " << b;
    }
  }
}

TEST(JpegBlockForms, InverseTransformEqualsTheScalarForm) {
  unsigned count = 0;
  const JPEGBlockForms* f = forms(count);
  for (unsigned form = 1; form < count; ++form) {
    std::mt19937 rng(form * 104729u);
    uint16_t q[64];
    float table[64];
    for (unsigned b = 0; b < kBlocks; ++b) {
      if (b % 500 == 0) {
        random_quantizers(rng, q);
        make_quantization_table(q, table);
      }
      int16_t coefficients[64];
      random_coefficients(rng, coefficients);
      unsigned char reference[64], fast[64];
      unsigned char* reference_rows[8];
      unsigned char* fast_rows[8];
      for (int r = 0; r < 8; ++r) {
        reference_rows[r] = reference + 8 * r;
        fast_rows[r] = fast + 8 * r;
      }
      f[0].inverse(table, coefficients, reference_rows);
      f[form].inverse(table, coefficients, fast_rows);
      ASSERT_EQ(0, std::memcmp(reference, fast, sizeof fast)) << f[form].name << " block " << b;
    }
  }
}

// The fast entropy coder, in the form of each set of block forms, writes
// the bytes of the plain one, block after block, across zero runs of 16 and
// more, values of every magnitude class and stuffed 0xFF bytes; now and then
// a block holds values no 8-bit image gives, which both cut alike.
TEST(JpegBlockForms, EntropyCoderEqualsThePlainCoder) {
  unsigned count = 0;
  const JPEGBlockForms* f = forms(count);
  for (unsigned form = 0; form < count; ++form) {
    jpeg_select_block_forms(form);
    JPEGEncoderHuffmanTable plain, fast;
    for (JPEGEncoderHuffmanTable* coder : {&plain, &fast}) {
      coder->set_default_huffman_tables();
      coder->derive_all();
      coder->reset_state();
    }
    Bytes plain_bytes, fast_bytes;
    std::mt19937 rng(2718 + form);
    int32_t previous[4] = {0, 0, 0, 0};
    for (unsigned b = 0; b < kBlocks; ++b) {
      int16_t block[64];
      random_coefficients(rng, block);
      if (rng() % 97 != 0) {
        // Quantised values of 8-bit samples: DC within 11 bits, AC within 10.
        block[0] = static_cast<int16_t>(block[0] % 2048);
        for (int i = 1; i < 64; ++i) block[i] = static_cast<int16_t>(block[i] % 1024);
      }
      if (rng() % 5 == 0) std::memset(block + 1, 0, 63 * sizeof(int16_t));
      if (rng() % 7 == 0) block[63] = 1;
      const unsigned slot = rng() % 3;
      plain.encode_block(block, previous[slot], plain.dc_codes[slot], plain.dc_lengths[slot], plain.ac_codes[slot],
                         plain.ac_lengths[slot]);
      fast.code_block(block, previous[slot], slot);
      previous[slot] = block[0];
      plain_bytes.insert(plain_bytes.end(), plain.output, plain.output + plain.output_count);
      fast_bytes.insert(fast_bytes.end(), fast.output, fast.output + fast.output_count);
      plain.output_count = fast.output_count = 0;
      if (b % 9973 == 0) {  // a restart point: both flush their bits
        plain.flush_bits();
        fast.flush_bits();
      }
    }
    plain.flush_bits();
    fast.flush_bits();
    plain_bytes.insert(plain_bytes.end(), plain.output, plain.output + plain.output_count);
    fast_bytes.insert(fast_bytes.end(), fast.output, fast.output + fast.output_count);
    ASSERT_GT(plain_bytes.size(), 1000000u);
    ASSERT_EQ(plain_bytes.size(), fast_bytes.size()) << f[form].name;
    EXPECT_TRUE(plain_bytes == fast_bytes) << f[form].name;
  }
  jpeg_select_block_forms(count);
}

// Whole images: every form writes the same file and decodes it to the same
// pixels, and those are the bytes and pixels the codec has always given
// (pinned here, so the scalar-only build is held to them too).
TEST(JpegBlockForms, WholeImagesAreThoseOfEveryForm) {
  struct Case {
    unsigned width, height;
    int quality;
    const char* file_hash;
    const char* pixel_hash;
  } cases[] = {
      {256, 160, 100, "351edf5c3df63688", "05486f10508a68ea"},
      {256, 160, 90, "d1fdeecf687e108c", "3dcafeb07b5dd093"},
      {97, 45, 50, "af44687b59181c22", "6000d4c1c5556999"},
      {33, 17, 5, "6d3c0a5b829b591b", "f6699a7321dbdb3b"},
  };
  unsigned count = 0;
  const JPEGBlockForms* f = forms(count);
  for (const Case& c : cases) {
    const auto px = photo(c.width, c.height);
    jpeg_select_block_forms(0);
    const Bytes reference = encode(c.width, c.height, px, c.quality);
    const auto reference_pixels = decode(reference);
    ASSERT_EQ(reference_pixels.size(), px.size());
    EXPECT_EQ(hex(fnv1a(reference.data(), reference.size())), c.file_hash) << c.width << " q" << c.quality;
    EXPECT_EQ(hex(fnv1a(reference_pixels.data(), reference_pixels.size() * sizeof(RGBColor8bit))), c.pixel_hash)
        << c.width << " q" << c.quality;
    for (unsigned form = 1; form < count; ++form) {
      jpeg_select_block_forms(form);
      EXPECT_TRUE(encode(c.width, c.height, px, c.quality) == reference) << f[form].name;
      EXPECT_TRUE(decode(reference) == reference_pixels) << f[form].name;
    }
  }
  jpeg_select_block_forms(count);
}
