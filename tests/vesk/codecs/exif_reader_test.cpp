// EXIF reader: both byte orders, values in the entry or at an offset, the
// directory links, and blocks that lie about their offsets, counts and links.
#include "vesk/codecs/exif_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vesk;

namespace {

using Bytes = std::vector<unsigned char>;

// Builds a TIFF structure after the EXIF identifier in either byte order.
// Offsets are TIFF offsets (from the byte-order mark).
class Block {
 public:
  explicit Block(bool big) : big(big) {
    bytes = {'E', 'x', 'i', 'f', 0, 0};
    bytes.push_back(big ? 'M' : 'I');
    bytes.push_back(big ? 'M' : 'I');
    u16(42);
    u32(8);
  }
  void u16(unsigned v) {
    if (big) {
      bytes.push_back(static_cast<unsigned char>(v >> 8));
      bytes.push_back(static_cast<unsigned char>(v));
    } else {
      bytes.push_back(static_cast<unsigned char>(v));
      bytes.push_back(static_cast<unsigned char>(v >> 8));
    }
  }
  void u32(unsigned v) {
    if (big) {
      u16(v >> 16);
      u16(v & 0xFFFF);
    } else {
      u16(v & 0xFFFF);
      u16(v >> 16);
    }
  }
  void entry(unsigned tag, unsigned type, unsigned count, unsigned value) {
    u16(tag);
    u16(type);
    u32(count);
    u32(value);
  }
  // An entry whose four value bytes are given as they stand in the block.
  void entry_raw(unsigned tag, unsigned type, unsigned count, const char* four) {
    u16(tag);
    u16(type);
    u32(count);
    bytes.insert(bytes.end(), four, four + 4);
  }
  void text(const std::string& s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.push_back(0);
  }
  // Current TIFF offset.
  unsigned here() const { return static_cast<unsigned>(bytes.size() - 6); }
  void pad_to(unsigned offset) { bytes.resize(offset + 6, 0); }

  bool big;
  Bytes bytes;
};

bool read(const Block& b, EXIFData& data) {
  return EXIFReader::read_exif_data(data, b.bytes.data(), static_cast<unsigned>(b.bytes.size()));
}

}  // namespace

TEST(Exif, MakeAtAnOffsetInBothByteOrders) {
  for (bool big : {true, false}) {
    Block b(big);
    b.u16(2);
    b.entry(271, 2, 6, 38);                  // Make at offset 38
    b.entry(41488, 3, 1, big ? 2u << 16 : 2u);  // FocalPlaneResolutionUnit 2 in the value field
    b.u32(0);
    b.text("Nikon");
    EXIFData data;
    ASSERT_TRUE(read(b, data)) << big;
    EXPECT_EQ(data.Make, "Nikon");
    EXPECT_EQ(data.FocalPlaneResolutionUnit, 2);
    EXPECT_EQ(data.FocalLength.denominator, 1u);  // untouched fields keep their clear values
  }
}

TEST(Exif, TextIsTrimmedAndShortTextSitsInTheEntry) {
  Block b(false);
  b.u16(2);
  b.entry(271, 2, 10, 38);
  b.entry_raw(272, 2, 4, "D70\0");
  b.u32(0);
  b.text("  Kodak\r\n");
  EXIFData data;
  ASSERT_TRUE(read(b, data));
  EXPECT_EQ(data.Make, "Kodak");
  EXPECT_EQ(data.Model, "D70");

  Block blanks(true);
  blanks.u16(1);
  blanks.entry(271, 2, 5, 26);
  blanks.u32(0);
  blanks.text("    ");
  data.Make = "old";
  ASSERT_TRUE(read(blanks, data));
  EXPECT_EQ(data.Make, "");
}

// A text that fills its count carries no zero byte; the bytes after it
// belong to the next field and must not join it. Counts short of the text
// cut it, inside the entry and at an offset alike.
TEST(Exif, TextEndsAtItsCount) {
  struct Case {
    unsigned count;
    const char* model;  // as read
  } const cases[] = {
      {32, "KODAK CX7530 ZOOM DIGITAL CAMERA"},  // exactly the count, no zero byte
      {12, "KODAK CX7530"},
      {5, "KODAK"},
      {0, ""},  // four or fewer bytes sit in the entry itself
  };
  for (bool big : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.count) + (big ? " big" : " little"));
      Block b(big);
      b.u16(2);
      b.entry(272, 2, c.count, 38);  // Model at 38, its 32 bytes without an end
      b.entry(271, 2, 6, 70);        // Make right after it
      b.u32(0);
      const std::string model = "KODAK CX7530 ZOOM DIGITAL CAMERA";
      b.bytes.insert(b.bytes.end(), model.begin(), model.end());
      b.text("Hodak");
      EXIFData data;
      ASSERT_TRUE(read(b, data));
      EXPECT_EQ(data.Model, c.model);
      EXPECT_EQ(data.Make, "Hodak");
    }
  }
  // Inside the entry: a count of 2 takes two of its four bytes.
  Block inside(false);
  inside.u16(1);
  inside.entry_raw(272, 2, 2, "D70\0");
  inside.u32(0);
  EXIFData data;
  ASSERT_TRUE(read(inside, data));
  EXPECT_EQ(data.Model, "D7");
}

TEST(Exif, FocalLengthThroughTheExifDirectory) {
  for (bool big : {true, false}) {
    Block b(big);
    b.u16(1);
    b.entry(34665, 4, 1, 26);  // EXIF directory at 26
    b.u32(0);
    b.u16(2);
    b.entry(37386, 5, 1, 56);
    b.entry(33437, 5, 1, 64);
    b.u32(0);
    b.u32(50);
    b.u32(1);
    b.u32(28);
    b.u32(10);
    EXIFData data;
    ASSERT_TRUE(read(b, data));
    EXPECT_EQ(data.FocalLength.numerator, 50u);
    EXPECT_EQ(data.FocalLength.denominator, 1u);
    EXPECT_EQ(data.FNumber.numerator, 28u);
    EXPECT_FLOAT_EQ(data.focal_length_mm(), 50.0f);
  }
}

TEST(Exif, LaterEntriesOverrideAndSelfReferencesAreSkipped) {
  Block b(false);
  b.u16(3);
  b.entry(34665, 4, 1, 50);     // EXIF directory first...
  b.entry(271, 2, 4, 8);        // value equals this directory's offset: skipped
  b.entry_raw(272, 2, 4, "IFD");  // ...then IFD0's own Model overrides it
  b.u32(0);
  b.pad_to(50);
  b.u16(1);
  b.entry_raw(272, 2, 4, "EXF");
  b.u32(0);
  EXIFData data;
  ASSERT_TRUE(read(b, data));
  EXPECT_EQ(data.Model, "IFD");
  EXPECT_EQ(data.Make, "");
}

TEST(Exif, WrongTypeLeavesTheFieldAlone) {
  Block b(true);
  b.u16(1);
  b.entry(37386, 3, 1, 35u << 16);  // a SHORT cannot hold a rational
  b.u32(0);
  EXIFData data;
  data.FocalLength = {24, 1};
  ASSERT_TRUE(read(b, data));
  EXPECT_EQ(data.FocalLength.numerator, 24u);
}

TEST(Exif, DamagedBlocksEndCleanly) {
  // Directories linking to each other in a cycle.
  Block cycle(false);
  cycle.u16(1);
  cycle.entry(34665, 4, 1, 26);
  cycle.u32(0);
  cycle.u16(2);
  cycle.entry(34853, 4, 1, 8);  // back to IFD0
  cycle.entry_raw(271, 2, 4, "Abc");
  cycle.u32(0);
  EXIFData data;
  ASSERT_TRUE(read(cycle, data));
  EXPECT_EQ(data.Make, "Abc");

  // A count far beyond the block, an offset beyond it, an entry count beyond it.
  Block lies(true);
  lies.u16(4);
  lies.entry(37500, 7, 0x7FFFFFFF, 62);  // maker note: as much as the block holds
  lies.entry(272, 2, 100, 0xFFFFFF00);
  lies.entry(282, 5, 0x40000000, 62);
  lies.entry(271, 2, 20, 62);
  lies.u32(0);
  lies.text("Make without end");
  lies.bytes.pop_back();
  data = EXIFData();
  ASSERT_TRUE(read(lies, data));
  EXPECT_EQ(data.MakerNote.size(), 16u);
  EXPECT_EQ(data.Model, "");
  EXPECT_EQ(data.XResolution.numerator, 0x4D616B65u);  // "Make" read as a big-endian number
  EXPECT_EQ(data.Make, "Make without end");

  Block many(false);
  many.u16(60000);
  many.entry(271, 2, 4, 0);
  EXPECT_TRUE(read(many, data));

  // Every prefix of a block reads without fault.
  for (std::size_t n = 0; n <= lies.bytes.size(); ++n) {
    EXIFData d;
    EXPECT_EQ(EXIFReader::read_exif_data(d, lies.bytes.data(), static_cast<unsigned>(n)), n >= 6);
  }
}

TEST(Exif, OnlyExifBlocksAreRead) {
  EXIFData data;
  data.Make = "kept";
  const std::string xmp = "http://ns.adobe.com/xap/1.0/";
  EXPECT_FALSE(EXIFReader::read_exif_data(data, reinterpret_cast<const unsigned char*>(xmp.data()),
                                          static_cast<unsigned>(xmp.size())));
  const unsigned char short_block[4] = {'E', 'x', 'i', 'f'};
  EXPECT_FALSE(EXIFReader::read_exif_data(data, short_block, 4));
  EXPECT_EQ(data.Make, "kept");
  // A focal length with a zero denominator reads as 0.
  data.FocalLength = {50, 0};
  EXPECT_EQ(data.focal_length_mm(), 0.0f);
}

TEST(Exif, TagMapGrowsAndReplaces) {
  TIFTagMarkerSearchMap map;
  for (unsigned t = 0; t < 200; ++t) {
    TIFTag tag;
    tag.tag = static_cast<uint16_t>(t * 7);
    tag.value = t;
    map.store(tag);
  }
  TIFTag again;
  again.tag = 70;
  again.value = 999;
  map.store(again);
  EXPECT_EQ(map.size(), 200u);
  TIFTag found;
  ASSERT_TRUE(map.find_marker(70, found));
  EXPECT_EQ(found.value, 999u);
  ASSERT_TRUE(map.find_marker(7 * 199, found));
  EXPECT_EQ(found.value, 199u);
  EXPECT_FALSE(map.find_marker(3, found));
}
