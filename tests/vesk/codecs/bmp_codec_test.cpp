/*
 * Assembles bitmaps byte by byte in memory, reads them back and compares the delivered pixels with
 * values worked out by hand. bmp_head supplies the headers, each test appends masks, colour table
 * and rows, and read_bmp drives the reader into a collecting sink. Accepting the header and
 * reading the pixels are recorded apart, so a test can tell which step failed.
 */
#include <gtest/gtest.h>

#include "png_test_streams.h"
#include "vesk/codecs/bmp_codec.h"

using namespace vesk;
using namespace codec_test;

namespace {
struct Result {
  bool begun = false, ok = false;
  VKImageInfo info;
  CollectingSink sink;
};

// The sink is begun between the two reader steps: begin fills the info it needs, and read_image
// pushes the rows. A refused header returns early with ok still false.
Result read_bmp(const std::vector<unsigned char>& file) {
  Result r;
  MemoryInput input(file);
  BMPReader<ImageStreamAdaptor> reader;
  reader.set_image_stream(&r.sink);
  r.begun = reader.begin(input, r.info);
  if (!r.begun) return r;
  r.sink.begin(r.info);
  r.ok = reader.read_image();
  reader.end(true);
  r.sink.end(true);
  return r;
}

void put16(std::vector<unsigned char>& f, unsigned v) {
  f.push_back((unsigned char)v);
  f.push_back((unsigned char)(v >> 8));
}
void put32(std::vector<unsigned char>& f, uint32_t v) {
  for (int i = 0; i < 4; ++i) f.push_back((unsigned char)(v >> (8 * i)));
}

// File and info header; masks, table and rows are appended by the caller.
std::vector<unsigned char> bmp_head(int w, int h, unsigned bpp, unsigned compression, unsigned extra,
                                    unsigned info_size = 40) {
  std::vector<unsigned char> f = {'B', 'M'};
  put32(f, 0);
  put32(f, 0);
  // Offset of the pixel rows. extra counts the bytes the caller puts before them, such as 64 for
  // 16 table entries of 4 bytes.
  put32(f, 14 + info_size + extra);
  put32(f, info_size);
  put32(f, uint32_t(w));
  // A negative height marks rows stored top first; -1 is written as 0xFFFFFFFF.
  put32(f, uint32_t(h));
  put16(f, 1);
  put16(f, bpp);
  put32(f, compression);
  for (int i = 0; i < 5; ++i) put32(f, 0);
  return f;
}
}  // namespace

TEST(BmpReader, BottomUpTwentyFourBitIsDeliveredTopFirst) {
  std::vector<unsigned char> f = bmp_head(3, 2, 24, 0, 0);
  // Stored bottom row first: 9 bytes of pixels and 3 of padding per row.
  for (unsigned char b : {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0}) f.push_back(b);
  Result r = read_bmp(f);
  ASSERT_TRUE(r.begun);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.info.channels, 3);
  // Pixels are stored blue, green, red, so 11, 12, 13 in the second stored row becomes red 13 at
  // the top left.
  EXPECT_EQ(r.sink.at(0, 0), RGBColor8bit(13, 12, 11, 255));
  EXPECT_EQ(r.sink.at(2, 1), RGBColor8bit(9, 8, 7, 255));
}

TEST(BmpReader, PaletteBitFieldsAndAlphaMask) {
  {
    std::vector<unsigned char> f = bmp_head(2, -1, 4, 0, 64);
    for (int i = 0; i < 16; ++i) put32(f, uint32_t(i * 0x010101));  // reserved byte 0
    // The high nibble is the left pixel, so 0x12 names entries 1 and 2; three bytes of padding
    // follow.
    put32(f, 0x12);
    Result r = read_bmp(f);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.sink.at(0, 0), RGBColor8bit(1, 1, 1, 255));
    EXPECT_EQ(r.sink.at(1, 0), RGBColor8bit(2, 2, 2, 255));
  }
  {
    std::vector<unsigned char> f = bmp_head(2, -1, 16, 3, 12);
    put32(f, 0xF800);
    put32(f, 0x07E0);
    put32(f, 0x001F);
    put16(f, 0xFFFF);
    put16(f, 0x0821);  // red 1, green 1, blue 1
    Result r = read_bmp(f);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.sink.at(0, 0), RGBColor8bit(255, 255, 255, 255));
    // One step of a 5-bit channel is 255/31, about 8; of a 6-bit channel 255/63, about 4.
    EXPECT_EQ(r.sink.at(1, 0), RGBColor8bit(8, 4, 8, 255));
  }
  {
    std::vector<unsigned char> f = bmp_head(1, -1, 32, 0, 0);
    put32(f, 0x80102030);
    Result r = read_bmp(f);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.info.channels, 4);
    // Without masks the top byte 0x80 is not taken as alpha, although four channels are reported.
    EXPECT_EQ(r.sink.at(0, 0), RGBColor8bit(0x10, 0x20, 0x30, 255));
  }
  {
    // The masks lie inside this longer header, so extra is 0; the 17 values below fill its last 68
    // bytes.
    std::vector<unsigned char> f = bmp_head(1, -1, 32, 3, 0, 108);
    for (uint32_t m : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u, 1u}) put32(f, m);
    for (int i = 0; i < 12; ++i) put32(f, 0);
    put32(f, 0x80102030);
    Result r = read_bmp(f);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.sink.at(0, 0), RGBColor8bit(0x10, 0x20, 0x30, 0x80));
  }
}

TEST(BmpReader, RefusedAndDamagedFiles) {
  struct Case {
    const char* what;
    std::vector<unsigned char> file;
  };
  std::vector<Case> refused = {
      {"run-length", bmp_head(1, 1, 8, 1, 1024)},
      {"zero depth", bmp_head(1, 1, 0, 0, 0)},
      {"zero width", bmp_head(0, 1, 24, 0, 0)},
      {"huge height", bmp_head(1, 70000, 24, 0, 0)},
      {"core header", bmp_head(1, 1, 24, 0, 0, 12)},
      {"bit fields on 24 bits", bmp_head(1, 1, 24, 3, 12)},
      {"not BM", {'B', 'A', 0, 0}},
  };
  {
    std::vector<unsigned char> f = bmp_head(1, 1, 16, 3, 12);
    for (uint32_t m : {0x0F00u, 0x0FF0u, 0x000Fu}) put32(f, m);
    refused.push_back({"overlapping masks", f});
  }
  for (const Case& c : refused) EXPECT_FALSE(read_bmp(c.file).begun) << c.what;

  // A row takes 8 bytes with padding, so 10 bytes hold the bottom row and only part of the top
  // one.
  std::vector<unsigned char> cut = bmp_head(2, 2, 24, 0, 0);
  for (int i = 0; i < 10; ++i) cut.push_back(1);
  Result r = read_bmp(cut);
  ASSERT_TRUE(r.begun);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.sink.rows, 0u);  // bottom-up: nothing is delivered out of place

  // begin still succeeds here, since a bad index shows only when the pixels are read.
  std::vector<unsigned char> index = bmp_head(1, 1, 8, 0, 4);
  put32(index, 0x00FFFFFF);
  // colours used 1: the table holds one entry, the pixel names the third
  index[46] = 1;
  put32(index, 2);
  Result bad = read_bmp(index);
  ASSERT_TRUE(bad.begun);
  EXPECT_FALSE(bad.ok);
}

TEST(BmpWriter, TopDownRowsRoundTrip) {
  const std::vector<RGBColor8bit> px = {RGBColor8bit(1, 2, 3, 0), RGBColor8bit(4, 5, 6, 0),
                                        RGBColor8bit(7, 8, 9, 0), RGBColor8bit(10, 11, 12, 0)};
  MemoryOutput out;
  BMPWriter writer;
  writer.output_buffer().set_output_stream(&out, 1024);
  writer.begin(VKImageInfo(2, 2));
  writer.push_row(px.data(), 2);
  writer.push_row(px.data() + 2, 2);
  writer.end(true);
  EXPECT_TRUE(writer.good());
  ASSERT_EQ(out.data.size(), 70u);
  EXPECT_EQ(out.data[2], 70);
  EXPECT_EQ(out.data[10], 54);
  EXPECT_EQ(out.data[22], 0xFE);  // height -2
  EXPECT_EQ(std::vector<unsigned char>(out.data.begin() + 54, out.data.begin() + 62),
            (std::vector<unsigned char>{3, 2, 1, 6, 5, 4, 0, 0}));
  Result r = read_bmp(out.data);
  ASSERT_TRUE(r.ok);
  // The fourth component goes in as 0 and comes back as 255, because 24-bit rows do not store it.
  for (std::size_t i = 0; i < px.size(); ++i)
    EXPECT_EQ(r.sink.pixels[i], RGBColor8bit(px[i].r, px[i].g, px[i].b, 255));
}
