/*
 * Pins down what failed checks write to standard error: a source path, a line and the text of the
 * condition. The early tests cover trim, the macros and assert_stop on their own, mostly by
 * capturing stderr around a condition known to fail. The later helpers build bitmap, JPEG and PNG
 * bytes in memory with one chosen defect and feed them to the library's readers. The last test
 * lists such triggers as Site rows, runs them in turn and looks for each row's report, so the line
 * numbers in its table are part of the expected output.
 */
#include "vesk/assert.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "assertion_reports.h"
#include "codecs/png_test_streams.h"
#include "raster_test_support.h"
#include "vesk/codecs/bmp_codec.h"
#include "vesk/codecs/jpeg_decoder.h"
#include "vesk/codecs/jpeg_encoder.h"
#include "vesk/codecs/png_crc.h"
#include "vesk/codecs/png_file.h"
#include "vesk/dxf/dxf_model.h"
#include "vesk/dxf/dxf_writer.h"
#include "vesk/raster_resampling.h"
#include "vesk/utf8_text.h"

namespace {

// PrintTo is found by googletest through argument-dependent lookup and makes a failing case show
// its input text in quotes.
struct TrimCase {
  std::string text, set, expected;
  friend void PrintTo(const TrimCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};

class Trim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(Trim, Cases) {
  const auto& c = GetParam();
  EXPECT_EQ(vesk::trim(c.text, c.set), c.expected);
}

// Only the ends are trimmed: "xxaxbxx" with set "x" gives "axb", keeping the inner x. An empty set
// removes nothing, and text made up wholly of set characters becomes empty.
INSTANTIATE_TEST_SUITE_P(Table, Trim,
                         ::testing::Values(TrimCase{"  abc  ", " ", "abc"}, TrimCase{"", " ", ""},
                                           TrimCase{"    ", " ", ""}, TrimCase{" a b ", "", " a b "},
                                           TrimCase{"xxaxbxx", "x", "axb"},
                                           TrimCase{"\t Canon \r\n", " \t\n\r", "Canon"}));

TEST(Assert, FailureIsReportedAndExecutionContinues) {
  testing::internal::CaptureStderr();
  int after = 0;
  const int one = 1;
  // The condition's source text is part of the report, so renaming the variable also changes the
  // string expected below.
  ASSERT(one == 2);
  after = 1;
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(after, 1);
  EXPECT_NE(err.find("tests/vesk/assert_test.cpp:"), std::string::npos) << err;
  EXPECT_NE(err.find("  ASSERT failed one == 2\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("/work/"), std::string::npos) << "path is relative to the tree: " << err;
}

TEST(Assert, OnceReportsOnlyTheFirstFailureAtItsPlace) {
  testing::internal::CaptureStderr();
  // The condition is false in all 1000 rounds, yet a single newline is expected: the later
  // failures at the same place stay silent.
  for (int row = 0; row < 1000; ++row) ASSERT_ONCE(row < 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_NE(err.find("  ASSERT_ONCE failed row < 0"), std::string::npos);
}

TEST(Assert, ErrorAndWarningLineStarters) {
  testing::internal::CaptureStderr();
  vesk::VKerror(123) << "unsupported file format" << std::endl;
  vesk::VKwarning(7) << "w" << std::endl;
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR:: 123 unsupported file format\nWARNING:: 7 w\n");
}

TEST(Assert, AtAFixedPlaceReportsThatPathAndLine) {
  testing::internal::CaptureStderr();
  ASSERT_AT(1 == 2, "vesk/src/Somewhere", 42, "x == y");
  // ASSERT_IN takes only the path from its caller and uses the line it stands on. The __LINE__ - 1
  // below relies on directly following this statement, so nothing may be put between the two.
  ASSERT_IN(1 == 3, "vesk/src/Elsewhere");
  const int line = __LINE__ - 1;
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "vesk/src/Somewhere:42  ASSERT failed x == y\nvesk/src/Elsewhere:" + std::to_string(line) +
                     "  ASSERT failed 1 == 3\n");
}

TEST(AssertStop, FalseReturnsTrueExitsWithOne) {
  vesk::assert_stop(false);
  // googletest runs the exiting call in a child process, so the test program itself goes on. The
  // empty pattern accepts whatever the child prints.
  EXPECT_EXIT(vesk::assert_stop(true), ::testing::ExitedWithCode(1), "");
}

// --- Where the support library's checks report ------------------------------
//
// Each check reports the source path and line the system has always named
// for it; where no line was ever named (the PNG chunk model), the path with
// this tree's line.

using namespace vesk;
using Bytes = std::vector<unsigned char>;

// Bitmap fields are little-endian, low byte first: 24 becomes 18 00 in hex. The PNG helpers
// further down write the high byte first.
void put16(Bytes& f, unsigned v) {
  f.push_back((unsigned char)v);
  f.push_back((unsigned char)(v >> 8));
}
void put32(Bytes& f, uint32_t v) {
  for (int i = 0; i < 4; ++i) f.push_back((unsigned char)(v >> (8 * i)));
}

// A 2 x 2, 24-bit bitmap's headers with the given info header size and
// compression; a 108-byte header gets zero masks and colour space 0.
void read_bitmap(unsigned info_size, unsigned compression) {
  Bytes f = {'B', 'M'};
  put32(f, 0);
  put32(f, 0);
  // Offset of the pixels: the 14-byte file header plus the info header, so 54 for a 40-byte one.
  put32(f, 14 + info_size);
  put32(f, info_size);
  put32(f, 2);
  put32(f, 2);
  put16(f, 1);
  put16(f, 24);
  put32(f, compression);
  // The info header has 20 bytes so far; these five zero fields bring it to the basic 40.
  for (int i = 0; i < 5; ++i) put32(f, 0);
  // Larger headers are filled up with zeros, so 108 gives 122 bytes in all. For size 12 the
  // maximum keeps the 40 bytes already written from being cut.
  f.resize(14 + std::max(info_size, 40u), 0);
  // Room for the pixels: a row of two 24-bit pixels takes 6 bytes, padded to 8, and there are two
  // rows.
  f.resize(f.size() + 16, 0);
  codec_test::MemoryInput input(f);
  BMPFileReader reader;
  VKImageInfo info;
  reader.begin(input, info);
}

// Encodes a plain 8 x 8 image and then patches one byte of the finished file, so that everything
// except the declared sample precision stays as the encoder wrote it.
Bytes jpeg_of_twelve_bit_samples() {
  codec_test::MemoryOutput sink;
  JPEGEncoder encoder;
  encoder.set_output_stream(sink);
  encoder.begin(VKImageInfo(8, 8), 100);
  const std::vector<RGBColor8bit> row(8, RGBColor8bit(90, 90, 90, 255));
  for (int y = 0; y < 8; ++y) encoder.push_row(row.data(), 8);
  encoder.end(true);
  Bytes file = sink.data;
  // Walks the marker segments, starting after the two-byte start marker. A segment's big-endian
  // length counts its own two bytes but not the marker, hence the extra 2 in the step. The bound
  // keeps file[i + 4] within the data.
  for (std::size_t i = 2; i + 4 < file.size(); i += 2 + (file[i + 2] << 8 | file[i + 3]))
    if (file[i + 1] == 0xC0) {
      file[i + 4] = 12;  // the frame's sample precision
      break;
    }
  return file;
}

// A chunk with its length and CRC: type, data.
Bytes chunk(const char* type, const Bytes& data) {
  Bytes c;
  // The length is big-endian and counts the data alone, without type or CRC.
  for (int s = 24; s >= 0; s -= 8) c.push_back((unsigned char)(data.size() >> s));
  for (int i = 0; i < 4; ++i) c.push_back((unsigned char)type[i]);
  for (unsigned char b : data) c.push_back(b);
  // The CRC covers type and data but not the length, so it starts at byte 4 and runs over 4 +
  // data.size() bytes. It begins with all ones and is inverted at the end, as PNG requires.
  const unsigned crc = ~ReverseCRC32::global().update_crc(0xFFFFFFFFu, c.data() + 4, unsigned(4 + data.size()));
  for (int s = 24; s >= 0; s -= 8) c.push_back((unsigned char)(crc >> s));
  return c;
}

// The 13 bytes of an IHDR: big-endian width, height 1, 8 bits per sample, colour type 2 (RGB), and
// zero for compression, filter and interlace. A width of 70000 gives 00 01 11 70 in hex.
Bytes header_data(uint32_t width) {
  return {(unsigned char)(width >> 24), (unsigned char)(width >> 16), (unsigned char)(width >> 8), (unsigned char)width,
          0, 0, 0, 1, 8, 2, 0, 0, 0};
}

// The caller picks the chunk type whatever the bytes say, which lets an IHDR be read as an IEND.
// The > is an overloaded operator that reads from the buffer into c, not a comparison.
template <class Chunk>
void read_chunk(const Bytes& bytes) {
  codec_test::MemoryInput input(bytes);
  ReverseEndianBinaryIstreamBuffer in;
  in.set_input_stream(&input, 512);
  in.begin();
  Chunk c;
  in > c;
}

// A PNG file of the signature and these chunks, read up to its image data.
void read_png(const std::vector<Bytes>& chunks) {
  Bytes file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (const Bytes& c : chunks) file.insert(file.end(), c.begin(), c.end());
  codec_test::MemoryInput input(file);
  ReverseEndianBinaryIstreamBuffer in;
  in.set_input_stream(&input, 512);
  in.begin();
  PNG::PNGFileBase png;
  VKImageInfo info;
  if (png.begin(in, info)) png.read_with_imagedata(in);
}

// One expected report and the action that provokes it. The path and text are bare pointers, so
// they must point at strings that outlive the row; trigger only labels a failure.
struct Site {
  std::string trigger;
  std::function<void()> run;
  const char* path;
  int line;  // 0: the path at whatever line of this tree holds the check
  const char* text;
};

TEST(AssertSites, EachReportsThePathAndLineItHasAlwaysNamed) {
  // The source is 4 wide and 3 high; the sizes and regions below are chosen to fit or overstep
  // exactly that.
  const RawImageBuffer source = make_image(4, 3);
  RawImageBuffer out;
  auto region = [](int x0, int y0, int x1, int y1) {
    return Rectangle2D<int>(Coordinate2D<int>(x0, y0), Coordinate2D<int>(x1, y1));
  };
  using Zoom = void (*)(const RawImageBuffer&, const Rectangle2D<int>&, RawImageBuffer&, const Size<float>&);
  const Zoom floor_form = floor_rectangular, round_form = round_rectangular, interpolate_form = interpolate_rectangular;
  const char* kRaster = "vesk/src/RawImageBuffer";
  // These two conditions are shared by downscale_rectangular and the three zoomed forms, so their
  // text is kept once.
  const char* kStart = "(dest_region.p0.x() >= 0) && (dest_region.p0.y() >= 0)";
  const char* kOrder = "(dest_region.p0.x() < dest_region.p1.x()) && (dest_region.p0.y() < dest_region.p1.y())";
  const Bytes twelve_bit = jpeg_of_twelve_bit_samples();
  const Bytes ihdr = chunk("IHDR", header_data(1)), iend = chunk("IEND", {});
  Bytes bad_crc = ihdr;
  // Flips one bit in the stored CRC; length, type and data stay intact, so nothing but the CRC
  // disagrees.
  bad_crc.back() ^= 1;
  Bytes long_header = chunk("IHDR", header_data(1));
  // Byte 3 is the low byte of the length, raised from 13 to 14. The CRC does not cover it and
  // needs no update.
  long_header[3] = 14;  // one byte more than the layout

  // Execution goes on after a failed check, so a trigger should meet the conditions ahead of the
  // one it is after. A block width of 0.5, for instance, satisfies > 0 and fails only >= 1.0. The
  // lambdas refer to locals of this test and must not outlive it.
  const std::vector<Site> sites = {
      {"downscale_to wider than the source", [&] { downscale_to(source, out, 5, 2); }, kRaster, 114,
       "newwidth <= width()"},
      {"downscale_to higher than the source", [&] { downscale_to(source, out, 2, 4); }, kRaster, 115,
       "newheight <= height()"},
      {"a block of 0", [&] { downscale_rectangular(source, region(0, 0, 1, 1), out, Size<float>(0, 1)); }, kRaster,
       865, "(block_size.width() > 0) && (block_size.height() > 0)"},
      {"a block below 1", [&] { downscale_rectangular(source, region(0, 0, 1, 1), out, Size<float>(0.5f, 1)); },
       kRaster, 866, "(block_size.width() >= 1.0) && (block_size.height() >= 1.0)"},
      {"a block region starting left of 0",
       [&] { downscale_rectangular(source, region(-1, 0, 1, 1), out, Size<float>(1, 1)); }, kRaster, 867, kStart},
      {"an empty block region", [&] { downscale_rectangular(source, region(1, 0, 1, 1), out, Size<float>(1, 1)); },
       kRaster, 868, kOrder},
      {"blocks reaching past the source",
       [&] { downscale_rectangular(source, region(0, 0, 40, 40), out, Size<float>(3, 3)); }, kRaster, 874,
       "(x1 <= source.width()) && (y1 <= source.height())"},
      {"a 12-bit JPEG read from a stream",
       [&] {
         codec_test::MemoryInput input(twelve_bit);
         codec_test::CollectingSink sink;
         JPEGDecoder decoder;
         decoder.set_input_stream(input);
         decoder.set_image_stream(sink);
         decoder.begin();
       },
       "vesk/src/JPEGDecoder", 120, "VKfalse"},
      {"a 12-bit JPEG pushed",
       [&] {
         // No input stream is set here: the same file goes in through push_bytes and is reported
         // from another line than when begin reads it.
         codec_test::CollectingSink sink;
         JPEGDecoder decoder;
         decoder.set_image_stream(sink);
         decoder.push_bytes(twelve_bit.data(), unsigned(twelve_bit.size()));
       },
       "vesk/src/JPEGDecoder", 285, "VKfalse"},
      {"a JPEG 65521 pixels wide",
       [&] {
         codec_test::MemoryOutput sink;
         JPEGEncoder encoder;
         encoder.set_output_stream(sink);
         // 65521 is itself below the limit of 65535, so the condition can fail only on a
         // full_width larger than the width given; the next multiple of 16 is 65536.
         encoder.begin(VKImageInfo(65521, 1), 100);
         encoder.end(true);
       },
       "vesk/src/JPEGEncoder8bit", 27, "full_width < std::numeric_limits<VKuint16_t>::max()"},
      {"a version 2 bitmap header", [] { read_bitmap(12, 0); }, "vesk/src/BMPBase", 42,
       "header.size() != BMPInfoHeader::V2"},
      {"a run-length compressed bitmap", [] { read_bitmap(40, 1); }, "vesk/src/BMPBase", 60,
       "(header.compressionType() == BMPInfoHeader::NONE) || (header.compressionType() == BMPInfoHeader::BITFIELDS)"},
      {"a version 4 bitmap in another colour space", [] { read_bitmap(108, 0); }, "vesk/src/BMPBase", 99,
       "header.colorSpaceType() == BMPInfoHeader::SRGB"},
      {"a version 5 bitmap header", [] { read_bitmap(124, 0); }, "vesk/src/BMPBase", 102,
       "header.size() != BMPInfoHeader::V5"},
      {"an IHDR read as IEND", [&] { read_chunk<PNG::ChunkIEND>(ihdr); }, "vesk/src/PNGBase", 0,
       "chdr.chunk_id() == value.chunk_id()"},
      {"a chunk whose CRC disagrees", [&] { read_chunk<PNG::ChunkIHDR>(bad_crc); }, "vesk/include/PNGBase", 0,
       "crc_ok()"},
      {"a header longer than its layout", [&] { read_chunk<PNG::ChunkIHDR>(long_header); }, "vesk/src/PNGBase", 0,
       "datasize == data_size()"},
      {"a palette of 4 bytes", [] { read_chunk<PNG::ChunkPLTE>(chunk("PLTE", Bytes(4, 1))); }, "vesk/src/PNGBase", 0,
       "datasize == (3u*colors)"},
      {"an end chunk with data", [] { read_chunk<PNG::ChunkIEND>(chunk("IEND", Bytes(1, 0))); }, "vesk/src/PNGBase", 0,
       "datasize == 0"},
      {"a background of 4 bytes", [] { read_chunk<PNG::ChunkBKGD>(chunk("bKGD", Bytes(4, 0))); }, "vesk/src/PNGBase",
       0, "0"},
      {"image data without a data area", [] { read_chunk<PNG::ChunkIDAT>(chunk("IDAT", Bytes(3, 0))); },
       "vesk/src/PNGBase", 0, "buf_pos() != 0"},
      {"a PNG 70000 pixels wide", [] { read_png({chunk("IHDR", header_data(70000))}); }, "vesk/src/PNGBase", 0,
       "ihdr.width() <= std::numeric_limits<VKuint16_t>::max()"},
      {"two palettes", [&] { read_png({ihdr, chunk("PLTE", Bytes(3, 1)), chunk("PLTE", Bytes(3, 2)), iend}); },
       "vesk/src/PNGBase", 0, "_plte.null()"},
      {"an end before any image data", [&] { read_png({ihdr, iend}); }, "vesk/src/PNGBase", 0, "found_image_data"},
      {"a chunk cut short while skipped",
       [&] {
         Bytes cut = chunk("gAMA", Bytes(4, 0));
         // Leaves the length, the type and one of the four data bytes, so skipping the chunk runs
         // out of input.
         cut.resize(9);
         read_png({ihdr, cut});
       },
       "vesk/src/PNGBase", 0, "in.skip_bytes(bytes_to_skip) == bytes_to_skip"},
      {"a DXF object without a handle",
       [] {
         std::ostringstream text;
         UTF8OutputStream stream(text.rdbuf());
         DXF::Material material;
         // The cast selects the output operator of the base class, whose handle check is the one
         // expected to report; no handle was given to the material.
         stream << static_cast<const DXF::Object&>(material);
       },
       "vesk/src/DXFModel", 118, "value.handle.value() != 0"},
  };
  // The three zoomed forms share their checks, each form at lines of its own.
  const struct {
    const char* name;
    Zoom form;
    // The other two checks follow at fixed distances, 1 and 6 lines on: for floor 903, 904 and
    // 909. If one form's checks shift together, only this number changes.
    int first_line;
  } zooms[] = {{"floor", floor_form, 903}, {"round", round_form, 934}, {"interpolate", interpolate_form, 966}};
  std::vector<Site> all = sites;
  for (const auto& z : zooms) {
    // Captured by value below, because the lambdas run after this loop has ended and this local is
    // gone. The source, out and region they use by reference live until the test returns.
    const Zoom form = z.form;
    const std::string name = z.name;
    all.push_back({name + ": region left of 0",
                   [&, form] { form(source, region(-1, 0, 1, 1), out, Size<float>(1, 1)); }, kRaster, z.first_line,
                   kStart});
    all.push_back({name + ": empty region", [&, form] { form(source, region(1, 0, 1, 1), out, Size<float>(1, 1)); },
                   kRaster, z.first_line + 1, kOrder});
    // A region of 20 x 9 starts properly and is not empty, so it passes the first two checks and
    // fails only once it leaves the 4 x 3 source.
    all.push_back({name + ": past the source",
                   [&, form] { form(source, region(0, 0, 20, 9), out, Size<float>(1, 1)); }, kRaster,
                   z.first_line + 6, "source.inside(y1, x1)"});
  }
  for (const Site& site : all) {
    // googletest allows one capture per stream at a time, so both must be ended before the next
    // round. Standard output is caught only to keep it out of the test's own output, and its text
    // is dropped.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    site.run();
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(assertion_reports::reports(err, site.path, {site.line, site.text})) << site.trigger << " wrote:\n"
                                                                                     << err;
  }
}

}  // namespace
