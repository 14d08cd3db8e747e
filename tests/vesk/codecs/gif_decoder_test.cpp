/*
 * Builds GIF files in memory around hand-made LZW streams and checks the pixels, or the failure,
 * that the decoder answers with. LZWWriter turns colour indices or arbitrary codes into packed
 * bytes, gif_file wraps them in headers, colour table and data blocks, and decode runs the result
 * into a collecting sink. Expected pixels come from colour(), which has to use the same formula as
 * the table written by gif_file.
 */
#include <gtest/gtest.h>

#include "png_test_streams.h"
#include "vesk/codecs/gif_decoder.h"

using namespace vesk;
using namespace codec_test;

namespace {

// Packs codes least significant bit first, tracking the table exactly as a
// decoder grows it, so that every literal is sent at the width it expects.
struct LZWWriter {
  unsigned m;
  unsigned width, size;
  bool prev = false;
  uint32_t bits = 0;
  unsigned count = 0;
  std::vector<unsigned char> bytes;

  // width is computed from the member m, so m must stay declared before it. Codes 1 << m and the
  // one after it mean clear and end, so with m = 2 they are 4 and 5 and the first free slot is 6.
  explicit LZWWriter(unsigned min_code_size) : m(min_code_size), width(m + 1), size((1u << m) + 2) {}
  // Fewer than 8 bits wait between calls, so adding a 12-bit code cannot overflow the 32-bit
  // store.
  void put(unsigned code, unsigned w) {
    bits |= code << count;
    count += w;
    while (count >= 8) {
      bytes.push_back((unsigned char)bits);
      bits >>= 8;
      count -= 8;
    }
  }
  void clear() {
    // The clear code itself still goes out at the old width; the reset applies from the next code
    // on.
    put(1u << m, width);
    width = m + 1;
    size = (1u << m) + 2;
    prev = false;
  }
  void literal(unsigned index) {
    put(index, width);
    // The first code after a clear adds no entry, as it has no predecessor. With m = 2 the third
    // literal brings size to 8, so the fourth is sent in 4 bits.
    if (prev && size < 4096) {
      ++size;
      if (size == (1u << width) && width < 12) ++width;
    }
    prev = true;
  }
  // Leaves the table state alone, so it suits only streams that end before the decoder would widen
  // its codes.
  void raw(unsigned code) { put(code, width); }
  std::vector<unsigned char> finish() {
    put((1u << m) + 1, width);
    if (count) bytes.push_back((unsigned char)bits);
    return bytes;
  }
};

std::vector<unsigned char> gif_file(unsigned w, unsigned h, const std::vector<unsigned char>& lzw, unsigned m,
                                    unsigned table_bits, bool interlaced = false, bool local = false,
                                    const char* version = "89a") {
  std::vector<unsigned char> f = {'G', 'I', 'F', (unsigned char)version[0], (unsigned char)version[1],
                                  (unsigned char)version[2]};
  auto u16 = [&f](unsigned v) {
    f.push_back((unsigned char)v);
    f.push_back((unsigned char)(v >> 8));
  };
  // The screen is larger than the frames the tests use, so a decoder reporting the wrong size is
  // noticed.
  u16(100);
  u16(100);
  const unsigned entries = 1u << table_bits;
  // The low bits hold the table's bit count less one: 4 entries give 0x81. With a local table the
  // global one is flagged absent.
  f.push_back((unsigned char)(local ? 0 : 0x80 | (table_bits - 1)));
  f.push_back(0);
  f.push_back(0);
  auto table = [&f, entries] {
    for (unsigned i = 0; i < entries; ++i) {
      // Components wrap at 256, so entry 10 is 100, 200, 44.
      f.push_back((unsigned char)(i * 10));
      f.push_back((unsigned char)(i * 20));
      f.push_back((unsigned char)(i * 30));
    }
  };
  if (!local) table();
  // A graphic control extension, which is passed over.
  for (unsigned char b : {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x02, 0x00}) f.push_back(b);
  f.push_back(',');
  u16(0);
  u16(0);
  u16(w);
  u16(h);
  f.push_back((unsigned char)((interlaced ? 0x40 : 0) | (local ? 0x80 | (table_bits - 1) : 0)));
  if (local) table();
  f.push_back((unsigned char)m);
  // A block's length is one byte, so the stream is cut into pieces of at most 255; the zero length
  // after them ends the data.
  for (std::size_t i = 0; i < lzw.size(); i += 255) {
    const std::size_t n = std::min<std::size_t>(255, lzw.size() - i);
    f.push_back((unsigned char)n);
    f.insert(f.end(), lzw.begin() + std::ptrdiff_t(i), lzw.begin() + std::ptrdiff_t(i + n));
  }
  f.push_back(0);
  f.push_back(';');
  return f;
}

struct Result {
  bool begun = false, ok = false;
  CollectingSink sink;
};

Result decode(const std::vector<unsigned char>& file) {
  Result r;
  MemoryInput input(file);
  GIFDecoder decoder;
  decoder.set_input_stream(input);
  decoder.set_image_stream(r.sink);
  r.begun = decoder.begin();
  if (r.begun) r.ok = decoder.decode();
  decoder.end(true);
  return r;
}

RGBColor8bit colour(unsigned i) {
  return RGBColor8bit((unsigned char)(i * 10), (unsigned char)(i * 20), (unsigned char)(i * 30), 255);
}

}  // namespace

TEST(GifDecoder, LiteralStreamDecodesInBothVersions) {
  for (const char* version : {"87a", "89a"}) {
    LZWWriter lzw(2);
    lzw.clear();
    std::vector<RGBColor8bit> expected;
    for (unsigned i = 0; i < 20 * 10; ++i) {
      lzw.literal(i % 4);
      expected.push_back(colour(i % 4));
    }
    Result r = decode(gif_file(20, 10, lzw.finish(), 2, 2, false, false, version));
    ASSERT_TRUE(r.begun);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.sink.info.width, 20);  // the frame's size, not the screen's
    EXPECT_EQ(r.sink.info.height, 10);
    EXPECT_TRUE(r.sink.pixels == expected);
    EXPECT_TRUE(r.sink.end_flag);
  }
}

TEST(GifDecoder, FullTableWithLocalColoursKeepsTwelveBitCodes) {
  // 256 colours of noise-like indices fill the 4096-entry table; codes then
  // stay 12 bits wide without a clear.
  const unsigned w = 96, h = 80;
  LZWWriter lzw(8);
  lzw.clear();
  std::vector<RGBColor8bit> expected;
  uint32_t state = 1;
  // The table starts at 258 entries and is full after 3839 of the 7680 literals, so about half of
  // them are sent with no room left to grow.
  for (unsigned i = 0; i < w * h; ++i) {
    state = state * 1103515245u + 12345u;
    const unsigned index = (state >> 16) & 0xFF;
    lzw.literal(index);
    expected.push_back(colour(index));
  }
  Result r = decode(gif_file(w, h, lzw.finish(), 8, 8, false, true));
  ASSERT_TRUE(r.begun);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.sink.pixels == expected);
}

TEST(GifDecoder, InterlacedRowsArriveInImageOrder) {
  const unsigned w = 3, h = 10;
  // Stored order of the four passes: every 8th row from 0, every 8th from 4, every 4th from 2,
  // every 2nd from 1. Each row is filled with its own number to show where it lands.
  const unsigned order[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
  LZWWriter lzw(4);
  lzw.clear();
  for (unsigned row : order)
    for (unsigned x = 0; x < w; ++x) lzw.literal(row);
  Result r = decode(gif_file(w, h, lzw.finish(), 4, 4, true));
  ASSERT_TRUE(r.ok);
  for (unsigned y = 0; y < h; ++y) EXPECT_EQ(r.sink.at(1, y), colour(y)) << y;
}

TEST(GifDecoder, CodeForTheNextSlotRepeatsTheFirstByte) {
  LZWWriter lzw(2);
  lzw.clear();
  lzw.raw(1);
  lzw.raw(6);  // "1" then "1 1", defined by this very code
  Result r = decode(gif_file(3, 1, lzw.finish(), 2, 2));
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.sink.pixels == std::vector<RGBColor8bit>(3, colour(1)));
}

TEST(GifDecoder, DamagedStreamsAnswerFailure) {
  struct Case {
    const char* what;
    std::vector<unsigned char> file;
  };
  std::vector<Case> cases;
  {
    LZWWriter lzw(2);
    lzw.clear();
    lzw.raw(1);
    lzw.raw(7);  // beyond the next free slot
    cases.push_back({"code past the table", gif_file(3, 1, lzw.finish(), 2, 2)});
  }
  {
    // A code past the table, then codes that refer back to it.
    LZWWriter lzw(2);
    lzw.clear();
    lzw.raw(1);
    lzw.raw(7);
    lzw.raw(7);
    lzw.raw(6);
    cases.push_back({"codes after a code past the table", gif_file(8, 1, lzw.finish(), 2, 2)});
  }
  {
    LZWWriter lzw(2);
    lzw.clear();
    lzw.raw(6);  // not in the table, nothing before it
    cases.push_back({"first code unknown", gif_file(3, 1, lzw.finish(), 2, 2)});
  }
  {
    LZWWriter lzw(2);
    lzw.clear();
    // The codes are valid for m = 2, but the colour table has only entries 0 and 1.
    for (int i = 0; i < 4; ++i) lzw.literal(3);
    cases.push_back({"index past a two-entry table", gif_file(4, 1, lzw.finish(), 2, 1)});
  }
  {
    LZWWriter lzw(2);
    lzw.clear();
    lzw.literal(1);
    cases.push_back({"pixels missing", gif_file(4, 4, lzw.finish(), 2, 2)});
  }
  {
    LZWWriter lzw(2);
    lzw.clear();
    for (int i = 0; i < 16; ++i) lzw.literal(1);
    std::vector<unsigned char> f = gif_file(4, 4, lzw.finish(), 2, 2);
    // Drops the trailer, the block terminator and four data bytes. The 48 bits left hold the clear
    // code and 11 of the 16 pixels.
    cases.push_back({"cut short", std::vector<unsigned char>(f.begin(), f.end() - 6)});
  }
  {
    // Codes would start at 13 bits, above the format's limit of 12.
    cases.push_back({"code size 12", gif_file(1, 1, {0, 0, 0}, 12, 2)});
  }
  for (const Case& c : cases) {
    Result r = decode(c.file);
    // Failing in either step counts, since some files are refused at begin and others only while
    // decoding.
    EXPECT_FALSE(r.begun && r.ok) << c.what;
  }
}

TEST(GifDecoder, TrailerFirstAndBadVersions) {
  // A 1 by 1 screen without a colour table, followed at once by the trailer: the header is valid,
  // but there is no frame to deliver.
  std::vector<unsigned char> file = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
  Result r = decode(file);
  EXPECT_TRUE(r.begun);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.sink.began);
  file[4] = '8';
  EXPECT_FALSE(decode(file).begun);
  // Nine bytes end inside the screen description.
  EXPECT_FALSE(decode(std::vector<unsigned char>(file.begin(), file.begin() + 9)).begun);

  file[4] = '9';
  MemoryInput input(file);
  GIFDecoder decoder;
  decoder.set_input_stream(input);
  VKImageInfo info;
  info.channels = 4;
  // Needs no image stream. The width comes from the screen, and the caller's channel count is left
  // as it was.
  ASSERT_TRUE(decoder.read_header_only(info));
  EXPECT_EQ(info.width, 1);
  EXPECT_EQ(info.channels, 4);
}
