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

}  // namespace
