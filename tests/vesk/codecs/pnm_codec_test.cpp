/*
 * Runs the PNM reader and writer entirely in memory and compares pixels or exact output bytes. The
 * helpers read_pnm and write_pnm hold the call order: attach the streams, begin(), transfer the
 * image, end(). Reading can fail at two points, in begin() for the header and in read_image() for
 * the pixel data, and Result keeps the two apart so that each test can tell which one refused.
 */
#include <gtest/gtest.h>

#include "png_test_streams.h"
#include "vesk/codecs/pnm_codec.h"

using namespace vesk;
using namespace codec_test;

namespace {
struct Result {
  bool begun = false, ok = false;
  CollectingSink sink;
};

Result read_pnm(const std::string& text) {
  Result r;
  MemoryInput input(bytes_of(text));
  PNMReader reader;
  reader.set_input_stream(input);
  reader.set_image_stream(r.sink);
  r.begun = reader.begin();
  // Pixels are read only after an accepted header, so ok stays false for a refused one.
  if (r.begun) r.ok = reader.read_image();
  reader.end(true);
  return r;
}

// Expects px to hold w * h pixels row by row, and w and h to fit in 16 bits, since the casts below
// would cut off larger values.
std::string write_pnm(PNM::PNMTYPE type, const std::vector<RGBColor8bit>& px, unsigned w, unsigned h) {
  MemoryOutput out;
  PNMWriter writer;
  writer.set_output_stream(out);
  writer.set_pnm_type(type);
  writer.begin(VKImageInfo(uint16_t(w), uint16_t(h)));
  for (unsigned y = 0; y < h; ++y) writer.push_row(px.data() + y * w, int(w));
  writer.end(true);
  EXPECT_TRUE(writer.good());
  return std::string(out.data.begin(), out.data.end());
}
}  // namespace

TEST(PnmReader, AcceptedFilesDecodeToTheirPixels) {
  // A grey sample fills all three colour channels, and alpha is 255 in each expected pixel.
  const RGBColor8bit g1(1, 1, 1, 255), g2(2, 2, 2, 255), g3(3, 3, 3, 255), g4(4, 4, 4, 255);
  // In the last case samples are stretched from 0..15 to 0..255, a factor of 17: 15 becomes 255
  // and 1 becomes 17.
  struct Case {
    const char* what;
    std::string text;
    std::vector<RGBColor8bit> expected;
  } cases[] = {
      {"raw colour", std::string("P6\n2 1\n255\n") + std::string("\x0a\x14\x1e\x28\x32\x3c", 6),
       {RGBColor8bit(10, 20, 30, 255), RGBColor8bit(40, 50, 60, 255)}},
      {"comments and tabs anywhere", "P5\n# made by hand\n2\t# width\n2 # height\n255\n\x01\x02\x03\x04",
       {g1, g2, g3, g4}},
      {"ASCII on one line", "P2 2 2 255 1 2 3 4\n", {g1, g2, g3, g4}},
      {"ASCII without a final line end", "P2 2 2 255 1 2 3 4", {g1, g2, g3, g4}},
      {"ASCII colour", "P3\n1 1\n255\n7 8 9\n", {RGBColor8bit(7, 8, 9, 255)}},
      {"maximum 15 is scaled", "P2 2 1 15 15 1\n", {RGBColor8bit(255, 255, 255, 255), RGBColor8bit(17, 17, 17, 255)}},
  };
  for (const Case& c : cases) {
    Result r = read_pnm(c.text);
    ASSERT_TRUE(r.begun) << c.what;
    EXPECT_TRUE(r.ok) << c.what;
    EXPECT_TRUE(r.sink.pixels == c.expected) << c.what;
  }
}

TEST(PnmReader, RefusedAndBrokenFiles) {
  for (const char* header : {"P1\n1 1\n1\n", "P4\n1 1\n\x00", "P6\n1 1\n65535\n", "P6\n0 1\n255\n", "P6\n1 1\n0\n",
                             "P7\n1 1\n255\n", "P6\n1x 1\n255\n", "P6\n1"})
    EXPECT_FALSE(read_pnm(header).begun) << header;
  // These headers are fine and the pixels fail: three bytes where two colour pixels need six,
  // three numbers out of four, a 16 above the maximum of 15, and a letter in place of a number.
  for (const char* broken : {"P6\n2 1\n255\n\x01\x02\x03", "P2 2 2 255 1 2 3", "P2 1 1 15 16\n", "P3 1 1 255 1 x 3\n"}) {
    Result r = read_pnm(broken);
    ASSERT_TRUE(r.begun) << broken;
    EXPECT_FALSE(r.ok) << broken;
  }
  // One pixel per row and three rows, but only two bytes: the two complete rows reach the sink
  // before the third one fails.
  Result r = read_pnm("P5 1 3 255 \x01\x02");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.sink.rows, 2u);
}

TEST(PnmReader, HeaderOnly) {
  // The input ends right after the header and no image stream is attached, so this call must need
  // neither pixels nor a sink.
  MemoryInput input(bytes_of("P5 # c\n640 480 255\n"));
  PNMReader reader;
  reader.set_input_stream(input);
  VKImageInfo info;
  info.channels = 4;
  ASSERT_TRUE(reader.read_header_only(info));
  EXPECT_EQ(info.width, 640);
  EXPECT_EQ(info.height, 480);
  EXPECT_EQ(info.channels, 4);
}

TEST(PnmWriter, VariantsAreWrittenExactly) {
  // The grey variants expect the mean of the three channels, rounded down: (10 + 20 + 31) / 3
  // gives 20, or 0x14, and (1 + 2 + 3) / 3 gives 2.
  const std::vector<RGBColor8bit> px = {RGBColor8bit(10, 20, 31, 255), RGBColor8bit(1, 2, 3, 255)};
  // The header takes 11 bytes and two colour pixels take 6, hence 17; the raw grey case below has
  // 11 + 2 = 13.
  EXPECT_EQ(write_pnm(PNM::RAW_COLOR, px, 2, 1), std::string("P6\n2 1\n255\n\x0a\x14\x1f\x01\x02\x03", 17));
  EXPECT_EQ(write_pnm(PNM::ASCII_COLOR, px, 2, 1), "P3\n2 1\n255\n10 20 31 1 2 3 ");
  EXPECT_EQ(write_pnm(PNM::RAW_GREY, px, 2, 1), std::string("P5\n2 1\n255\n\x14\x02", 13));
  EXPECT_EQ(write_pnm(PNM::ASCII_GREY, px, 2, 1), "P2\n2 1\n255\n20 2 ");
  // What is written reads back.
  Result r = read_pnm(write_pnm(PNM::ASCII_COLOR, px, 2, 1));
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.sink.pixels == px);
}

TEST(PnmWriter, UnknownTypeWritesNothing) {
  MemoryOutput out;
  PNMWriter writer;
  writer.set_output_stream(out);
  // The cast makes a value that the writer does not know. begin() has no result checked here, so
  // the failure has to show in good().
  writer.set_pnm_type(PNM::PNMTYPE(4));
  writer.begin(VKImageInfo(1, 1));
  const RGBColor8bit p(1, 2, 3, 255);
  writer.push_row(&p, 1);
  writer.end(true);
  EXPECT_FALSE(writer.good());
  EXPECT_TRUE(out.data.empty());
  // The output is still ended once, although no byte was pushed to it.
  EXPECT_EQ(out.ends, 1);
}
