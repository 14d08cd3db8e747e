// Encoder: the exact bytes of small files, the tables the quality gives, the
// colour conversion and the handling of images it cannot write.
#include "vesk/codecs/jpeg_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "vesk/codecs/jpeg_decoder.h"
#include "vesk/codecs/jpeg_tables.h"

using namespace vesk;

namespace {

using Bytes = std::vector<unsigned char>;

// Stands in for an output file: everything pushed is appended to data in order, and the counters
// let a test see how often the encoder opened, closed and flushed. last_release keeps the argument
// of the latest end call, which is how a test tells a finished file from an abandoned one.
class ByteSink : public OutputStreamInterface {
 public:
  bool begin() override {
    ++begins;
    return true;
  }
  void end(bool release) override {
    ++ends;
    last_release = release;
  }
  void push_bytes(const unsigned char* bytes, const unsigned& count) override {
    data.insert(data.end(), bytes, bytes + count);
    ++pushes;
  }
  bool is_file() const override { return false; }
  Bytes data;
  int begins = 0, ends = 0, pushes = 0;
  bool last_release = false;
};

// Serves a byte vector to the decoder. It holds its own copy, so the caller's vector may go away
// while the source is in use.
class ByteSource : public InputStreamInterface {
 public:
  explicit ByteSource(const Bytes& d) : data(d) {}
  bool begin() override { return true; }
  void end(bool) override {}
  unsigned pull_bytes(unsigned char* buffer, const unsigned& size) override {
    // The request is cut to what is left, so a read near the end returns fewer bytes than asked
    // and a read at the end returns 0. With 10 bytes left and a request for 512, n is 10.
    const unsigned n = static_cast<unsigned>(std::min<std::size_t>(size, data.size() - at));
    std::memcpy(buffer, data.data() + at, n);
    at += n;
    return n;
  }
  bool is_file() const override { return false; }
  Bytes data;
  std::size_t at = 0;
};

// Runs one whole image through a fresh encoder in the order it needs: stream, begin with size and
// quality, the rows from top to bottom, then end. pixels must hold at least w * h entries, row
// after row without padding.
Bytes encode(unsigned w, unsigned h, const std::vector<RGBColor8bit>& pixels, int quality = 100,
             ByteSink* sink_out = nullptr) {
  ByteSink sink;
  JPEGEncoder encoder;
  encoder.set_output_stream(sink);
  encoder.begin(VKImageInfo(static_cast<unsigned short>(w), static_cast<unsigned short>(h)), quality);
  for (unsigned y = 0; y < h; ++y) encoder.push_row(&pixels[std::size_t(y) * w], static_cast<int>(w));
  encoder.end(true);
  if (sink_out) *sink_out = sink;
  return sink.data;
}

std::vector<RGBColor8bit> flat(unsigned w, unsigned h, RGBColor8bit c) {
  return std::vector<RGBColor8bit>(std::size_t(w) * h, c);
}

// The 629 header bytes of a 4:2:0 file of the given size at quality 100.
Bytes expected_header(unsigned w, unsigned h) {
  // SOI and the JFIF APP0 segment take 20 bytes. The two DQT segments of 69 bytes bring the total
  // to 158, SOF0 to 177, the four Huffman tables to 609, the restart interval to 615 and SOS to
  // 629. Tests below index into the file by these offsets.
  Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  for (int t = 0; t < 2; ++t) {
    b.insert(b.end(), {0xFF, 0xDB, 0x00, 0x43, static_cast<unsigned char>(t)});
    // At quality 100 each quantiser is 1, in the luminance and the chrominance table alike.
    b.insert(b.end(), 64, 1);
  }
  // Height comes before width in SOF0, both high byte first. The sampling byte 0x22 for component
  // 1 against 0x11 for the other two gives 4:2:0, so one MCU covers 16 x 16 pixels with four Y
  // blocks, one Cb and one Cr.
  b.insert(b.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08, static_cast<unsigned char>(h >> 8),
                     static_cast<unsigned char>(h), static_cast<unsigned char>(w >> 8),
                     static_cast<unsigned char>(w), 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
  auto dht = [&](unsigned char id, const uint8_t* bits, const uint8_t* values) {
    unsigned n = 0;
    // bits[l] is the number of codes of length l, and bits[0] is not part of the file. The sum is
    // the number of symbol values that follow the 16 counts.
    for (int l = 1; l <= 16; ++l) n += bits[l];
    // The length field counts itself (2), the table id (1), the 16 counts and the n values, hence
    // 19 + n. For 162 AC values that is 181.
    b.insert(b.end(), {0xFF, 0xC4, static_cast<unsigned char>((19 + n) >> 8), static_cast<unsigned char>(19 + n), id});
    b.insert(b.end(), bits + 1, bits + 17);
    b.insert(b.end(), values, values + n);
  };
  dht(0x00, jpeg_standard_luminance_dc_bits, jpeg_standard_luminance_dc_values);
  dht(0x10, jpeg_standard_luminance_ac_bits, jpeg_standard_luminance_ac_values);
  dht(0x01, jpeg_standard_chrominance_dc_bits, jpeg_standard_chrominance_dc_values);
  dht(0x11, jpeg_standard_chrominance_ac_bits, jpeg_standard_chrominance_ac_values);
  // The restart interval is 0x0064, so a marker is due after every 100 MCUs.
  b.insert(b.end(), {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x64});
  b.insert(b.end(), {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});
  return b;
}

const RGBColor8bit kGrey(128, 128, 128);

}  // namespace

TEST(JpegEncoder, OnePixelGreyFileIsExact) {
  Bytes expected = expected_header(1, 1);
  ASSERT_EQ(expected.size(), 629u);
  // Mid grey becomes 0 after the level shift, so each block is a zero DC difference and an
  // end-of-block code. A Y block is 00 1010, and four of them fill 28 A2 8A; the Cb and Cr blocks
  // are 00 00 each and fill the last byte with 00. That is exactly 32 bits, so no padding is
  // needed before FF D9.
  expected.insert(expected.end(), {0x28, 0xA2, 0x8A, 0x00, 0xFF, 0xD9});
  EXPECT_EQ(encode(1, 1, flat(1, 1, kGrey)), expected);
}

TEST(JpegEncoder, HundredMcusEndWithRestartMarkerBeforeEoi) {
  const Bytes file = encode(1600, 16, flat(1600, 16, kGrey));
  // 629 header bytes, 100 MCUs of 4 bytes, RST0 and EOI add up to 1033.
  ASSERT_EQ(file.size(), 1033u);
  EXPECT_TRUE(std::equal(file.begin(), file.begin() + 629, expected_header(1600, 16).begin()));
  // Each grey MCU ends on a byte boundary, which is why MCU m can be looked up at 629 + 4 * m.
  for (unsigned m = 0; m < 100; ++m) {
    const unsigned char mcu[4] = {0x28, 0xA2, 0x8A, 0x00};
    ASSERT_TRUE(std::equal(mcu, mcu + 4, file.begin() + 629 + 4 * m)) << "MCU " << m;
  }
  // The marker is written once the interval is full, even though no further MCU follows it.
  EXPECT_EQ(Bytes(file.end() - 4, file.end()), (Bytes{0xFF, 0xD0, 0xFF, 0xD9}));
}

TEST(JpegEncoder, RestartMarkersCountUpAndWrap) {
  // 900 MCUs: markers RST0..RST7 then RST0 again, after every 100.
  const Bytes file = encode(16 * 900, 16, flat(16 * 900, 16, kGrey));
  std::vector<int> markers;
  // The scan starts behind the header. The grey MCU bytes contain no 0xFF, so a hit can only be a
  // real marker.
  for (std::size_t i = 629; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] >= 0xD0 && file[i + 1] <= 0xD7) markers.push_back(file[i + 1] - 0xD0);
  EXPECT_EQ(markers, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 0}));
}

// The expected values include the awkward ends of the range: pure red gives a Cr of 255.5 before
// rounding and pure blue the same for Cb, and both must come out as 255 and not wrap to 0.
TEST(JpegEncoder, ColourConversionMatchesJfif) {
  struct Case {
    RGBColor8bit rgb;
    int y, cb, cr;
  } cases[] = {{{255, 255, 255}, 255, 128, 128}, {{0, 0, 0}, 0, 128, 128},     {{255, 0, 0}, 76, 85, 255},
               {{0, 255, 0}, 150, 44, 21},       {{0, 0, 255}, 29, 255, 107}, {{128, 128, 128}, 128, 128, 128}};
  for (const Case& c : cases) {
    EXPECT_EQ(RGBtoGrayscale8bit::luma(c.rgb.r, c.rgb.g, c.rgb.b), c.y);
    EXPECT_EQ(RGBtoYCbCr8bit::cb(c.rgb.r, c.rgb.g, c.rgb.b), c.cb);
    EXPECT_EQ(RGBtoYCbCr8bit::cr(c.rgb.r, c.rgb.g, c.rgb.b), c.cr);
  }
  // The tables are laid out as the rasters read them: contiguous rows.
  const int32_t* y = &RGBtoGrayscale8bit::Y_table.Y_red[0];
  EXPECT_EQ(y[256 + 10], 38470 * 10);
  // The blue row also carries the rounding term, half of 65536, so that a sum of three look-ups is
  // rounded without another addition.
  EXPECT_EQ(y[512 + 10], 7471 * 10 + 32768);
  const int32_t* cbcr = &RGBtoYCbCr8bit::CbCr_table.Cb_red[0];
  // 8421375 is 128 * 65536 + 32767: the chroma offset plus just under one half. For an input of
  // 255 the entry is 16777215, one less than 256 * 65536, so the top value stays 255.
  EXPECT_EQ(cbcr[512 + 3], 32768 * 3 + 8421375);
  EXPECT_EQ(cbcr[1024 + 255], -5329 * 255);
}

// Compares the row conversion of the builder with the single-pixel functions. One row of 4096
// random colours is enough, because the first row pushed lands at the start of the strip and can
// be read there before the strip is complete.
TEST(JpegEncoder, RowIntakeAgreesWithTheTables) {
  JPEGYCbCrMCUBuilder builder;
  ASSERT_TRUE(builder.begin(VKImageInfo(4096, 16), JPEG::DEFAULT_COLOR_SPACE));
  std::mt19937 rng(11);
  std::vector<RGBColor8bit> row(4096);
  for (auto& p : row)
    p = RGBColor8bit(static_cast<unsigned char>(rng()), static_cast<unsigned char>(rng()),
                     static_cast<unsigned char>(rng()));
  // White and black are set by hand, since random colours may miss the two extremes.
  row[0] = RGBColor8bit(255, 255, 255);
  row[1] = RGBColor8bit(0, 0, 0);
  builder.push_row(row.data(), 4096);
  for (unsigned x = 0; x < 4096; ++x) {
    const RGBColor8bit& p = row[x];
    ASSERT_EQ(builder.strip[x].Y, RGBtoGrayscale8bit::luma(p.r, p.g, p.b)) << x;
    ASSERT_EQ(builder.strip[x].Cb, RGBtoYCbCr8bit::cb(p.r, p.g, p.b)) << x;
    ASSERT_EQ(builder.strip[x].Cr, RGBtoYCbCr8bit::cr(p.r, p.g, p.b)) << x;
  }
}

// scaled holds eight times the quantiser, hence the factor 8 in the checks. At quality 75 the
// tables are halved with rounding: 16 becomes 8, 11 becomes 6 and 10 becomes 5.
TEST(JpegEncoder, QualityScalesTheTables) {
  JPEGEncoderQuantizationTable t;
  t.set_default_quantization_tables();
  struct Case {
    unsigned quality;
    std::vector<uint16_t> first_row;
  } cases[] = {{75, {8, 6, 5, 8, 12, 20, 26, 31}}, {90, {3, 2, 2, 3, 5, 8, 10, 12}},
               {50, {16, 11, 10, 16, 24, 40, 51, 61}}, {100, {1, 1, 1, 1, 1, 1, 1, 1}}};
  for (const Case& c : cases) {
    t.set_quality_percentage(c.quality);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(t.scaled[0][i], 8 * c.first_row[i]) << "quality " << c.quality;
  }
  t.set_quality_percentage(50);
  EXPECT_EQ(t.scaled[1][0], 8 * 17);  // chrominance K.2
  t.set_quality_percentage(25);
  // The largest luminance entry at quality 50 is 121, and quality 25 doubles it to 242, which
  // still fits a byte.
  EXPECT_EQ(*std::max_element(t.scaled[0], t.scaled[0] + 64), 8 * 242);
  // Below 24 the quantisers would pass 255; they are held at what DQT can say.
  t.set_quality_percentage(5);
  EXPECT_EQ(*std::max_element(t.scaled[0], t.scaled[0] + 64), 8 * 255);
}

TEST(JpegEncoder, LowQualityTableAgreesWithTheData) {
  // At quality 5 the high-frequency quantisers are held at 255, in the DQT
  // and in the quantisation alike. Grey stripes one pixel wide live in the
  // highest horizontal frequency: were the data quantised with the unlimited
  // value (990) but written as 255, they would come back at a quarter of
  // their contrast.
  const unsigned w = 32, h = 32;
  std::vector<RGBColor8bit> stripes(w * h);
  // The width is even, so the parity of i is the parity of the column and the stripes run straight
  // down.
  for (unsigned i = 0; i < w * h; ++i) stripes[i] = (i % 2) ? RGBColor8bit(255, 255, 255) : RGBColor8bit(0, 0, 0);
  const Bytes file = encode(w, h, stripes, 5);
  for (std::size_t i = 0; i + 4 < 629; ++i)
    if (file[i] == 0xFF && file[i + 1] == 0xDB) {
      // The 64 quantisers start five bytes after the marker's 0xFF, behind the marker, the length
      // and the table id.
      EXPECT_EQ(*std::max_element(&file[i + 5], &file[i + 69]), 255);
    }
  ByteSource source(file);
  RawImageBuffer image;
  JPEGDecoder decoder;
  decoder.set_input_stream(source);
  decoder.set_image_stream(image);
  ASSERT_TRUE(decoder.begin());
  decoder.decode();
  decoder.end(true);
  double contrast = 0;
  // Pairs each black column with the white one to its right. There are 16 pairs in each of the 32
  // rows, and perfect stripes would average 255.
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x + 1 < w; x += 2) contrast += image.row(y)[x + 1].g - image.row(y)[x].g;
  EXPECT_GT(contrast / (h * w / 2), 150.0);
}

// Writes the strip directly instead of pushing rows, so that the sums are known exactly. The strip
// is 16 pixels wide, so index 16 lies right under index 0 and each Cb value comes from a 2 x 2
// square.
TEST(JpegEncoder, ChromaAveragingAlternatesItsBias) {
  JPEGYCbCrMCUBuilder builder;
  ASSERT_TRUE(builder.begin(VKImageInfo(16, 16), JPEG::DEFAULT_COLOR_SPACE));
  for (auto& p : builder.strip) p = YCbCrColor8bit{0, 0, 0, 0};
  // Four Cb samples summing to 2 under block columns 0 and 1.
  builder.strip[0].Cb = 1;
  builder.strip[16].Cb = 1;
  builder.strip[2].Cb = 1;
  builder.strip[16 + 2].Cb = 1;
  builder.prepare_MCU(0);
  EXPECT_EQ(builder.Cb[0], 0);  // (2 + 1) >> 2
  EXPECT_EQ(builder.Cb[1], 1);  // (2 + 2) >> 2
}

TEST(JpegEncoder, NarrowLastMcuRepeatsTheRowsLastPixel) {
  JPEGYCbCrMCUBuilder builder;
  ASSERT_TRUE(builder.begin(VKImageInfo(17, 20), JPEG::DEFAULT_COLOR_SPACE));
  std::vector<RGBColor8bit> row(17);
  // Red rises by 10 per column, so the last pixel, 160, differs from each of its neighbours and a
  // copy of the wrong column would show.
  for (int x = 0; x < 17; ++x) row[x] = RGBColor8bit(static_cast<unsigned char>(10 * x), 0, 0);
  bool complete = false;
  // push_row returns true when a strip is ready for coding: at its 16th row here, and further down
  // at the image's last row.
  for (int y = 0; y < 16; ++y) complete = builder.push_row(row.data(), 17);
  ASSERT_TRUE(complete);
  // MCU 1 covers columns 16 to 31 but the image has only column 16. Blocks 0 and 1 are its upper
  // half, and they hold plain luma without the shift by 128.
  builder.prepare_MCU(1);
  const int16_t last = static_cast<int16_t>(RGBtoGrayscale8bit::luma(160, 0, 0));
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      EXPECT_EQ(builder.Y[0][8 * r + c], last);
      EXPECT_EQ(builder.Y[1][8 * r + c], last);
    }
  // The second strip holds rows 16..19 and twelve copies of row 19.
  for (int y = 16; y < 19; ++y) EXPECT_FALSE(builder.push_row(row.data(), 17));
  std::vector<RGBColor8bit> bright(17, RGBColor8bit(255, 255, 255));
  EXPECT_TRUE(builder.push_row(bright.data(), 17));
  builder.prepare_MCU(0);
  // Block 2 starts at strip row 8, image row 24, which is past the height of 20. Only the bright
  // row 19 can supply 255 there, as the rows before it are dark.
  EXPECT_EQ(builder.Y[2][0], 255);
  EXPECT_EQ(builder.Y[3][63], 255);
}

// 65521 pixels round up to 4096 MCUs or 65536 pixels, one more than 16 bits can count. The refusal
// is seen only at the stream: no bytes arrive, and end passes on false although the caller asked
// for true.
TEST(JpegEncoder, RefusesWidthsTheStripCannotHold) {
  ByteSink sink;
  JPEGEncoder encoder;
  encoder.set_output_stream(sink);
  encoder.begin(VKImageInfo(65521, 2), 100);
  std::vector<RGBColor8bit> row(65521, kGrey);
  encoder.push_row(row.data(), 65521);
  encoder.push_row(row.data(), 65521);
  encoder.end(true);
  EXPECT_TRUE(sink.data.empty());
  EXPECT_EQ(sink.ends, 1);
  EXPECT_FALSE(sink.last_release);

  // 65520 still fits.
  const Bytes file = encode(65520, 1, flat(65520, 1, kGrey));
  // Bytes 165 and 166 are the width in SOF0, and 65520 is 0xFFF0.
  EXPECT_EQ(file[165], 0xFF);
  EXPECT_EQ(file[166], 0xF0);
}

TEST(JpegEncoder, NoiseAtFullQualityRoundTrips) {
  // Extreme detail at quality 100 makes the longest blocks the coder sees.
  std::mt19937 rng(7);
  // The height is not a multiple of 16, so the last MCU row holds only eight real rows and the
  // padding is exercised as well.
  const unsigned w = 48, h = 40;
  std::vector<RGBColor8bit> pixels(w * h);
  for (auto& p : pixels)
    p = RGBColor8bit(static_cast<unsigned char>(rng() & 1 ? 255 : 0), static_cast<unsigned char>(rng()),
                     static_cast<unsigned char>(rng() & 1 ? 255 : 0));
  const Bytes file = encode(w, h, pixels);
  ByteSource source(file);
  RawImageBuffer image;
  JPEGDecoder decoder;
  decoder.set_input_stream(source);
  decoder.set_image_stream(image);
  ASSERT_TRUE(decoder.begin());
  decoder.decode();
  decoder.end(true);
  ASSERT_EQ(image.width(), w);
  ASSERT_EQ(image.height(), h);
  // Luminance survives at full resolution; chroma is averaged 2x2, so compare
  // the luma of each pixel.
  double error = 0;
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      const RGBColor8bit a = pixels[y * w + x], b = image.row(y)[x];
      error += std::abs(RGBtoGrayscale8bit::luma(a.r, a.g, a.b) - RGBtoGrayscale8bit::luma(b.r, b.g, b.b));
    }
  // The limit is a mean error of 6 levels per pixel, not a bound for a single one.
  EXPECT_LT(error / (w * h), 6.0);
}

TEST(JpegEncoder, MissingRowsStillGiveACompleteFile) {
  ByteSink sink;
  JPEGEncoder encoder;
  encoder.set_output_stream(sink);
  encoder.begin(VKImageInfo(20, 40), 100);
  std::vector<RGBColor8bit> row(20, RGBColor8bit(250, 250, 250));
  // 18 rows fill the first strip and begin the second; the third gets no row at all. end has to
  // make up for both, and the comparison works because the image is flat.
  for (int y = 0; y < 18; ++y) encoder.push_row(row.data(), 20);
  encoder.end(true);
  const Bytes one_strip_less = sink.data;
  // The frame announces three MCU rows; all three are coded: a flat image
  // of 40 rows codes exactly the same.
  EXPECT_EQ(one_strip_less, encode(20, 40, flat(20, 40, RGBColor8bit(250, 250, 250))));
}

TEST(JpegEncoder, StreamGetsHeaderBySosAndEveryRestart) {
  ByteSink sink;
  JPEGEncoder encoder;
  encoder.set_output_stream(sink);
  encoder.begin(VKImageInfo(1600, 16), 100);
  EXPECT_EQ(sink.data.size(), 629u);
  EXPECT_EQ(sink.begins, 1);
  std::vector<RGBColor8bit> row(1600, kGrey);
  for (int y = 0; y < 16; ++y) encoder.push_row(row.data(), 1600);
  // The header is out after begin and the coded data at the restart marker, so only EOI is still
  // to come when end is called.
  EXPECT_EQ(sink.data.size(), 629u + 400 + 2);  // flushed at RST0
  encoder.end(true);
  EXPECT_EQ(sink.ends, 1);
  EXPECT_TRUE(sink.last_release);

  // A second image through the same encoder starts afresh.
  ByteSink second;
  encoder.set_output_stream(second);
  encoder.begin(VKImageInfo(1, 1), 100);
  encoder.push_row(&kGrey, 1);
  encoder.end(true);
  // Again 629 header bytes, one 4-byte MCU and EOI, with nothing left over from the wide image.
  EXPECT_EQ(second.data.size(), 635u);
}
