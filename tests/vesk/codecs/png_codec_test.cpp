/*
 * Tests the PNG code from the bottom up: the CRC table, single chunks, row filters, then whole
 * files through writer and reader, and finally how the PNG, BMP and PNM writers report a failed
 * output. Expected results come from byte lists, from zlib and from round trips. Files that
 * PNGWriter does not produce, such as palette or interlaced ones, are built by make_png from raw
 * scanlines, while encode drives the writer itself. Both kinds go through decode, which separates
 * a file refused at begin from one whose pixels fail later.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "png_test_streams.h"
#include "vesk/codecs/png_reader.h"
#include "vesk/codecs/png_writer.h"

using namespace vesk;
using namespace codec_test;

namespace {

// Returns the full frame of one chunk: length, type, data and CRC. The sink is read only after
// end, when the buffered bytes have reached it.
std::vector<unsigned char> write_chunk(const PNG::Chunk& chunk) {
  MemoryOutput sink;
  ReverseEndianBinaryOstreamBuffer out;
  out.set_output_stream(&sink, 512);
  out.begin();
  out < chunk;
  out.end(true);
  return sink.data;
}

// Describes a file by its parts before compression. The defaults give one RGB pixel at 8 bits
// without interlacing; the scanlines must match the header fields, as nothing here checks them.
struct PngFixture {
  unsigned width = 1, height = 1;
  unsigned char colour_type = 2, interlace = 0, bit_depth = 8;
  std::vector<unsigned char> scanlines;  // filter bytes included, all passes
  std::vector<Coordinate3D<unsigned char>> palette;
  std::vector<unsigned char> alphas;
};

// Builds a file without PNGWriter, so that headers the reader should refuse can be written too.
// The PLTE and tRNS chunks are filled only when the fixture has entries for them.
std::vector<unsigned char> make_png(const PngFixture& fixture) {
  PNG::PNGFileBase file;
  file.ihdr.set_size(fixture.width, fixture.height);
  file.ihdr.bit_depth = fixture.bit_depth;
  file.ihdr.colour_type = fixture.colour_type;
  file.ihdr.interlace_method = fixture.interlace;
  uLongf size = compressBound(uLong(fixture.scanlines.size()));
  file.image_data.resize(size);
  compress(file.image_data.data(), &size, fixture.scanlines.data(), uLong(fixture.scanlines.size()));
  // compress has put the real length into size, which is at most the compressBound estimate. The
  // IDAT is made after this resize because it is given a pointer into image_data, which an earlier
  // resize could have moved.
  file.image_data.resize(size);
  file._idat.emplace_back(file.image_data.data(), unsigned(size));
  if (!fixture.palette.empty()) file._plte->palette = fixture.palette;
  if (!fixture.alphas.empty()) file._trns->alphas = fixture.alphas;
  MemoryOutput sink;
  ReverseEndianBinaryOstreamBuffer out;
  out.set_output_stream(&sink, 1024);
  out.begin();
  file.write(out);
  out.end(true);
  return sink.data;
}

struct Decoded {
  bool begun = false, ok = false;
  VKImageInfo info;
  CollectingSink sink;
};

// begun tells whether the file was accepted and ok whether the pixels were read. The result of
// read_after_imagedata is not kept, so damage behind the image data does not show in ok.
Decoded decode(const std::vector<unsigned char>& file) {
  Decoded d;
  MemoryInput input(file);
  PNG::PNGReader<ImageStreamAdaptor> reader;
  reader.set_image_stream(&d.sink);
  d.begun = reader.begin(input, d.info, false);
  if (!d.begun) return d;
  // The reader and the sink must know the image size before read_image delivers rows, so both get
  // the info that begin filled in.
  reader.info = d.info;
  d.sink.begin(d.info);
  d.ok = reader.read_image();
  reader.read_after_imagedata();
  reader.end(true);
  d.sink.end(true);
  return d;
}

// The seed fixes the image, so a failure can be repeated. Without alpha each pixel gets 255, the
// value the tests expect back from a file that stores none, and whole pixels can be compared.
std::vector<RGBColor8bit> random_image(unsigned w, unsigned h, bool alpha, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<RGBColor8bit> px(std::size_t(w) * h);
  for (auto& p : px) {
    // Smooth ramps plus noise so that every filter has something to predict.
    p = RGBColor8bit((unsigned char)(rng() & 0xFF), (unsigned char)(rng() % 7), (unsigned char)(rng() & 0x0F),
                     alpha ? (unsigned char)(rng() & 0xFF) : 255);
  }
  return px;
}

// Writes px through PNGWriter. good is read after end, since a missing row or a failed output is
// known only then.
std::vector<unsigned char> encode(const std::vector<RGBColor8bit>& px, unsigned w, unsigned h, unsigned channels,
                                  bool* good = nullptr) {
  MemoryOutput sink;
  PNG::PNGWriter writer;
  writer.output_buffer().set_output_stream(&sink, 1024);
  writer.begin(VKImageInfo(uint16_t(w), uint16_t(h), 8, uint8_t(channels)));
  for (unsigned y = 0; y < h; ++y) writer.push_row(px.data() + std::size_t(y) * w, int(w));
  writer.end(true);
  if (good) *good = writer.good();
  return sink.data;
}

}  // namespace

// Entry 128 is the reversed CRC-32 polynomial itself. update_crc works on the bare register, so
// the caller starts with all ones and inverts the result, while crc32 of zlib does both inside.
// Lengths run from 0 to 299; for 0 both sides give 0.
TEST(PngCrc, TableMatchesZlibOnRandomBuffers) {
  const CRC32& table = ReverseCRC32::global();
  EXPECT_EQ(table.entry(1), 0x77073096u);
  EXPECT_EQ(table.entry(128), 0xEDB88320u);
  EXPECT_EQ(table.entry(255), 0x2D02EF8Du);
  std::mt19937 rng(7);
  std::vector<unsigned char> buffer(300);
  for (int i = 0; i < 10000; ++i) {
    const unsigned n = rng() % 300;
    for (unsigned k = 0; k < n; ++k) buffer[k] = (unsigned char)rng();
    ASSERT_EQ(~table.update_crc(0xFFFFFFFFu, buffer.data(), n), crc32(0, buffer.data(), n)) << "length " << n;
  }
}

TEST(PngChunks, HeaderAndEndAreFramedByteExact) {
  PNG::ChunkIHDR ihdr;
  ihdr.set_size(1, 1);
  // A length of 13, the type, width and height of 1, depth 8, colour type 2, three zero method
  // bytes and the CRC: 25 bytes. Only the size was set, so the rest are the defaults of the chunk.
  const std::vector<unsigned char> expected = {0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
                                               0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02,
                                               0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE};
  EXPECT_EQ(write_chunk(ihdr), expected);
  // An empty chunk is 12 bytes, and its CRC covers just the four type letters, which makes it a
  // constant.
  EXPECT_EQ(write_chunk(PNG::ChunkIEND()),
            (std::vector<unsigned char>{0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82}));
  EXPECT_EQ(write_chunk(PNG::ChunkIDAT()),
            (std::vector<unsigned char>{0, 0, 0, 0, 0x49, 0x44, 0x41, 0x54, 0x35, 0xAF, 0x06, 0x1E}));

  MemoryInput input(expected);
  ReverseEndianBinaryIstreamBuffer in;
  in.set_input_stream(&input, 512);
  in.begin();
  PNG::ChunkIHDR back;
  in > back;
  EXPECT_TRUE(back.crc_ok());
  EXPECT_TRUE(back.check_integrity());
  EXPECT_EQ(back.width(), 1u);
}

// Each refused row breaks a single rule: a depth the colour type does not allow (16-bit palette,
// 4-bit RGB, 3-bit grey), the undefined colour type 5, an unknown interlace or filter method, or a
// width of 0. The CRC plays no part here, since the headers are not read from a stream.
TEST(PngChunks, HeaderIntegrityTable) {
  struct Case {
    unsigned w, depth, type, filter, interlace;
    bool ok;
  } cases[] = {{1, 8, 2, 0, 0, true},  {1, 16, 3, 0, 0, false}, {1, 1, 0, 0, 0, true},  {1, 4, 2, 0, 0, false},
               {1, 8, 5, 0, 0, false}, {1, 8, 2, 0, 2, false},  {0, 8, 2, 0, 0, false}, {1, 8, 2, 1, 0, false},
               {1, 8, 6, 0, 1, true},  {1, 3, 0, 0, 0, false}};
  for (const Case& c : cases) {
    PNG::ChunkIHDR h;
    h.set_size(c.w, 1);
    h.bit_depth = (unsigned char)c.depth;
    h.colour_type = (unsigned char)c.type;
    h.filter_method = (unsigned char)c.filter;
    h.interlace_method = (unsigned char)c.interlace;
    EXPECT_EQ(h.check_integrity(), c.ok) << c.w << " " << c.depth << " " << c.type;
  }
}

// A wrong CRC is only reported through crc_ok. The values read stay available and the four CRC
// bytes are still consumed, so the next chunk starts where it should.
TEST(PngChunks, BadCrcKeepsValuesAndStreamStaysInStep) {
  PNG::ChunkIHDR ihdr;
  ihdr.set_size(640, 480);
  std::vector<unsigned char> bytes = write_chunk(ihdr);
  bytes[24] ^= 1;  // one bit of the stored CRC
  PNG::ChunkTEXT text;
  text.keyword = "Title";
  text.text = "abc";
  const std::vector<unsigned char> text_bytes = write_chunk(text);
  // The data is "Title", a zero and "abc", 5 + 1 + 3 = 9 bytes, inside the usual 12 bytes of
  // frame.
  EXPECT_EQ(text_bytes.size(), 12u + 9u);
  bytes.insert(bytes.end(), text_bytes.begin(), text_bytes.end());

  MemoryInput input(bytes);
  ReverseEndianBinaryIstreamBuffer in;
  in.set_input_stream(&input, 512);
  in.begin();
  PNG::ChunkIHDR back;
  in > back;
  EXPECT_FALSE(back.crc_ok());
  EXPECT_EQ(back.width(), 640u);
  EXPECT_EQ(back.height(), 480u);
  PNG::ChunkTEXT text_back;
  in > text_back;
  EXPECT_TRUE(text_back.crc_ok());
  EXPECT_EQ(text_back.keyword, "Title");
  EXPECT_EQ(text_back.text, "abc");
}

TEST(PngChunks, TextWithZeroInsideIsSkippedToItsEnd) {
  // "Title\0ab\0c": the text ends at the second zero; the rest of the chunk
  // is passed over so that the CRC is read where it stands.
  PNG::ChunkTEXT text;
  text.keyword = "Title";
  // The explicit length of 4 is needed, as a string built from the bare literal would stop at the
  // zero.
  text.text = std::string("ab\0c", 4);
  std::vector<unsigned char> bytes = write_chunk(text);
  // A ready-made IEND follows, whose good CRC proves below that the reader stopped exactly at the
  // end of the tEXt chunk.
  bytes.insert(bytes.end(), {0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82});
  MemoryInput input(bytes);
  ReverseEndianBinaryIstreamBuffer in;
  in.set_input_stream(&input, 512);
  in.begin();
  PNG::ChunkTEXT back;
  in > back;
  EXPECT_EQ(back.text, "ab");
  // crc_ok is false although no byte was altered: a text with a zero inside is treated like one
  // with a bad CRC, and the part before the zero is kept.
  EXPECT_FALSE(back.crc_ok());
  PNG::ChunkIEND end;
  in > end;
  EXPECT_TRUE(end.crc_ok());
}

// The data starts at byte 8, after length and type. 2021 is 0x07E5 and 2835 is 0x0B13, both stored
// high byte first.
TEST(PngChunks, FixedLayoutsAreBigEndian) {
  PNG::ChunkTIME time;
  time.year = 2021;
  time.month = 3;
  time.day = 4;
  time.hour = 5;
  time.minute = 6;
  time.second = 7;
  std::vector<unsigned char> t = write_chunk(time);
  EXPECT_EQ(std::vector<unsigned char>(t.begin() + 8, t.begin() + 15),
            (std::vector<unsigned char>{0x07, 0xE5, 3, 4, 5, 6, 7}));
  PNG::ChunkPHYS phys;
  phys.pixels_per_unit_x = phys.pixels_per_unit_y = 2835;
  phys.unit = 1;
  std::vector<unsigned char> p = write_chunk(phys);
  EXPECT_EQ(std::vector<unsigned char>(p.begin() + 8, p.begin() + 17),
            (std::vector<unsigned char>{0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}));
}

// 771 is 0x0303, enough for 257 colours, one more than a palette may have. The frame of 783 bytes
// is larger than the 512-byte buffer, so skipping the extra entry also has to work across a
// refill.
TEST(PngChunks, OversizedPaletteKeeps256EntriesAndStaysInStep) {
  std::vector<unsigned char> bytes = {0, 0, 0x03, 0x03, 'P', 'L', 'T', 'E'};  // 771 bytes: 257 entries
  for (int i = 0; i < 771; ++i) bytes.push_back((unsigned char)i);
  // The CRC starts at the type, at byte 4, and leaves out the length field; it is then appended
  // high byte first.
  const unsigned crc = ~ReverseCRC32::global().update_crc(0xFFFFFFFFu, bytes.data() + 4, 4 + 771);
  for (int s = 24; s >= 0; s -= 8) bytes.push_back((unsigned char)(crc >> s));
  MemoryInput input(bytes);
  ReverseEndianBinaryIstreamBuffer in;
  in.set_input_stream(&input, 512);
  in.begin();
  PNG::ChunkPLTE plte;
  in > plte;
  EXPECT_EQ(plte.palette.size(), 256u);
  EXPECT_FALSE(in.failed());
  // An empty buffer means that the 257th entry and the CRC were consumed as well, not just the 256
  // entries kept.
  EXPECT_EQ(in.buffered_count(), 0u);
}

// Filters a row and restores it in place against the same prior row. bpp is the distance to the
// left neighbour; the first bpp bytes have none, and 64 is not a multiple of 3, so both edges are
// covered.
TEST(PngFilter, EveryFilterRoundTrips) {
  std::mt19937 rng(3);
  for (unsigned bpp : {1u, 3u, 4u}) {
    std::vector<unsigned char> prior(64), row(64), filtered(64);
    for (auto& b : prior) b = (unsigned char)rng();
    for (auto& b : row) b = (unsigned char)rng();
    for (unsigned type = 0; type <= PNG::Filter::PAETH; ++type) {
      PNG::Filter::filter_row(type, row.data(), prior.data(), filtered.data(), 64, bpp);
      PNG::Filter::unfilter_row(type, filtered.data(), prior.data(), 64, bpp);
      EXPECT_EQ(filtered, row) << "type " << type << " bpp " << bpp;
    }
  }
  // The arguments are left, above and upper left, and the estimate is left + above - upper left.
  // For 10, 20, 10 it is 20, so above wins; for 20, 10, 10 it is 20 again and left wins; for 10,
  // 10, 30 it is -10 and the two equally near 10s win over 30.
  EXPECT_EQ(PNG::Filter::paeth_predictor(10, 20, 10), 20);
  EXPECT_EQ(PNG::Filter::paeth_predictor(20, 10, 10), 20);
  EXPECT_EQ(PNG::Filter::paeth_predictor(10, 10, 30), 10);
}

// The odd size of 37 x 23 keeps row lengths away from round numbers. Channels 3 and 4 must give
// colour types 2 and 6, and the pixels must come back unchanged.
TEST(PngWriter, RoundTripsRgbAndRgba) {
  for (unsigned channels : {3u, 4u}) {
    const unsigned w = 37, h = 23;
    const std::vector<RGBColor8bit> px = random_image(w, h, channels == 4, channels);
    bool good = false;
    const std::vector<unsigned char> file = encode(px, w, h, channels, &good);
    EXPECT_TRUE(good);
    // signature, IHDR, exactly one IDAT, IEND
    EXPECT_EQ(file[8 + 4 + 4 + 4 + 4 + 1], channels == 4 ? 6 : 2);
    // IHDR ends at byte 33, so the type of the next chunk stands at 37, after its length. The last
    // 12 bytes are IEND, with the type 8 bytes from the end.
    EXPECT_EQ(std::string(file.begin() + 37, file.begin() + 41), "IDAT");
    EXPECT_EQ(std::string(file.end() - 8, file.end() - 4), "IEND");
    Decoded d = decode(file);
    ASSERT_TRUE(d.begun);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.info.channels, channels);
    ASSERT_EQ(d.sink.pixels.size(), px.size());
    EXPECT_TRUE(d.sink.pixels == px);
  }
}

TEST(PngWriter, ChannelCountsAreClampedAndShortRowsPadded) {
  const std::vector<RGBColor8bit> px = {RGBColor8bit(1, 2, 3, 4)};
  const std::vector<unsigned char> one = encode(px, 1, 1, 1);
  // Byte 25 is the colour type. One channel is raised to three (type 2) and five are lowered to
  // four (type 6).
  EXPECT_EQ(one[25], 2);
  const std::vector<unsigned char> five = encode(px, 1, 1, 5);
  EXPECT_EQ(five[25], 6);
  Decoded d = decode(one);
  ASSERT_EQ(d.sink.pixels.size(), 1u);
  // The alpha of 4 was dropped when the file was written as RGB, so the reader supplies 255.
  EXPECT_EQ(d.sink.pixels[0], RGBColor8bit(1, 2, 3, 255));

  MemoryOutput sink;
  PNG::PNGWriter writer;
  writer.output_buffer().set_output_stream(&sink, 1024);
  writer.begin(VKImageInfo(4, 2, 8, 3));
  // One row of the two announced arrives. The writer holds its output back until the image is
  // complete, so the sink stays empty instead of receiving half a file.
  writer.push_row(px.data(), 1);  // rows missing: nothing is written
  writer.end(true);
  EXPECT_FALSE(writer.good());
  EXPECT_TRUE(sink.data.empty());
}

// The grey row uses filter 1 (Sub), so 10, 5, 0 decodes to 10, 15, 15. In the palette case tRNS
// has two alphas for three entries, and the third entry is opaque.
TEST(PngReader, ColourTypesWithTransparency) {
  struct Case {
    unsigned char type;
    std::vector<unsigned char> scanline;
    std::vector<RGBColor8bit> expected;
  } cases[] = {
      {0, {1, 10, 5, 0}, {RGBColor8bit(10, 10, 10, 255), RGBColor8bit(15, 15, 15, 255), RGBColor8bit(15, 15, 15, 255)}},
      {4, {0, 9, 200, 8, 0}, {RGBColor8bit(9, 9, 9, 200), RGBColor8bit(8, 8, 8, 0)}},
      {3, {0, 0, 1, 2}, {RGBColor8bit(1, 2, 3, 0), RGBColor8bit(4, 5, 6, 128), RGBColor8bit(7, 8, 9, 255)}},
  };
  for (const Case& c : cases) {
    PngFixture fixture;
    fixture.colour_type = c.type;
    fixture.width = unsigned(c.expected.size());
    fixture.scanlines = c.scanline;
    if (c.type == 3) {
      fixture.palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
      fixture.alphas = {0, 128};
    }
    Decoded d = decode(make_png(fixture));
    ASSERT_TRUE(d.begun) << int(c.type);
    EXPECT_TRUE(d.ok);
    // The reported count is 3 even for these grey and palette images, although the pixels
    // delivered may carry alpha.
    EXPECT_EQ(d.info.channels, 3);
    EXPECT_TRUE(d.sink.pixels == c.expected) << int(c.type);
  }
}

// Index 5 points past a palette of one entry. The first pixel of the row is valid, yet the sink
// gets no row: a row is handed on only when it could be converted entirely.
TEST(PngReader, PaletteIndexPastTheTableFails) {
  PngFixture fixture;
  fixture.colour_type = 3;
  fixture.width = 2;
  fixture.scanlines = {0, 0, 5};
  fixture.palette = {{1, 2, 3}};
  Decoded d = decode(make_png(fixture));
  ASSERT_TRUE(d.begun);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.sink.rows, 0u);
}

// The first two files are legal PNG but have depths the reader does not handle; the third is a
// palette image without a PLTE chunk. All are refused by begin, before any pixel is read.
TEST(PngReader, RefusesOtherDepthsAndPaletteWithoutTable) {
  PngFixture deep;
  deep.bit_depth = 16;
  deep.scanlines = {0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(decode(make_png(deep)).begun);
  PngFixture nibble;
  nibble.colour_type = 3;
  nibble.bit_depth = 4;
  nibble.scanlines = {0, 0};
  nibble.palette = {{1, 2, 3}};
  EXPECT_FALSE(decode(make_png(nibble)).begun);
  PngFixture bare;
  bare.colour_type = 3;
  bare.scanlines = {0, 0};
  EXPECT_FALSE(decode(make_png(bare)).begun);
}

// Builds the seven passes by hand and expects each pixel in its place. With at most 15 rows, the
// red value x * 16 + y is different for each pixel, so a swapped or shifted pass cannot go
// unnoticed.
TEST(PngReader, AdamSevenPassesLandInPlace) {
  for (unsigned size : {1u, 3u, 13u}) {
    const unsigned w = size, h = size + 2;
    std::vector<RGBColor8bit> px(std::size_t(w) * h);
    for (unsigned y = 0; y < h; ++y)
      for (unsigned x = 0; x < w; ++x) px[y * w + x] = RGBColor8bit((unsigned char)(x * 16 + y), (unsigned char)y, 7, 255);
    // First row and row step of each pass, with first column and column step below. Pass 0 takes
    // each eighth pixel both ways; pass 6 takes the odd rows in full.
    static const unsigned fr[7] = {0, 0, 4, 0, 2, 0, 1}, rs[7] = {8, 8, 8, 4, 4, 2, 2};
    static const unsigned fc[7] = {0, 4, 0, 2, 0, 1, 0}, cs[7] = {8, 8, 4, 4, 2, 2, 1};
    PngFixture fixture;
    fixture.width = w;
    fixture.height = h;
    fixture.interlace = 1;
    for (int pass = 0; pass < 7; ++pass) {
      for (unsigned y = fr[pass]; y < h; y += rs[pass]) {
        // A pass without columns has no scanlines, not even filter bytes. In the 1 x 3 image only
        // passes 0, 4 and 6 contribute, and a reader that expected a filter byte for the others
        // would lose its place.
        if (fc[pass] >= w) break;
        fixture.scanlines.push_back(2);  // Up: the first row of a pass sees zeros above
        for (unsigned x = fc[pass]; x < w; x += cs[pass]) {
          const RGBColor8bit& p = px[y * w + x];
          // The row above is the previous one of the same pass, rs rows higher in the image. In
          // the first row of a pass it counts as zeros.
          const RGBColor8bit* above = y >= fr[pass] + rs[pass] ? &px[(y - rs[pass]) * w + x] : nullptr;
          fixture.scanlines.push_back((unsigned char)(p.r - (above ? above->r : 0)));
          fixture.scanlines.push_back((unsigned char)(p.g - (above ? above->g : 0)));
          fixture.scanlines.push_back((unsigned char)(p.b - (above ? above->b : 0)));
        }
      }
    }
    Decoded d = decode(make_png(fixture));
    ASSERT_TRUE(d.begun);
    EXPECT_TRUE(d.ok) << size;
    EXPECT_TRUE(d.sink.pixels == px) << size;
  }
}

// Cuts the file at each length up to the last byte of the IDAT's CRC. Either begin refuses the
// rest or read_image fails; both are accepted, but not a success.
TEST(PngReader, EveryTruncationFailsWithoutHarm) {
  const std::vector<RGBColor8bit> px = random_image(19, 7, true, 11);
  const std::vector<unsigned char> file = encode(px, 19, 7, 4);
  // The last 12 bytes are IEND, which the pixels do not need.
  for (std::size_t cut = 0; cut + 12 < file.size(); ++cut) {
    Decoded d = decode(std::vector<unsigned char>(file.begin(), file.begin() + std::ptrdiff_t(cut)));
    EXPECT_FALSE(d.begun && d.ok) << "cut at " << cut;
  }
}

TEST(PngReader, CorruptDataCrcIsRefused) {
  const std::vector<RGBColor8bit> px = random_image(8, 8, false, 5);
  std::vector<unsigned char> file = encode(px, 8, 8, 3);
  // The compressed data starts at byte 41, so this is its fifth byte. The refusal must come from
  // begin, which means the CRC of the image data is checked before any pixel is delivered.
  file[45] ^= 0x40;  // a byte inside the IDAT data
  EXPECT_FALSE(decode(file).begun);
}

// With true as the last argument begin stops at the header's information, and no image stream has
// to be set. The four channels follow from colour type 6.
TEST(PngReader, HeaderOnlyReportsSizeAndChannels) {
  const std::vector<RGBColor8bit> px = random_image(640, 2, true, 1);
  const std::vector<unsigned char> file = encode(px, 640, 2, 4);
  MemoryInput input(file);
  PNG::PNGFileReader reader;
  VKImageInfo info;
  ASSERT_TRUE(reader.begin(input, info, true));
  EXPECT_EQ(info.width, 640);
  EXPECT_EQ(info.height, 2);
  EXPECT_EQ(info.channels, 4);
  std::ostringstream text;
  text << reader.ihdr;
  EXPECT_EQ(text.str(),
            "WidthHeight: 640 2\nBitDepth: 8\nColourType: 6\nCompressionMethod: 0\nFilterMethod: 0\nInterlaceMethod: 0\n");
}

TEST(PngFile, ImageDataSplitOverChunksAndChunksAfterIt) {
  const std::vector<RGBColor8bit> px = random_image(16, 9, false, 21);
  const std::vector<unsigned char> whole = encode(px, 16, 9, 3);
  // Split the one IDAT into three, then put a tEXt chunk and, in the second
  // file, a further IDAT after the run.
  const uint32_t length = (uint32_t(whole[33]) << 24) | (uint32_t(whole[34]) << 16) | (uint32_t(whole[35]) << 8) | whole[36];
  const std::vector<unsigned char> data(whole.begin() + 41, whole.begin() + 41 + length);
  // Frames bytes as a chunk with a correct CRC, so that what the reader refuses below can only be
  // the order of the chunks and not damage to one of them.
  auto chunk = [](const char* type, const std::vector<unsigned char>& bytes) {
    const std::size_t n = bytes.size();
    std::vector<unsigned char> c(12 + n, 0);
    for (int i = 0; i < 4; ++i) {
      c[i] = (unsigned char)(n >> (24 - 8 * i));
      c[4 + i] = (unsigned char)type[i];
    }
    for (std::size_t i = 0; i < n; ++i) c[8 + i] = bytes[i];
    const unsigned crc = ~ReverseCRC32::global().update_crc(0xFFFFFFFFu, c.data() + 4, unsigned(4 + n));
    for (int i = 0; i < 4; ++i) c[8 + n + i] = (unsigned char)(crc >> (24 - 8 * i));
    return c;
  };
  std::vector<unsigned char> head(whole.begin(), whole.begin() + 33);
  const std::size_t third = data.size() / 3;
  std::vector<unsigned char> run;
  for (std::size_t at : {std::size_t(0), third, 2 * third}) {
    // The last piece takes the remainder as well, so no byte is lost when the size is not
    // divisible by 3.
    const std::size_t end = at == 2 * third ? data.size() : at + third;
    const std::vector<unsigned char> c = chunk("IDAT", std::vector<unsigned char>(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(end)));
    run.insert(run.end(), c.begin(), c.end());
  }
  const std::vector<unsigned char> text = chunk("tEXt", {'T', 'i', 't', 'l', 'e', 0, 'x'});
  const std::vector<unsigned char> late = chunk("IDAT", {1, 2, 3});
  const std::vector<unsigned char> iend = chunk("IEND", {});
  for (bool second_run : {false, true}) {
    std::vector<unsigned char> file = head;
    file.insert(file.end(), run.begin(), run.end());
    file.insert(file.end(), text.begin(), text.end());
    if (second_run) file.insert(file.end(), late.begin(), late.end());
    file.insert(file.end(), iend.begin(), iend.end());

    MemoryInput input(file);
    PNG::PNGReader<ImageStreamAdaptor> reader;
    CollectingSink sink;
    reader.set_image_stream(&sink);
    VKImageInfo info;
    ASSERT_TRUE(reader.begin(input, info, false));
    // Only the unbroken run counts as image data: its three pieces are joined without gaps in
    // image_data, and the late IDAT behind the tEXt chunk is not added.
    ASSERT_EQ(reader._idat.size(), 3u);
    EXPECT_EQ(reader.image_data, data);
    // Each IDAT points into the joined data rather than holding bytes of its own, so the second
    // one begins a third of the way in.
    EXPECT_EQ(reader._idat[1].buf_pos(), reader.image_data.data() + third);
    reader.info = info;
    EXPECT_TRUE(reader.read_image());
    EXPECT_TRUE(sink.pixels == px);
    // The stray IDAT is reported here, after the pixels have been read correctly, so a caller that
    // wants to refuse such a file must look at this result too.
    EXPECT_EQ(reader.read_after_imagedata(), !second_run);
    reader.end(true);
  }
}

#include "vesk/codecs/bmp_codec.h"
#include "vesk/codecs/pnm_codec.h"
#include "vesk/file_streams.h"

// The folder does not exist, so the output cannot be opened. begin and push_row are called as
// usual and the failure is read from good after end; a one-pixel file fits the buffer of 1024
// bytes, so it need not show any earlier.
TEST(CodecWriters, ReportAnOutputThatFailed) {
  const std::string path = "/nonexistent-folder/out";
  const RGBColor8bit pixel(1, 2, 3, 255);
  {
    FileOutputStream out(path + ".png");
    PNG::PNGWriter writer;
    writer.output_buffer().set_output_stream(&out, 1024);
    writer.begin(VKImageInfo(1, 1));
    writer.push_row(&pixel, 1);
    writer.end(true);
    EXPECT_FALSE(writer.good());
  }
  {
    FileOutputStream out(path + ".bmp");
    BMPWriter writer;
    writer.output_buffer().set_output_stream(&out, 1024);
    writer.begin(VKImageInfo(1, 1));
    writer.push_row(&pixel, 1);
    writer.end(true);
    EXPECT_FALSE(writer.good());
  }
  {
    FileOutputStream out(path + ".ppm");
    PNMWriter writer;
    // PNMWriter takes the stream directly, without an output buffer to set up, but must report the
    // failure in the same way.
    writer.set_output_stream(out);
    writer.begin(VKImageInfo(1, 1));
    writer.push_row(&pixel, 1);
    writer.end(true);
    EXPECT_FALSE(writer.good());
  }
}
