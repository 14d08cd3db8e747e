// Decoder: marker reading, refusals, the block transform and colour
// conversion, restart handling, damaged data and push mode. Input files are
// made by the encoder and then edited segment by segment.
#include "vesk/codecs/jpeg_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "vesk/codecs/jpeg_encoder.h"
#include "vesk/codecs/jpeg_idct.h"

using namespace vesk;

namespace {

using Bytes = std::vector<unsigned char>;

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
  void end(bool) override { ++ends; }
  unsigned pull_bytes(unsigned char* buffer, const unsigned& size) override {
    const unsigned n = static_cast<unsigned>(std::min<std::size_t>(size, data.size() - at));
    if (n) std::memcpy(buffer, data.data() + at, n);
    at += n;
    return n;
  }
  bool is_file() const override { return false; }
  Bytes data;
  std::size_t at = 0;
  int ends = 0;
};

// A sink that records the protocol as well as the pixels.
class Recorder : public ImageStreamInterface {
 public:
  void begin(const VKImageInfo& i) override {
    info = i;
    ++begins;
    rows.clear();
  }
  void push_row(const RGBColor8bit* row, int count) override { rows.emplace_back(row, row + count); }
  void end(bool complete) override {
    ++ends;
    ended_complete = complete;
  }
  VKImageInfo info;
  std::vector<std::vector<RGBColor8bit>> rows;
  int begins = 0, ends = 0;
  bool ended_complete = false;
};

std::vector<RGBColor8bit> gradient(unsigned w, unsigned h) {
  std::vector<RGBColor8bit> p(std::size_t(w) * h);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x)
      p[y * w + x] = RGBColor8bit(static_cast<unsigned char>(x * 255 / std::max(1u, w - 1)),
                                  static_cast<unsigned char>(y * 255 / std::max(1u, h - 1)),
                                  static_cast<unsigned char>((x + y) * 4));
  return p;
}

Bytes encode(unsigned w, unsigned h, const std::vector<RGBColor8bit>& pixels, int quality = 100) {
  ByteSink sink;
  JPEGEncoder encoder;
  encoder.set_output_stream(sink);
  encoder.begin(VKImageInfo(static_cast<unsigned short>(w), static_cast<unsigned short>(h)), quality);
  for (unsigned y = 0; y < h; ++y) encoder.push_row(&pixels[std::size_t(y) * w], static_cast<int>(w));
  encoder.end(true);
  return sink.data;
}

struct Decoded {
  bool ok = false;
  Recorder sink;
};

Decoded decode(const Bytes& file) {
  Decoded d;
  ByteSource source(file);
  JPEGDecoder decoder;
  decoder.set_input_stream(source);
  decoder.set_image_stream(d.sink);
  d.ok = decoder.begin();
  if (d.ok) {
    decoder.decode();
    decoder.end(true);
  }
  return d;
}

// Offset of the first header segment with this marker code, or npos.
std::size_t find_segment(const Bytes& f, unsigned char code) {
  std::size_t i = 2;
  while (i + 4 <= f.size() && f[i] == 0xFF) {
    if (f[i + 1] == code) return i;
    if (f[i + 1] == 0xDA) break;
    i += 2 + (f[i + 2] << 8 | f[i + 3]);
  }
  return std::string::npos;
}

Bytes with_segment(Bytes f, std::size_t at, const Bytes& segment) {
  f.insert(f.begin() + static_cast<long>(at), segment.begin(), segment.end());
  return f;
}

Bytes segment(unsigned char code, const Bytes& payload) {
  Bytes s(payload.size() + 4);
  s[0] = 0xFF;
  s[1] = code;
  s[2] = static_cast<unsigned char>((payload.size() + 2) >> 8);
  s[3] = static_cast<unsigned char>(payload.size() + 2);
  std::copy(payload.begin(), payload.end(), s.begin() + 4);
  return s;
}

bool same_pixels(const Recorder& a, const Recorder& b) { return a.rows == b.rows; }

// The first rows of `whole`, as many as `part` holds, equal those of `part`.
bool is_top_of(const Recorder& part, const Recorder& whole) {
  return part.rows.size() <= whole.rows.size() &&
         std::equal(part.rows.begin(), part.rows.end(), whole.rows.begin());
}

// Offsets of the restart markers in the entropy-coded data.
std::vector<std::size_t> restart_markers(const Bytes& f) {
  std::vector<std::size_t> at;
  const std::size_t sos = find_segment(f, 0xDA);
  if (sos == std::string::npos) return at;
  for (std::size_t i = sos + 2 + (f[sos + 2] << 8 | f[sos + 3]); i + 1 < f.size(); ++i)
    if (f[i] == 0xFF && f[i + 1] >= 0xD0 && f[i + 1] <= 0xD7) at.push_back(i);
  return at;
}

// Reads the header of a file in memory.
JPEGDecoderHeader read_header(const Bytes& f, bool* result = nullptr) {
  ReverseEndianBinaryIstreamBuffer in;
  in.set_input_data(f.data(), static_cast<unsigned>(f.size()));
  in.begin();
  JPEGDecoderHeader header;
  const bool r = header.read(in);
  if (result) *result = r;
  return header;
}

// A big-endian EXIF block: IFD0 with Make at an offset and a link to an
// EXIF directory holding FocalLength 50/1.
Bytes exif_block() {
  Bytes b = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8};
  auto u16 = [&](unsigned v) { b.insert(b.end(), {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)}); };
  auto u32 = [&](unsigned v) { u16(v >> 16); u16(v & 0xFFFF); };
  // IFD0 at 8: 3 entries -> 2 + 36 + 4 = 42 bytes, data from 50.
  u16(3);
  u16(271); u16(2); u32(6); u32(50);     // Make "Canon\0"
  u16(272); u16(2); u32(4); u32(0);      // Model "EOS\0" in the value field
  b.resize(b.size() - 4);
  b.insert(b.end(), {'E', 'O', 'S', 0});
  u16(34665); u16(4); u32(1); u32(56);   // EXIF directory
  u32(0);
  b.insert(b.end(), {'C', 'a', 'n', 'o', 'n', 0});  // offset 50
  // EXIF directory at 56: one entry, FocalLength at 74.
  u16(1);
  u16(37386); u16(5); u32(1); u32(74);
  u32(0);
  u32(50); u32(1);
  return b;
}

}  // namespace

TEST(JpegDecoder, InverseTransformOfFlatBlocks) {
  uint16_t q[64];
  std::fill(q, q + 64, 16);
  float table[64];
  make_quantization_table(q, table);
  struct Case {
    int16_t dc;
    uint16_t quantiser;
    unsigned char expected;
  } cases[] = {{8, 16, 144}, {150, 16, 255}, {-150, 16, 0}, {0, 16, 128}};
  for (const Case& c : cases) {
    std::fill(q, q + 64, c.quantiser);
    make_quantization_table(q, table);
    int16_t coefficients[64] = {};
    coefficients[0] = c.dc;
    unsigned char out[64];
    unsigned char* rows[8];
    for (int r = 0; r < 8; ++r) rows[r] = out + 8 * r;
    idct(table, coefficients, rows);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], c.expected) << "DC " << c.dc << " sample " << i;
  }
}

TEST(JpegDecoder, PixelConversion) {
  struct Case {
    int y, cb, cr;
    RGBColor8bit rgb;
  } cases[] = {{255, 128, 128, {255, 255, 255}}, {0, 128, 128, {0, 0, 0}},   {128, 128, 128, {128, 128, 128}},
               {100, 50, 200, {201, 75, 0}},     {76, 85, 255, {254, 0, 0}}, {29, 255, 107, {0, 0, 254}}};
  for (const Case& c : cases) EXPECT_EQ(jpeg_ycbcr_to_rgb(c.y, c.cb, c.cr), c.rgb) << c.y << " " << c.cb << " " << c.cr;
}

TEST(JpegDecoder, ConvertersAgreeWithThePixelFormula) {
  // Every Cb and Cr pair at several Y, through the 4:4:4 and 4:2:0 layouts.
  JPEGYCbCrToRGB_notable converter;
  JPEGDecoderImageBuffer<RGBColor8bit> out;
  out.create(16, 16);
  unsigned char y[256], cb[256], cr[256];
  JPEGUpsampledBlock<unsigned char> yb, cbb, crb;
  yb.samples = y;
  cbb.samples = cb;
  crb.samples = cr;
  for (int luma : {0, 1, 77, 128, 200, 255}) {
    for (int start = 0; start < 65536; start += 64) {
      for (int i = 0; i < 64; ++i) {
        y[i] = static_cast<unsigned char>(luma ^ (i & 7));
        cb[i] = static_cast<unsigned char>((start + i) >> 8);
        cr[i] = static_cast<unsigned char>(start + i);
      }
      converter.convert_v1_h1(out, yb, cbb, crb, 8, 8);
      for (int i = 0; i < 64; ++i)
        ASSERT_EQ(out.row(i / 8)[i % 8], jpeg_ycbcr_to_rgb(y[i], cb[i], cr[i])) << luma << " " << start + i;
    }
  }
  for (int i = 0; i < 256; ++i) y[i] = static_cast<unsigned char>(i);
  for (int i = 0; i < 64; ++i) {
    cb[i] = static_cast<unsigned char>(i * 4);
    cr[i] = static_cast<unsigned char>(255 - i * 4);
  }
  converter.convert_v2_h2(out, yb, cbb, crb, 16, 16);
  for (int r = 0; r < 16; ++r)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(out.row(r)[x], jpeg_ycbcr_to_rgb(y[16 * r + x], cb[8 * (r / 2) + x / 2], cr[8 * (r / 2) + x / 2]));

  // 4:2:0 again in the form that goes with each set of block forms: every
  // Cb and Cr pair, each shared by four pixels of different Y.
  unsigned count = 0;
  const JPEGBlockForms* forms = jpeg_block_forms(count);
  for (unsigned form = 0; form < count; ++form) {
    jpeg_select_block_forms(form);
    converter.begin(2, 2);
    for (int start = 0; start < 65536; start += 64) {
      for (int i = 0; i < 256; ++i) y[i] = static_cast<unsigned char>(i * 7 + start / 64);
      for (int i = 0; i < 64; ++i) {
        cb[i] = static_cast<unsigned char>((start + i) >> 8);
        cr[i] = static_cast<unsigned char>(start + i);
      }
      converter.convert(out, yb, cbb, crb, 16, 16);
      for (int r = 0; r < 16; ++r)
        for (int x = 0; x < 16; ++x)
          ASSERT_EQ(out.row(r)[x], jpeg_ycbcr_to_rgb(y[16 * r + x], cb[8 * (r / 2) + x / 2], cr[8 * (r / 2) + x / 2]))
              << forms[form].name << " " << start;
    }
  }
  jpeg_select_block_forms(count);
}

TEST(JpegDecoder, RoundTripDeliversEveryRowOnceWithOpaqueAlpha) {
  const unsigned w = 17, h = 9;  // two MCU columns, one MCU row
  const auto pixels = gradient(w, h);
  Decoded d = decode(encode(w, h, pixels));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.sink.begins, 1);
  EXPECT_EQ(d.sink.ends, 1);
  EXPECT_EQ(d.sink.info.width, w);
  EXPECT_EQ(d.sink.info.height, h);
  EXPECT_EQ(d.sink.info.channels, 3);
  EXPECT_EQ(d.sink.info.focal_length, 0.0);
  EXPECT_TRUE(d.sink.info.make.empty());
  ASSERT_EQ(d.sink.rows.size(), h);
  for (unsigned y = 0; y < h; ++y) {
    ASSERT_EQ(d.sink.rows[y].size(), w);
    for (unsigned x = 0; x < w; ++x) {
      const RGBColor8bit a = pixels[y * w + x], b = d.sink.rows[y][x];
      EXPECT_EQ(b.a, 255);
      // 4:2:0 chroma on a smooth gradient stays close.
      EXPECT_NEAR(a.r, b.r, 24);
      EXPECT_NEAR(a.g, b.g, 24);
      EXPECT_NEAR(a.b, b.b, 24);
    }
  }
}

TEST(JpegDecoder, QualityRoundTripKeepsThePicture) {
  // Textures at moderate quality give many short codes with their value
  // bits, the decoder's one-lookup path; any slip there shows as noise.
  const unsigned w = 96, h = 64;
  std::vector<RGBColor8bit> pixels(w * h);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      const double v = 128 + 60 * std::sin(x / 3.0) * std::cos(y / 5.0) + 30 * std::sin((x + y) / 2.0);
      pixels[y * w + x] = RGBColor8bit(static_cast<unsigned char>(v), static_cast<unsigned char>(255 - v),
                                       static_cast<unsigned char>(v / 2 + 60));
    }
  struct Case {
    int quality;
    double psnr;  // luma, dB; a decoder that misreads short codes falls 2 to 4 dB below
  } cases[] = {{50, 42.0}, {75, 45.5}, {95, 52.0}};
  for (const Case& c : cases) {
    const Decoded d = decode(encode(w, h, pixels, c.quality));
    ASSERT_TRUE(d.ok);
    double squares = 0;
    for (unsigned y = 0; y < h; ++y)
      for (unsigned x = 0; x < w; ++x) {
        const RGBColor8bit a = pixels[y * w + x], b = d.sink.rows[y][x];
        const int e = RGBtoGrayscale8bit::luma(a.r, a.g, a.b) - RGBtoGrayscale8bit::luma(b.r, b.g, b.b);
        squares += e * e;
      }
    const double psnr = 10 * std::log10(255.0 * 255.0 * w * h / std::max(1.0, squares));
    EXPECT_GT(psnr, c.psnr) << c.quality;
  }
}

TEST(JpegDecoder, MarkersAroundTheFrame) {
  const Bytes file = encode(33, 17, gradient(33, 17));
  const Decoded reference = decode(file);
  ASSERT_TRUE(reference.ok);

  // Fill bytes before a marker are skipped.
  Bytes filled = file;
  filled.insert(filled.begin() + 2, {0xFF, 0xFF, 0xFF});
  EXPECT_TRUE(same_pixels(decode(filled).sink, reference.sink));

  // Data must start with SOI, and every marker with 0xFF.
  Bytes no_soi(file.begin() + 2, file.end());
  Bytes fill_for_soi = no_soi;
  fill_for_soi.insert(fill_for_soi.begin(), {0xFF, 0xFF});
  Bytes zero_led = file;
  zero_led[2] = 0x00;  // the APP0 marker's 0xFF
  Bytes junk_between = with_segment(file, 2, {0x00, 0x00});
  for (const Bytes& bad : {no_soi, fill_for_soi, zero_led, junk_between}) {
    bool read = true;
    read_header(bad, &read);
    EXPECT_FALSE(read);
    EXPECT_FALSE(decode(bad).ok);
  }

  // A JFIF APP0 with a 2x2 thumbnail is consumed whole.
  Bytes app0 = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 2, 2};
  app0.insert(app0.end(), 12, 0x55);
  Bytes thumb = file;
  const std::size_t at = find_segment(thumb, 0xE0);
  thumb.erase(thumb.begin() + static_cast<long>(at), thumb.begin() + static_cast<long>(at) + 18);
  thumb = with_segment(thumb, at, segment(0xE0, app0));
  bool read = false;
  const JPEGDecoderHeader with_thumbnail = read_header(thumb, &read);
  EXPECT_TRUE(read);
  EXPECT_EQ(with_thumbnail.jfif.length, 28);
  EXPECT_EQ(with_thumbnail.jfif.thumbnail_width, 2);
  EXPECT_TRUE(same_pixels(decode(thumb).sink, reference.sink));

  // An APP0 extension segment is skipped and sets no flag.
  Bytes jfxx = file;
  jfxx.erase(jfxx.begin() + 2, jfxx.begin() + 20);
  jfxx = with_segment(jfxx, 2, segment(0xE0, {'J', 'F', 'X', 'X', 0, 0x10, 1, 2, 3}));
  const JPEGDecoderHeader h = read_header(jfxx, &read);
  EXPECT_TRUE(read);
  EXPECT_EQ(h.jfif.length, 16);  // the extension did not fill the JFIF record
  EXPECT_TRUE(same_pixels(decode(jfxx).sink, reference.sink));

  // Comments and unknown application segments are skipped.
  Bytes comment = with_segment(file, 2, segment(0xFE, {'h', 'i'}));
  comment = with_segment(comment, 2, segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1}));
  EXPECT_TRUE(same_pixels(decode(comment).sink, reference.sink));
}

TEST(JpegDecoder, TablesAreLoadedWithinTheirSegment) {
  const Bytes file = encode(16, 16, gradient(16, 16));
  const std::size_t sof = find_segment(file, 0xC0);

  // A second table 0 replaces the first.
  Bytes dqt = {0x00};
  dqt.insert(dqt.end(), 64, 2);
  JPEGDecoderHeader h = read_header(with_segment(file, sof, segment(0xDB, dqt)));
  ASSERT_EQ(h.quantization_tables.size(), 2u);
  EXPECT_EQ(h.quantization_tables[0].values[0], 2);

  // 16-bit quantisers keep their values.
  Bytes wide = {0x12};
  for (int i = 0; i < 64; ++i) wide.insert(wide.end(), {0x01, static_cast<unsigned char>(i)});
  h = read_header(with_segment(file, sof, segment(0xDB, wide)));
  ASSERT_EQ(h.quantization_tables.size(), 3u);
  EXPECT_EQ(h.quantization_tables[2].precision, 1);
  EXPECT_EQ(h.quantization_tables[2].values[0], 0x100);
  EXPECT_EQ(h.quantization_tables[2].values[1], 0x101);  // zigzag 1 is natural 1
  EXPECT_EQ(h.quantization_tables[2].values[8], 0x102);  // zigzag 2 is natural 8

  // One DHT segment with a DC and an AC table loads both, in order.
  Bytes dht = {0x02, 0, 1};
  dht.insert(dht.end(), 14, 0);
  dht.push_back(5);
  dht.insert(dht.end(), {0x13, 0, 2});
  dht.insert(dht.end(), 14, 0);
  dht.insert(dht.end(), {0x01, 0x00});
  h = read_header(with_segment(file, sof, segment(0xC4, dht)));
  ASSERT_EQ(h.huffman_tables.size(), 6u);  // inserted ahead of the file's four
  EXPECT_EQ(h.huffman_tables[0].table_class, 0);
  EXPECT_EQ(h.huffman_tables[0].identifier, 2);
  EXPECT_EQ(h.huffman_tables[0].symbols[0], 5);
  EXPECT_EQ(h.huffman_tables[1].table_class, 1);
  EXPECT_EQ(h.huffman_tables[1].identifier, 3);
  EXPECT_EQ(h.huffman_tables[1].symbols[1], 0x00);

  // Counts adding up to more than 256 codes, or a table running past its
  // segment, refuse the file.
  Bytes too_many = {0x00};
  too_many.insert(too_many.end(), 16, 17);
  too_many.insert(too_many.end(), 272, 1);
  bool read = true;
  read_header(with_segment(file, sof, segment(0xC4, too_many)), &read);
  EXPECT_FALSE(read);
  EXPECT_FALSE(decode(with_segment(file, sof, segment(0xC4, too_many))).ok);
  Bytes short_dqt = {0x03};
  short_dqt.insert(short_dqt.end(), 40, 1);
  EXPECT_FALSE(decode(with_segment(file, sof, segment(0xDB, short_dqt))).ok);
}

TEST(JpegDecoder, RefusesWhatItCannotReconstruct) {
  const Bytes file = encode(24, 8, gradient(24, 8));
  const std::size_t sof = find_segment(file, 0xC0);
  auto header_only = [](const Bytes& f, VKImageInfo& info) {
    ByteSource source(f);
    JPEGDecoder decoder;
    decoder.set_input_stream(source);
    return decoder.read_header_only(info);
  };

  // Progressive: refused, and the info keeps what it had.
  Bytes progressive = file;
  progressive[sof + 1] = 0xC2;
  VKImageInfo info(7, 7);
  EXPECT_FALSE(header_only(progressive, info));
  EXPECT_EQ(info.width, 7);
  EXPECT_FALSE(decode(progressive).ok);

  // 12-bit samples in a baseline frame: refused, the info shows the depth.
  Bytes twelve = file;
  twelve[sof + 4] = 12;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(header_only(twelve, info));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("unsupported sample precision: 12"), std::string::npos);
  EXPECT_EQ(info.bit_depth, 12);
  EXPECT_EQ(info.width, 24);

  struct Case {
    const char* what;
    std::size_t offset;
    unsigned char value;
  } cases[] = {
      {"sampling factor 0", sof + 11, 0x02},
      {"sampling factor 3", sof + 11, 0x31},
      {"undefined quantisation table", sof + 12, 3},
      {"component not in the scan", sof + 10, 9},
      {"zero height", sof + 6, 0},
  };
  for (const Case& c : cases) {
    Bytes bad = file;
    bad[c.offset] = c.value;
    if (c.offset == sof + 6) bad[sof + 5] = 0;
    EXPECT_FALSE(decode(bad).ok) << c.what;
  }

  // Two components: the colour conversion needs three.
  Bytes two = file;
  two[sof + 9] = 2;
  EXPECT_FALSE(decode(two).ok);

  // An undefined Huffman table selector in the scan.
  Bytes no_table = file;
  const std::size_t sos = find_segment(file, 0xDA);
  no_table[sos + 6] = 0x33;
  EXPECT_FALSE(decode(no_table).ok);

  // Data ending inside the header.
  EXPECT_FALSE(decode(Bytes(file.begin(), file.begin() + static_cast<long>(sof) + 8)).ok);
  EXPECT_FALSE(decode(Bytes()).ok);
}

// The conversion is YCbCr to RGB: frames that hold other colour spaces
// are refused rather than shown with wrong colours.
TEST(JpegDecoder, RefusesColourSpacesOtherThanYCbCr) {
  const Bytes file = encode(24, 8, gradient(24, 8));
  const Decoded reference = decode(file);
  ASSERT_TRUE(reference.ok);
  const std::size_t app0 = find_segment(file, 0xE0);
  ASSERT_EQ(app0, 2u);
  const Bytes no_jfif = [&] {
    Bytes f = file;
    f.erase(f.begin() + 2, f.begin() + 2 + 18);
    return f;
  }();
  auto with_ids = [](Bytes f, unsigned char a, unsigned char b, unsigned char c) {
    const std::size_t sof = find_segment(f, 0xC0), sos = find_segment(f, 0xDA);
    f[sof + 10] = f[sos + 5] = a;
    f[sof + 13] = f[sos + 7] = b;
    f[sof + 16] = f[sos + 9] = c;
    return f;
  };
  auto adobe = [](unsigned char transform) {
    return segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, transform});
  };
  struct Case {
    const char* what;
    Bytes file;
    bool decodes;
  } cases[] = {
      {"JFIF", file, true},
      {"no JFIF, identifiers 1 2 3", no_jfif, true},
      {"no JFIF, identifiers R G B", with_ids(no_jfif, 'R', 'G', 'B'), false},
      {"JFIF, identifiers R G B", with_ids(file, 'R', 'G', 'B'), true},
      {"Adobe transform 0 (RGB)", with_segment(no_jfif, 2, adobe(0)), false},
      {"Adobe transform 1 (YCbCr)", with_segment(with_ids(no_jfif, 'R', 'G', 'B'), 2, adobe(1)), true},
      {"Adobe transform 0 after JFIF", with_segment(file, 20, adobe(0)), true},
      {"APP14 shorter than an Adobe segment", with_segment(no_jfif, 2, segment(0xEE, {'A', 'd'})), true},
      {"APP14 of another kind", with_segment(no_jfif, 2, segment(0xEE, Bytes(12, 0))), true},
  };
  for (const Case& c : cases) {
    const Decoded d = decode(c.file);
    EXPECT_EQ(d.ok, c.decodes) << c.what;
    // Identifiers R, G, B sort in another order, the order the components
    // are taken in, so only frames with identifiers 1, 2, 3 keep the pixels.
    const std::size_t sof = find_segment(c.file, 0xC0);
    if (c.decodes && c.file[sof + 10] == 1) {
      EXPECT_TRUE(same_pixels(d.sink, reference.sink)) << c.what;
    }
  }

  // Four components (CMYK, YCCK): a fourth component added to the frame and
  // the scan, with the first one's tables.
  Bytes four = file;
  const std::size_t sos = find_segment(four, 0xDA);
  four.insert(four.begin() + static_cast<long>(sos) + 11, {4, 0x00});
  four[sos + 3] = static_cast<unsigned char>(four[sos + 3] + 2);
  four[sos + 4] = 4;
  const std::size_t sof = find_segment(four, 0xC0);
  four.insert(four.begin() + static_cast<long>(sof) + 19, {4, 0x11, 0});
  four[sof + 3] = static_cast<unsigned char>(four[sof + 3] + 3);
  four[sof + 9] = 4;
  bool read = false;
  const JPEGDecoderHeader h = read_header(four, &read);
  ASSERT_TRUE(read);
  ASSERT_EQ(h.frame.component_count, 4);
  ASSERT_EQ(h.scan.component_count, 4);
  EXPECT_FALSE(decode(four).ok);
  EXPECT_FALSE(decode(with_segment(four, 20, adobe(2))).ok);
}

// An endless run of zeros (a device such as /dev/zero) holds no marker: the
// header read stops at once instead of skipping it for ever.
TEST(JpegDecoder, EndlessZerosAreRefusedAtOnce) {
  class Endless : public InputStreamInterface {
   public:
    explicit Endless(Bytes start) : head(std::move(start)) {}
    bool begin() override { return true; }
    void end(bool) override {}
    unsigned pull_bytes(unsigned char* buffer, const unsigned& size) override {
      for (unsigned i = 0; i < size; ++i) buffer[i] = at + i < head.size() ? head[at + i] : 0;
      at += size;
      return size;
    }
    bool is_file() const override { return false; }
    Bytes head;
    std::size_t at = 0;
  };
  const Bytes file = encode(16, 16, gradient(16, 16));
  const Bytes heads[] = {{}, {0xFF, 0xD8}, Bytes(file.begin(), file.begin() + 20)};
  for (const Bytes& head : heads) {
    Endless zeros(head);
    Recorder sink;
    JPEGDecoder decoder;
    decoder.set_input_stream(zeros);
    decoder.set_image_stream(sink);
    EXPECT_FALSE(decoder.begin()) << head.size();
    EXPECT_LE(zeros.at, 4096u * 2) << head.size();
    EXPECT_EQ(sink.begins, 0);
  }
}

TEST(JpegDecoder, CameraDataFromExif) {
  const Bytes file = encode(16, 8, gradient(16, 8));
  const Bytes with_exif = with_segment(file, 2, segment(0xE1, exif_block()));
  Decoded d = decode(with_exif);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.sink.info.make, "Canon");
  EXPECT_EQ(d.sink.info.model, "EOS");
  EXPECT_EQ(d.sink.info.focal_length, 50.0);
  EXPECT_TRUE(same_pixels(d.sink, decode(file).sink));

  ByteSource source(with_exif);
  JPEGDecoder decoder;
  decoder.set_input_stream(source);
  VKImageInfo info;
  EXPECT_TRUE(decoder.read_header_only(info));
  EXPECT_EQ(info.width, 16);
  EXPECT_EQ(info.make, "Canon");
  EXPECT_EQ(info.focal_length, 50.0);
  EXPECT_EQ(source.ends, 1);

  // A focal length with denominator 0 reads as 0, not as infinity.
  Bytes zero = exif_block();
  zero[zero.size() - 1] = 0;
  d = decode(with_segment(file, 2, segment(0xE1, zero)));
  EXPECT_EQ(d.sink.info.focal_length, 0.0);
  EXPECT_EQ(d.sink.info.make, "Canon");
}

TEST(JpegDecoder, RestartMarkers) {
  // 3200x16: 200 MCUs, RST0 after the 100th and RST1 after the 200th.
  const unsigned w = 3200, h = 16;
  std::vector<RGBColor8bit> pixels(std::size_t(w) * h, RGBColor8bit(200, 60, 40));
  const Bytes file = encode(w, h, pixels);
  const Decoded good = decode(file);
  ASSERT_TRUE(good.ok);
  EXPECT_NEAR(good.sink.rows[8][3100].r, 200, 3);

  // Renumber RST0 as RST1: the entropy data ends there and every later MCU
  // decodes from zero bits (a DC of 0, mid grey).
  Bytes wrong = file;
  for (std::size_t i = 629; i + 1 < wrong.size(); ++i)
    if (wrong[i] == 0xFF && wrong[i + 1] == 0xD0) {
      wrong[i + 1] = 0xD1;
      break;
    }
  testing::internal::CaptureStderr();
  const Decoded bad = decode(wrong);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(bad.ok);
  ASSERT_EQ(bad.sink.rows.size(), h);
  EXPECT_EQ(bad.sink.rows[8][100], good.sink.rows[8][100]);
  // Every MCU after the bad marker is the same zero-bit block, whatever the
  // image held there.
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < 16; ++x)
      ASSERT_EQ(bad.sink.rows[y][1600 + x], bad.sink.rows[y][3184 + x]) << y << " " << x;
  EXPECT_NE(bad.sink.rows[8][1700], good.sink.rows[8][1700]);
}

TEST(JpegDecoder, EveryPrefixDecodesOrFailsCleanly) {
  auto pixels = gradient(64, 40);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i].g = static_cast<unsigned char>(i * 2654435761u >> 24);
  const Bytes file = encode(64, 40, pixels);
  ASSERT_GT(file.size(), 4096u);
  const Decoded full = decode(file);
  ASSERT_TRUE(full.ok);
  ASSERT_EQ(full.sink.rows.size(), 40u);
  EXPECT_TRUE(full.sink.ended_complete);
  testing::internal::CaptureStderr();
  std::size_t delivered = 0;
  bool seen[41] = {};
  for (std::size_t n = 0; n <= file.size(); ++n) {
    const Decoded d = decode(Bytes(file.begin(), file.begin() + static_cast<long>(n)));
    if (!d.ok) continue;
    ASSERT_GE(n, 629u);
    // Whole MCU rows (16 image rows, the last one 8) of the true picture,
    // never fewer than a shorter prefix gave; the sink learns whether the
    // picture is complete.
    const std::size_t rows = d.sink.rows.size();
    ASSERT_TRUE(rows == 0 || rows == 16 || rows == 32 || rows == 40) << n << ": " << rows;
    ASSERT_GE(rows, delivered) << n;
    ASSERT_TRUE(is_top_of(d.sink, full.sink)) << n;
    ASSERT_EQ(d.sink.begins, 1) << n;
    ASSERT_EQ(d.sink.ends, 1) << n;
    ASSERT_EQ(d.sink.ended_complete, rows == 40) << n;
    delivered = rows;
    seen[rows] = true;
  }
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(seen[0] && seen[16] && seen[32] && seen[40]);
}

// A file cut inside its entropy data delivers the MCU rows whose data it
// holds whole and nothing below them, in pull and in push mode. 3200x32 is
// two MCU rows of 200 MCUs; markers follow every 100th MCU, so the second
// marker closes the first MCU row and the fourth the image.
TEST(JpegDecoder, TruncatedFileDeliversOnlyItsWholeMcuRows) {
  const unsigned w = 3200, h = 32;
  const auto pixels = gradient(w, h);
  const Bytes file = encode(w, h, pixels);
  const std::vector<std::size_t> markers = restart_markers(file);
  ASSERT_EQ(markers.size(), 4u);
  const Decoded whole = decode(file);
  ASSERT_EQ(whole.sink.rows.size(), h);

  struct Cut {
    std::size_t length;
    std::size_t rows;
  };
  const Cut cuts[] = {
      {markers[0] + 2, 0},    // half of the first MCU row
      {markers[1] - 1, 0},    // the first MCU row short of its last byte
      {markers[1], 16},       // the first MCU row whole, its marker missing
      {markers[2] + 2, 16},   // half of the second MCU row
      {markers[3] - 1, 16},   // the image short of its last byte
      {markers[3], 32},       // every MCU whole
  };
  testing::internal::CaptureStderr();
  for (const Cut& cut : cuts) {
    const Decoded d = decode(Bytes(file.begin(), file.begin() + static_cast<long>(cut.length)));
    ASSERT_TRUE(d.ok) << cut.length;
    EXPECT_EQ(d.sink.rows.size(), cut.rows) << cut.length;
    EXPECT_TRUE(is_top_of(d.sink, whole.sink)) << cut.length;
    EXPECT_EQ(d.sink.ends, 1) << cut.length;
    EXPECT_EQ(d.sink.ended_complete, cut.rows == h) << cut.length;
  }

  // Push mode: the third interval's block is cut short. The first MCU row
  // stays, nothing follows, and a later block changes nothing.
  const std::size_t scan_data = 629;
  Recorder sink;
  JPEGDecoder decoder;
  decoder.set_image_stream(sink);
  decoder.push_bytes(file.data(), static_cast<unsigned>(scan_data));
  decoder.push_bytes(file.data() + scan_data, static_cast<unsigned>(markers[0] + 2 - scan_data));
  decoder.push_bytes(file.data() + markers[0] + 2, static_cast<unsigned>(markers[1] - markers[0]));
  EXPECT_EQ(sink.rows.size(), 16u);
  decoder.push_bytes(file.data() + markers[1] + 2, static_cast<unsigned>((markers[2] - markers[1]) / 2));
  EXPECT_EQ(sink.ends, 1);
  EXPECT_FALSE(sink.ended_complete);
  decoder.push_bytes(file.data() + markers[2] + 2, static_cast<unsigned>(markers[3] - markers[2]));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(sink.begins, 1);
  EXPECT_EQ(sink.ends, 1);
  EXPECT_EQ(sink.rows.size(), 16u);
  EXPECT_TRUE(is_top_of(sink, whole.sink));
}

// A frame that announces far more MCUs than its data holds stops where the
// data ends instead of decoding millions of MCUs from nothing.
TEST(JpegDecoder, HugeFrameOverLittleDataStopsAtTheEndOfTheData) {
  Bytes file = encode(16, 16, gradient(16, 16));
  const std::size_t sof = find_segment(file, 0xC0);
  ASSERT_NE(sof, std::string::npos);
  file[sof + 5] = file[sof + 7] = 0x4E;  // 20000 rows and columns
  file[sof + 6] = file[sof + 8] = 0x20;
  const Decoded d = decode(file);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.sink.info.width, 20000);
  EXPECT_TRUE(d.sink.rows.empty());
  EXPECT_EQ(d.sink.ends, 1);
  EXPECT_FALSE(d.sink.ended_complete);
}

TEST(JpegDecoder, PushMode) {
  const unsigned w = 3200, h = 32;
  const auto pixels = gradient(w, h);
  const Bytes file = encode(w, h, pixels);
  const Decoded pulled = decode(file);
  ASSERT_TRUE(pulled.ok);

  // First block: everything up to the scan header; then one restart
  // interval per block (each ends with its RST marker).
  const std::size_t scan_data = 629;
  std::vector<Bytes> blocks = {Bytes(file.begin(), file.begin() + scan_data)};
  std::size_t start = scan_data;
  for (std::size_t i = scan_data; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] >= 0xD0 && file[i + 1] <= 0xD7) {
      blocks.emplace_back(file.begin() + static_cast<long>(start), file.begin() + static_cast<long>(i) + 2);
      start = i + 2;
    }
  ASSERT_EQ(blocks.size(), 1u + 4u);  // 400 MCUs, four intervals
  Recorder sink;
  JPEGDecoder decoder;
  decoder.set_image_stream(sink);
  for (const Bytes& b : blocks) decoder.push_bytes(b.data(), static_cast<unsigned>(b.size()));
  EXPECT_EQ(sink.begins, 1);
  EXPECT_EQ(sink.ends, 1);
  EXPECT_TRUE(same_pixels(sink, pulled.sink));

  // Without a restart interval no MCU is decoded from pushed blocks.
  Bytes no_dri = file;
  const std::size_t dri = find_segment(no_dri, 0xDD);
  no_dri.erase(no_dri.begin() + static_cast<long>(dri), no_dri.begin() + static_cast<long>(dri) + 6);
  Recorder none;
  JPEGDecoder second;
  second.set_image_stream(none);
  second.push_bytes(no_dri.data(), 623);
  second.push_bytes(no_dri.data() + 623, static_cast<unsigned>(no_dri.size() - 623));
  EXPECT_EQ(none.begins, 1);
  EXPECT_TRUE(none.rows.empty());
}
