// The model file texture locator over small byte fixtures.
#include <sstream>

#include "optimiser/texture_locator.h"
#include "optimiser_test_support.h"
#include "scratch_folder.h"

namespace {

using namespace optimiser_test;

// A name record after a text marker: the name as UTF-16LE units, a tag and
// `size` bytes of image data, followed by the 24 bytes the scan skips.
std::string record(const std::u16string& name, uint32_t size, const std::string& tag = std::string("\0\0\x03\x80", 4)) {
  std::string r = "\xFF\xFE\xFF";
  r += char(name.size());
  for (char16_t u : name) {
    r += char(u & 0xFF);
    r += char(u >> 8);
  }
  r += 'x';  // skipped
  r += tag;
  r += std::string(tag == std::string("\0\0\xFF\xFF", 4) ? 12 : 4, 'k');
  for (int k = 0; k < 4; ++k) r += char((size >> (8 * k)) & 0xFF);
  r += std::string(size, 'D');
  r += std::string(24, 'p');
  return r;
}

std::deque<ImageLoc> locate(const std::string& bytes, std::vector<std::string> names) {
  std::istringstream in(bytes);
  std::deque<ImageLoc> out;
  streams_of([&] { GetImageLocation::find_image_locations(in, names, out); });
  return out;
}

TEST(TextureLocator, FindsWantedImagesInFileOrderWithTheirPositions) {
  const std::string head = "junk CMate CMaterial ";
  const std::string bytes = head + record(u"b", 5) + record(u"a", 3, std::string("\0\0\xFF\xFF", 4)) + record(u"c", 2);
  const std::deque<ImageLoc> found = locate(bytes, {"a", "b"});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "b");
  EXPECT_EQ(found[0].name_position, head.size() + 3);
  EXPECT_EQ(found[0].data_position, head.size() + 3 + 1 + 2 + 1 + 4 + 4 + 4);
  EXPECT_EQ(found[0].data_size, 5u);
  EXPECT_EQ(found[1].name, "a");
  EXPECT_EQ(found[1].data_size, 3u);
  EXPECT_EQ(bytes.substr(found[1].data_position, 3), "DDD");
  // Without the materials section nothing is found.
  EXPECT_TRUE(locate(record(u"b", 5), {"b"}).empty());
}

TEST(TextureLocator, PatternSearchRestartsAfterAFailedPartialMatch) {
  std::istringstream in(std::string("\xFF\xFF\xFE\xFF" "A", 5));
  ASSERT_TRUE(Local::find_text_magic_number(in));
  EXPECT_EQ(in.get(), 'A');
  std::istringstream material("CMateCMaterialZ");
  ASSERT_TRUE(Local::find_material_magic_number(material));
  EXPECT_EQ(material.get(), 'Z');
  std::istringstream background("xxCBackgroundImage!");
  ASSERT_TRUE(Local::find_backimage_magic_number(background));
  EXPECT_EQ(background.get(), '!');
  std::istringstream none("CMateria");
  EXPECT_FALSE(Local::find_material_magic_number(none));
}

TEST(TextureLocator, NamesConvertUnitByUnitToUtf8) {
  const std::string bytes = "CMaterial" + record(u"A\u00e9\u20ac", 1);
  const std::deque<ImageLoc> found = locate(bytes, {"A\xC3\xA9\xE2\x82\xAC"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "\x41\xC3\xA9\xE2\x82\xAC");
}

TEST(TextureLocator, RejectedRecordsAreSkippedAndTheScanGoesOn) {
  std::string empty_name = "\xFF\xFE\xFF";
  empty_name += '\0';
  const std::string bad_tag = record(u"a", 2, std::string("\1\2\3\4", 4));
  const std::string bytes = "CMaterial" + empty_name + bad_tag + record(u"a", 4);
  const std::deque<ImageLoc> found = locate(bytes, {"a"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].data_size, 4u);
}

TEST(TextureLocator, ADuplicateWantedNameYieldsOneRecord) {
  const std::string bytes = "CMaterial" + record(u"a", 1) + record(u"a", 2);
  const std::deque<ImageLoc> found = locate(bytes, {"a", "a"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].data_size, 1u);
}

TEST(TextureLocator, AnImageSizeBeyondTheFileEndsTheScan) {
  // A huge size must neither wrap the position nor send the scan backwards.
  std::string bytes = "CMaterial" + record(u"a", 0);
  bytes.replace(bytes.size() - 24 - 4, 4, "\xFF\xFF\xFF\xFF");
  bytes += record(u"b", 1);
  const std::deque<ImageLoc> found = locate(bytes, {"a", "b"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].data_size, 0xFFFFFFFFu);
}

TEST(TextureLocator, ModifyImageLocationsFillsTheRecords) {
  ScratchFolder folder;
  const std::string path = folder / "model.bin";
  write_bytes(path, "CMaterial" + record(u"b", 5) + record(u"a", 3));
  std::deque<ImageLocation> records(3);
  records[0].image_name = "a";
  records[1].image_name = "b";
  records[2].image_name = "missing";
  bool all = true;
  const std::string out = streams_of([&] { all = GetImageLocation::modify_image_locations(path, records); });
  EXPECT_FALSE(all);
  EXPECT_EQ(records[0].file_name, path);
  EXPECT_GT(records[0].data_position, records[1].data_position);
  EXPECT_EQ(records[2].file_name, "");
  EXPECT_EQ(out, "Processing textures...\n");

  std::deque<ImageLocation> none;
  EXPECT_TRUE(GetImageLocation::modify_image_locations(path, none));
  EXPECT_EQ(streams_of([&] { EXPECT_FALSE(GetImageLocation::modify_image_locations(folder / "absent", none)); }),
            "Error: Could not read " + (folder / "absent") + "\n");
  write_bytes(path, "no section");
  EXPECT_EQ(streams_of([&] { EXPECT_FALSE(GetImageLocation::modify_image_locations(path, none)); }),
            "Error: Could find Materials section " + path + "\n");
  std::vector<std::string> names{"a"};
  std::deque<ImageLoc> found(2);
  streams_of([&] { GetImageLocation::find_image_locations(folder / "absent", names, found); });
  EXPECT_TRUE(found.empty());
}

// Records are counted once however often their name occurs: a name met
// twice must not stand in for one never met.
TEST(TextureLocator, ModifyImageLocationsCountsDistinctRecords) {
  struct Case {
    std::vector<std::u16string> file_names;
    std::vector<std::string> record_names;
    bool all;
  };
  const Case cases[] = {
      {{u"a", u"a"}, {"a", "b"}, false},
      {{u"a", u"a", u"a"}, {"a", "b", "c"}, false},
      {{u"b", u"a", u"b"}, {"a", "b"}, true},
      {{u"a"}, {"a", "a"}, false},  // the first record of a shared name is never filled
      {{u"a", u"b"}, {"a", "b"}, true},
  };
  for (const Case& c : cases) {
    std::string bytes = "CMaterial";
    for (const std::u16string& name : c.file_names) bytes += record(name, 2);
    std::istringstream in(bytes);
    std::deque<ImageLocation> records(c.record_names.size());
    for (std::size_t k = 0; k < records.size(); ++k) records[k].image_name = c.record_names[k];
    bool all = !c.all;
    streams_of([&] { all = GetImageLocation::modify_image_locations(in, "model", records); });
    EXPECT_EQ(all, c.all) << bytes.size();
    std::size_t filled = 0;
    for (const ImageLocation& r : records) filled += r.file_name == "model" ? 1 : 0;
    if (c.all) EXPECT_EQ(filled, records.size());
    else EXPECT_LT(filled, records.size());
  }
}

// A string stream that counts how often it is asked to move.
class CountingBuffer : public std::stringbuf {
 public:
  explicit CountingBuffer(const std::string& bytes) : std::stringbuf(bytes, std::ios_base::in) {}
  int seeks = 0;

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
    ++seeks;
    return std::stringbuf::seekoff(off, dir, which);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    ++seeks;
    return std::stringbuf::seekpos(pos, which);
  }
};

// Runs that keep starting a match and failing it, or markers followed by
// names that are then rejected, are read in one pass: the stream is moved
// a few times per scan, not once per byte or per marker.
TEST(TextureLocator, RunsAreScannedWithoutMovingTheStreamPerByte) {
  const std::size_t n = 200000;
  std::string marker_runs;
  for (std::size_t k = 0; k < n / 4; ++k) marker_runs += std::string("\xFF\xFE\xFF\x01", 4);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"C run", "CMaterial" + std::string(n, 'C')},
      {"FF run", "CMaterial" + std::string(n, '\xFF')},
      {"FF FE run", "CMaterial" + [&] {
         std::string r;
         for (std::size_t k = 0; k < n / 2; ++k) r += "\xFF\xFE";
         return r;
       }()},
      {"markers with rejected names", "CMaterial" + marker_runs},
      {"partial section names", [&] {
         std::string r;
         for (std::size_t k = 0; k < n / 5; ++k) r += "CMate";
         return r;
       }()},
  };
  for (const auto& c : cases) {
    CountingBuffer found_buffer(c.bytes);
    std::istream found_in(&found_buffer);
    std::vector<std::string> names{"a"};
    std::deque<ImageLoc> found;
    streams_of([&] { GetImageLocation::find_image_locations(found_in, names, found); });
    EXPECT_TRUE(found.empty()) << c.name;
    EXPECT_LE(found_buffer.seeks, 8) << c.name;

    CountingBuffer modify_buffer(c.bytes);
    std::istream modify_in(&modify_buffer);
    std::deque<ImageLocation> records(1);
    records[0].image_name = "a";
    streams_of([&] { EXPECT_FALSE(GetImageLocation::modify_image_locations(modify_in, "m", records)); });
    EXPECT_LE(modify_buffer.seeks, 8) << c.name;
  }
}

// Records that straddle the places where a reader's buffer is refilled (at
// multiples of the usual sizes, 4 KiB to 64 KiB) are found whole; so are
// rejected records across them, after which the scan goes back just after
// their marker.
TEST(TextureLocator, RecordsAcrossBufferBoundariesAreFoundWhole) {
  for (std::size_t boundary : {4096u, 65536u}) {
    for (std::size_t offset = boundary - 40; offset < boundary + 8; ++offset) {
      std::string rejected = "\xFF\xFE\xFF";
      rejected += char(200);  // a long name whose tag then fails
      rejected += std::string(400, 'q');
      const std::string head = "CMaterial" + std::string(offset - 9, 'z');
      for (const bool with_rejected : {false, true}) {
        const std::string lead = head + (with_rejected ? rejected : std::string());
        const std::string bytes = lead + record(u"ab", 5) + record(u"c", 1);
        const std::deque<ImageLoc> found = locate(bytes, {"ab", "c"});
        ASSERT_EQ(found.size(), 2u) << offset;
        EXPECT_EQ(found[0].name_position, lead.size() + 3) << offset;
        EXPECT_EQ(found[0].data_position, lead.size() + 3 + 1 + 4 + 1 + 4 + 4 + 4) << offset;
        EXPECT_EQ(bytes.substr(found[0].data_position, 5), "DDDDD") << offset;
        EXPECT_EQ(found[1].data_size, 1u) << offset;
      }
    }
  }
}

}  // namespace
