/*
 * Writes small DXF models to a string and compares the outcome as (code, value) pairs, or as whole
 * text where line ends matter. Drawing joins the string, the text stream and the writer; groups_of
 * cuts the text back into pairs. Whole files go through begin(), the sections and end(), in that
 * order, while groups_of_one writes a single value on a bare stream. Together the tests fix the
 * order of groups, the form of numbers and text, and which groups depend on a handle or an owner
 * being set.
 */
#include "vesk/dxf/dxf_writer.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vesk/dxf/dxf_model.h"
#include "vesk/utf8_text.h"

namespace vesk {
namespace DXF {
namespace {

using Groups = std::vector<std::pair<std::string, std::string>>;

// The text a writer produces, built by `fill` between begin() and end() or
// on a bare stream.
class Drawing {
 public:
  // stream_ writes into the buffer of sink_, and writer_ works on stream_. Members are set up in
  // the order they are declared, so sink_ has to stay first and writer_ last.
  Drawing() : stream_(sink_.rdbuf()), writer_(stream_) {}
  UTF8OutputStream& stream() { return stream_; }
  DXFWriter& writer() { return writer_; }
  std::string text() {
    // Flushing first brings text still held by stream_ into the sink; without it the result could
    // be cut short.
    stream_.flush();
    return sink_.str();
  }

 private:
  std::ostringstream sink_;
  UTF8OutputStream stream_;
  DXFWriter writer_;
};

// Splits DXF text into (code, value) pairs. A whole file has no line feed
// after its last value; a part of one has.
Groups groups_of(std::string text) {
  // Drops just one line feed, so an empty last value survives: "999\n\n" becomes "999\n", which
  // splits into the code 999 and an empty value.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t stop = text.find('\n', start);
    lines.push_back(text.substr(start, stop == std::string::npos ? std::string::npos : stop - start));
    if (stop == std::string::npos) break;
    start = stop + 1;
  }
  Groups groups;
  for (std::size_t i = 0; i + 1 < lines.size(); i += 2) groups.emplace_back(lines[i], lines[i + 1]);
  // An odd number of lines means a code without a value. It is kept with a marker so that a
  // comparison fails instead of hiding it.
  if (lines.size() % 2) groups.emplace_back(lines.back(), "<missing>");
  return groups;
}

// T is the static type of the argument, so a cast to a base class makes the base's output operator
// write the record, framing included.
template <class T>
Groups groups_of_one(const T& value) {
  Drawing d;
  // begin() is not called here, so the ten digits that it would provide are set by hand.
  d.stream().precision(10);
  d.stream() << value;
  return groups_of(d.text());
}

TEST(DXFWriter, LineTypeDrawingIsWrittenGroupForGroup) {
  Drawing d;
  Header header;
  Tables tables;
  tables.children.emplace_back();
  // The single record gives the table its count of 1, the first group 70 after LTYPE in the
  // expected text.
  tables.children.back().initialize_child<LineTypes>().records.push_back(LineType());
  d.writer().begin();
  d.stream() << header << tables;
  d.writer().end();
  // The alignment 'A' goes out as its character code, 65. There is no line feed after EOF, so the
  // end of the text is part of the check.
  const std::string expected =
      "999\nAutomatically created by KORVU software, VANDR Inc\n"
      "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1009\n9\n$INSBASE\n10\n0\n20\n0\n30\n0\n"
      "9\n$INSUNITS\n70\n0\n9\n$EXTMIN\n10\n-2\n20\n-2\n30\n2\n9\n$EXTMAX\n10\n2\n20\n2\n30\n2\n"
      "0\nENDSEC\n0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLTYPE\n70\n1\n0\nLTYPE\n2\nCONTINUOUS\n70\n64\n"
      "3\nSolid line\n72\n65\n73\n0\n40\n0\n0\nENDTAB\n0\nENDSEC\n0\nEOF";
  EXPECT_EQ(d.text(), expected);
}

TEST(DXFWriter, RealsUseTenSignificantDigitsOfTheStoredFloat) {
  // The digits belong to the nearest float, not to the decimal in the source: 0.2f is about
  // 0.20000000298, which ten digits turn into 0.200000003. From ten digits before the point
  // upwards the exponent form takes over, as with 1.5e10.
  const std::pair<float, const char*> cases[] = {
      {50.0f, "50"},         {-1.0f, "-1"},
      {2.0f, "2"},           {0.0f, "0"},
      {0.2f, "0.200000003"}, {0.1f, "0.1000000015"},
      {0.00001f, "9.999999747e-06"}, {1.5e10f, "1.500000051e+10"},
  };
  for (const auto& [value, text] : cases) {
    Float<40, 0, 1> real;
    real = value;
    EXPECT_EQ(groups_of_one(real), (Groups{{"40", text}})) << text;
  }
}

TEST(DXFWriter, IntegersAndHandles) {
  Int<62, 7> negative;
  negative = -12;
  EXPECT_EQ(groups_of_one(negative), (Groups{{"62", "-12"}}));
  // Handles are upper-case hexadecimal without prefix or padding. A negative one shows its 32-bit
  // pattern, so -1 becomes FFFFFFFF.
  const std::pair<int32_t, const char*> handles[] = {{0, "0"}, {31, "1F"}, {-1, "FFFFFFFF"}, {0xABC, "ABC"}};
  for (const auto& [value, text] : handles) {
    IntHex<5, 0> handle;
    handle = value;
    EXPECT_EQ(groups_of_one(handle), (Groups{{"5", text}}));
  }
}

TEST(DXFWriter, BeginAndEndAloneAndStreamStateRestored) {
  Drawing d;
  // Any of these settings would alter the numbers of a drawing, so begin() has to override them
  // and end() has to bring them back.
  d.stream() << std::hex << std::showbase << std::setprecision(3) << std::fixed;
  d.writer().begin();
  d.writer().end();
  EXPECT_EQ(d.text(), "999\nAutomatically created by KORVU software, VANDR Inc\n0\nEOF");
  // Later numbers on a shared stream come out as they would have before.
  EXPECT_EQ(d.stream().precision(), 3);
  EXPECT_TRUE(d.stream().flags() & std::ios_base::hex);
  EXPECT_TRUE(d.stream().flags() & std::ios_base::fixed);
}

TEST(DXFWriter, HeaderNumbersDoNotDependOnTheStreamsFormat) {
  Drawing d;
  d.stream() << std::hex << std::uppercase << std::scientific << std::setprecision(2);
  Header header;
  // Under the stream's hexadecimal setting 26 would come out as 1A.
  header.insertion_units = 26;
  header.insertion_base.set(0.1f, 12345.5f, -3.0f);
  d.writer().begin();
  d.stream() << header;
  d.writer().end();
  const Groups g = groups_of(d.text());
  // The pairs before this one are the comment, the section start and its name, $ACADVER with its
  // value, and $INSBASE, which puts the base point at 6 to 8 and the units at 10.
  EXPECT_EQ(g[6], (Groups::value_type{"10", "0.1000000015"}));
  EXPECT_EQ(g[7], (Groups::value_type{"20", "12345.5"}));
  EXPECT_EQ(g[10], (Groups::value_type{"70", "26"}));
}

TEST(DXFWriter, CommentsSplitAtLineFeeds) {
  // Each line feed opens a new 999 group, even when nothing follows it, so "end\n" gives a second,
  // empty comment. A carriage return before the line feed is dropped.
  struct Case {
    std::string text;
    Groups groups;
  } cases[] = {
      {"one", {{"999", "one"}}},
      {"one\ntwo", {{"999", "one"}, {"999", "two"}}},
      {"end\n", {{"999", "end"}, {"999", ""}}},
      {"dos\r\nline", {{"999", "dos"}, {"999", "line"}}},
  };
  for (const auto& c : cases) {
    Drawing d;
    d.writer().push_comment(c.text);
    EXPECT_EQ(groups_of(d.text()), c.groups) << c.text;
  }
}

TEST(DXFWriter, TextIsWindows1252WithEscapesForWhatItLacks) {
  // The literal is split after \xE9 because the f would otherwise count as another hex digit. Each
  // input byte stands for one character; those from 0x80 to 0x9F are spelled out as \U+ and four
  // digits.
  const std::pair<std::string, std::string> cases[] = {
      {"D\xE9" "f", "D\xE9" "f"},          // one byte, not two
      {"\xFF\xA0", "\xFF\xA0"},
      {"a\x80z\x9F", "a\\U+0080z\\U+009F"},  // C1 controls have other meanings there
      {"two\r\nlines", "twolines"},          // a line break would end the value
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    Layer layer;
    layer.entry_name = in;
    const Groups g = groups_of_one(static_cast<const TableEntry&>(layer));
    // Pair 0 is the record type, so the name is pair 1.
    EXPECT_EQ(g[1], (Groups::value_type{"2", out})) << out;
  }
}

TEST(DXFWriter, TableFramingByHandle) {
  LineTypes table;
  EXPECT_EQ(groups_of_one(static_cast<const Table&>(table)),
            (Groups{{"0", "TABLE"}, {"2", "LTYPE"}, {"70", "0"}, {"0", "ENDTAB"}}));
  // A handle brings in two groups, the handle itself (26 is 1A) and the class marker; without one
  // the table keeps the short form above.
  table.handle = 26;
  EXPECT_EQ(groups_of_one(static_cast<const Table&>(table)),
            (Groups{{"0", "TABLE"}, {"2", "LTYPE"}, {"5", "1A"}, {"100", "AcDbSymbolTable"}, {"70", "0"},
                    {"0", "ENDTAB"}}));
  // Owner 0 counts as set, unlike the default of -1, and its group goes between the handle and the
  // class marker.
  table.owner = 0;
  EXPECT_EQ(groups_of_one(static_cast<const Table&>(table))[3], (Groups::value_type{"330", "0"}));
}

TEST(DXFWriter, LayerWithHandleAndOwner) {
  // With a handle the order is type, handle, owner, the two class markers, and then the layer's
  // own groups.
  Layer layer;
  layer.handle = 31;
  layer.owner = 2;
  layer.entry_name = "walls";
  EXPECT_EQ(groups_of_one(static_cast<const TableEntry&>(layer)),
            (Groups{{"0", "LAYER"}, {"5", "1F"}, {"330", "2"}, {"100", "AcDbSymbolTableRecord"},
                    {"100", "AcDbLayerTableRecord"}, {"2", "walls"}, {"70", "64"}, {"62", "7"},
                    {"6", "CONTINUOUS"}}));
}

TEST(DXFWriter, RecordsWriteTheirOwnGroupsInOrder) {
  // Keeps only the codes, so these cases check which groups appear and in what order, whatever
  // their values.
  auto codes = [](const TableEntry& record) {
    std::string out;
    for (const auto& [code, value] : groups_of_one(record)) out += code + " ";
    return out;
  };
  EXPECT_EQ(codes(View()), "0 2 70 40 41 10 20 11 21 31 12 22 32 42 43 44 50 71 ");
  EXPECT_EQ(codes(ViewPort()),
            "0 2 70 10 20 11 21 12 22 13 23 14 24 15 25 16 26 36 17 27 37 40 41 42 43 44 50 51 "
            "71 72 73 74 75 76 77 78 ");
  EXPECT_EQ(codes(UCS(5, "U", 0)), "0 2 70 10 20 30 11 21 31 12 22 32 ");
  EXPECT_EQ(codes(AppId()), "0 2 70 ");
  EXPECT_EQ(codes(Style(5, "STANDARD", 0)), "0 2 70 ");
  // The two extents share one field but use separate codes: size.x is written as 40 and size.y as
  // 41.
  EXPECT_EQ(groups_of_one(static_cast<const TableEntry&>(View()))[3], (Groups::value_type{"40", "5"}));
  EXPECT_EQ(groups_of_one(static_cast<const TableEntry&>(View()))[4], (Groups::value_type{"41", "10"}));
}

TEST(DXFWriter, EntityFramingByHandle) {
  Point point;
  point.layer = "pts";
  point.location.set(1, 2, 3);
  EXPECT_EQ(groups_of_one(static_cast<const Entity&>(point)),
            (Groups{{"0", "POINT"}, {"8", "pts"}, {"10", "1"}, {"20", "2"}, {"30", "3"}}));
  // Setting the handle puts it and two class markers ahead of the layer; the location groups stay
  // the same.
  point.handle = 0x2A;
  EXPECT_EQ(groups_of_one(static_cast<const Entity&>(point)),
            (Groups{{"0", "POINT"}, {"5", "2A"}, {"100", "AcDbEntity"}, {"100", "AcDbPoint"}, {"8", "pts"},
                    {"10", "1"}, {"20", "2"}, {"30", "3"}}));
  // With no class name only the common AcDbEntity marker is written. The layer group appears even
  // when empty.
  SeqEnd end;
  end.handle = 7;
  end.owner = 3;
  EXPECT_EQ(groups_of_one(static_cast<const Entity&>(end)),
            (Groups{{"0", "SEQEND"}, {"5", "7"}, {"330", "3"}, {"100", "AcDbEntity"}, {"8", ""}}));
}

TEST(DXFWriter, PolyfaceMeshWritesStoredCountsAndThreeOrFourSidedFaces) {
  Polyline mesh;
  mesh.layer = "m";
  Vertex v("m");
  for (int i = 0; i < 4; ++i) {
    v.location.set(float(i), 0, 0);
    mesh.vertices.push_back(v);
  }
  Face tri("m"), quad("m");
  // Corner numbers start at 1, so a 0 in fourth place means there is no such corner and group 74
  // is left out. The quad's -4 is not zero and is written.
  tri.indices.set(1, 2, 3, 0);
  quad.indices.set(1, 2, 3, -4);  // a negative index hides that edge
  mesh.faces.push_back(tri);
  mesh.faces.push_back(quad);
  std::string codes;
  for (const auto& [code, value] : groups_of_one(static_cast<const Entity&>(mesh))) codes += code + " ";
  // Seven groups for the mesh, then six for each of the four vertices, then the faces: nine groups
  // for the triangle and ten for the quad.
  EXPECT_EQ(codes,
            "0 8 66 70 62 71 72 "
            "0 8 10 20 30 70 0 8 10 20 30 70 0 8 10 20 30 70 0 8 10 20 30 70 "
            "0 8 10 20 30 70 71 72 73 0 8 10 20 30 70 71 72 73 74 ");
  const Groups g = groups_of_one(static_cast<const Entity&>(mesh));
  EXPECT_EQ(g[5], (Groups::value_type{"71", "0"}));  // counts are the builder's to set
  EXPECT_EQ(g[6], (Groups::value_type{"72", "0"}));
  // The mesh fills pairs 0 to 6 and the first vertex 7 to 12, so this is that vertex's flags.
  EXPECT_EQ(g[12], (Groups::value_type{"70", "192"}));
  EXPECT_EQ(g.back(), (Groups::value_type{"74", "-4"}));
}

TEST(DXFWriter, ObjectsAlwaysCarryHandleAndOwner) {
  Dictionary dictionary;
  dictionary.handle = 0xC;
  // In table records and entities -1 suppresses the owner group; objects write it regardless, as
  // FFFFFFFF.
  dictionary.owner = -1;
  Dictionary::Entry entry;
  entry.name = "ACAD_MATERIAL";
  // The entry refers to its object by handle, so 0x10 is written as 10 in group 350, right after
  // the name in group 3.
  entry.object = 0x10;
  dictionary.entries.push_back(entry);
  EXPECT_EQ(groups_of_one(static_cast<const Object&>(dictionary)),
            (Groups{{"0", "DICTIONARY"}, {"5", "C"}, {"330", "FFFFFFFF"}, {"100", "AcDbDictionary"},
                    {"281", "1"}, {"3", "ACAD_MATERIAL"}, {"350", "10"}}));
  Material material;
  material.handle = 0x10;
  material.material_name = "Global";
  EXPECT_EQ(groups_of_one(static_cast<const Object&>(material)),
            (Groups{{"0", "MATERIAL"}, {"5", "10"}, {"330", "0"}, {"100", "AcDbMaterial"}, {"1", "Global"},
                    {"71", "1"}, {"91", "0"}, {"72", "1"}, {"3", ""}, {"44", "0.200000003"}}));
}

TEST(DXFWriter, ObjectWithoutHandleIsReportedAndWrittenAllTheSame) {
  Material material;
  // The report goes to the standard error stream while the object is being written, so capturing
  // has to start before that and stop before the text is examined.
  testing::internal::CaptureStderr();
  const Groups g = groups_of_one(static_cast<const Object&>(material));
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("ASSERT failed value.handle.value() != 0"), std::string::npos) << report;
  // The failed check does not stop the output: the handle group is still there, with the value 0.
  EXPECT_EQ(g[1], (Groups::value_type{"5", "0"}));
}

TEST(DXFWriter, EmptySlotsAreSkipped) {
  Entities entities;
  entities.children.emplace_back();
  // Only the end point is set, so the start is written as three zeros. The empty layer name
  // accounts for the two spaces after LINE in the joined values.
  entities.children.emplace_back().initialize_child<Line>().end.set(1, 1, 1);
  entities.children.emplace_back();
  std::string codes;
  for (const auto& [code, value] : groups_of_one(static_cast<const Section&>(entities))) codes += value + " ";
  EXPECT_EQ(codes, "SECTION ENTITIES LINE  0 0 0 1 1 1 ENDSEC ");
}

}  // namespace
}  // namespace DXF
}  // namespace vesk
