/*
 * Pins down how MeasurementContainer keeps its measurements in memory and on disk. The helpers
 * build files byte by byte, big-endian for header words, values and ids and as host memory images
 * for old points, so the expected format does not come from the code under test. The tests go
 * through save and load in a scratch folder, then through slot reuse, searches by point ids, older
 * versions and refused input. Beside the list they watch current_index, which a load resets to
 * 0xFFFFFFFF, and last_id; a slot with value -1 counts as free.
 */
#include "measurements/measurement_container.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "child_process.h"
#include "scratch_folder.h"

namespace {

// The braces build a string of exactly four characters, so zero bytes stay in it: 0xFE04 becomes
// 00 00 FE 04.
std::string be32(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// Takes the bits of the double through memcpy and writes the high word first: 1.25 gives 3F F4
// followed by six zero bytes.
std::string be64(double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  return be32(uint32_t(v >> 32)) + be32(uint32_t(v));
}

template <typename T>
std::string raw(T v) {  // host (little-endian) memory image
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// A raw point of the old files: the 64-bit memory image of the point, the
// raw matrix, a big-endian projection count, raw projections, a big-endian
// flag.
std::string raw_point(uint32_t id, double x, uint32_t projections) {
  // The coordinates start at byte 16, after match_word (2), a zero word, the id and four filler
  // bytes. The filler is not zero, so a reader that takes it for data gets a visibly wrong value.
  std::string s = raw<uint32_t>(2) + raw<uint32_t>(0) + raw(id) + std::string(4, '\x55') + raw(x) + raw(0.5) +
                  raw(-1.0);
  // The elements count from 0 to 15, so the last one has to read back as 15; a shifted matrix
  // would show there.
  for (int i = 0; i < 16; ++i) s += raw(double(i));
  s += be32(projections);
  for (uint32_t k = 0; k < projections; ++k) s += raw(k) + raw(k + 1) + raw(k + 2);
  return s + be32(1);
}

// The first point has one projection and takes 188 bytes, the second has none and takes 176. A
// reader finds the second point only by following the first one's projection count.
std::string raw_record(double value, uint32_t id, uint32_t first, uint32_t second) {
  return be64(value) + be32(id) + raw_point(first, 1.0, 1) + raw_point(second, 2.0, 0);
}

Measurement between(uint32_t first, uint32_t second, double value) {
  Measurement m;
  m.first_point.point.id = first;
  m.second_point.point.id = second;
  m.value = value;
  return m;
}

}  // namespace

TEST(MeasurementContainer, EmptyContainerIsTwelveBytes) {
  ScratchFolder dir;
  MeasurementContainer container;
  // An id without any record shows that last_id is written as it stands and not worked out from
  // the list.
  container.last_id = 77;
  ASSERT_TRUE(container.save(dir / "m.bin"));
  EXPECT_EQ(read_bytes(dir / "m.bin"), be32(0xFE04) + be32(77) + be32(0));
}

TEST(MeasurementContainer, OnlyRecordsInUseAreSaved) {
  ScratchFolder dir;
  MeasurementContainer container;
  // 3.5, -2, -3 and 0 are saved; -1, NaN and -6 are dropped. A negative value alone does not make
  // a slot unused, so a plain test for value < 0 would lose two records.
  const double values[] = {3.5, -1.0, -2.0, std::nan(""), -3.0, -6.0, 0.0};
  for (double v : values) container.measurements.push_back(between(1, 2, v));
  container.measurements[0].first_point.projections = {{1, 2, 3}};
  ASSERT_TRUE(container.save(dir / "m.bin"));
  MeasurementContainer back;
  // An index into the old list means nothing after a load, so load has to replace this 3.
  back.current_index = 3;
  ASSERT_TRUE(back.load(dir / "m.bin"));
  EXPECT_EQ(back.current_index, 0xFFFFFFFFu);
  ASSERT_EQ(back.measurements.size(), 4u);
  EXPECT_EQ(back.measurements[0].value, 3.5);
  EXPECT_EQ(back.measurements[1].value, -2.0);
  EXPECT_EQ(back.measurements[2].value, -3.0);
  EXPECT_EQ(back.measurements[3].value, 0.0);
  EXPECT_EQ(back.measurements[0].first_point.projections.size(), 1u);
  ASSERT_TRUE(back.save(dir / "again.bin"));
  EXPECT_EQ(read_bytes(dir / "again.bin"), read_bytes(dir / "m.bin"));
}

TEST(MeasurementContainer, NewMeasurementsReuseFreeSlots) {
  MeasurementContainer container;
  container.measurements = {between(1, 2, 1.0), between(3, 4, -1.0), between(5, 6, 2.0)};
  Measurement* reused = container.new_measurement(9, true);
  EXPECT_EQ(reused, &container.measurements[1]);
  EXPECT_EQ(reused->id, 9u);
  EXPECT_EQ(reused->first_point.point.id, 3u) << "a reused slot keeps its points";
  EXPECT_EQ(container.current_index, 1u);
  // The slot still holds -1, because new_measurement hands it out without claiming it. Until the
  // caller stores a value, the next call returns the same slot with a new id.
  EXPECT_EQ(container.new_measurement(10, false), &container.measurements[1]);
  EXPECT_EQ(container.last_id, 10u);

  // With slot 1 filled and a fourth record in use nothing is free, so the next call appends at
  // index 4. The appended record starts at -1 too and stays free until it gets a value.
  container.measurements[1].value = 4;
  container.measurements.push_back(between(7, 8, 1));
  Measurement* added = container.new_measurement(11, true);
  EXPECT_EQ(container.current_index, 4u);
  ASSERT_EQ(container.measurements.size(), 5u);
  EXPECT_EQ(added, &container.measurements[4]);
  EXPECT_EQ(added->value, -1.0);
  EXPECT_EQ(added->id, 11u);
}

TEST(MeasurementContainer, FindsByPointIdsInEitherOrder) {
  MeasurementContainer container;
  container.measurements = {between(1, 2, 1.0), between(3, 7, -1.0), between(7, 9, 2.0)};
  EXPECT_EQ(container.find(7, 3, true), &container.measurements[1]) << "free slots are found too";
  EXPECT_EQ(container.current_index, 1u);
  // 2 and 9 both occur, but in different records, so the pair is not found. A miss leaves
  // current_index at the last hit.
  EXPECT_EQ(container.find(2, 9, true), nullptr);
  EXPECT_EQ(container.current_index, 1u);
  const MeasurementContainer& constant = container;
  EXPECT_EQ(constant.find(9, 7), &container.measurements[2]);
  // The 42 has to disappear: this overload replaces the content of the set and does not add to it.
  std::set<unsigned> indices = {42};
  constant.find(7, indices);
  EXPECT_EQ(indices, (std::set<unsigned>{1, 2}));
}

TEST(MeasurementContainer, OldVersionsReadTheirRawPoints) {
  ScratchFolder dir;
  // Ids in an FE01 file are one higher than in memory: 5 becomes 4 and 1 becomes 0, while 0 stays
  // 0 and does not wrap around. The header holds no last_id, so it is taken from the records.
  const std::string records = raw_record(1.25, 0, 10, 11) + raw_record(-2, 1, 12, 13) + raw_record(7, 5, 14, 15);
  write_bytes(dir / "fe01.bin", be32(0xFE01) + be32(3) + records);
  MeasurementContainer container;
  ASSERT_TRUE(container.load(dir / "fe01.bin"));
  ASSERT_EQ(container.measurements.size(), 3u);
  EXPECT_EQ(container.measurements[0].id, 0u);
  EXPECT_EQ(container.measurements[1].id, 0u);
  EXPECT_EQ(container.measurements[2].id, 4u);
  EXPECT_EQ(container.last_id, 4u);
  const LineMatchModel::MeasurementPoint& first = container.measurements[2].first_point;
  EXPECT_EQ(first.point.id, 14u);
  EXPECT_EQ(first.point.match_word, 2u);
  EXPECT_EQ(first.point.position.x, 1.0);
  EXPECT_EQ(first.point.position.z, -1.0);
  EXPECT_EQ(first.information_matrix[3][3], 15.0);
  ASSERT_EQ(first.projections.size(), 1u);
  EXPECT_EQ(first.projections[0].word_c, 2u);
  EXPECT_TRUE(first.state_flag);
  EXPECT_EQ(container.measurements[1].value, -2.0);

  // FE02 has the same header as FE01 but its ids are not shifted, so last_id is 6 and not 5.
  write_bytes(dir / "fe02.bin", be32(0xFE02) + be32(1) + raw_record(3, 6, 1, 2));
  ASSERT_TRUE(container.load(dir / "fe02.bin"));
  EXPECT_EQ(container.last_id, 6u);
  // Without records last_id becomes 0; the 6 of the load before must not survive.
  write_bytes(dir / "fe02-empty.bin", be32(0xFE02) + be32(0));
  ASSERT_TRUE(container.load(dir / "fe02-empty.bin"));
  EXPECT_EQ(container.last_id, 0u);
  // From FE03 on a last_id word stands before the count, and the stored 99 wins over the record's
  // own id 6.
  write_bytes(dir / "fe03.bin", be32(0xFE03) + be32(99) + be32(1) + raw_record(3, 6, 1, 2));
  ASSERT_TRUE(container.load(dir / "fe03.bin"));
  EXPECT_EQ(container.last_id, 99u);
  EXPECT_EQ(container.measurements[0].second_point.point.id, 2u);
}

TEST(MeasurementContainer, BadFilesAreRefused) {
  ScratchFolder dir;
  const std::string records = raw_record(1.25, 0, 10, 11) + raw_record(-2, 1, 12, 13);
  // records_kept is the list size after the refusal. Cutting ten bytes removes the last point's
  // flag, its projection count and two bytes of its matrix; the half-read second record still
  // counts, hence 2.
  const struct {
    const char* name;
    std::string bytes;
    std::size_t records_kept;
  } cases[] = {
      {"unknown version", be32(0xFE05) + be32(0), 0},
      {"ends after the version", be32(0xFE04), 0},
      {"count cut short", be32(0xFE01) + std::string(2, '\0'), 0},
      {"count beyond the data", be32(0xFE04) + be32(1) + be32(0xFFFFFFFF) + std::string(8, '\0'), 0},
      {"second record cut", be32(0xFE01) + be32(2) + records.substr(0, records.size() - 10), 2},
  };
  for (const auto& c : cases) {
    write_bytes(dir / "bad.bin", c.bytes);
    MeasurementContainer container;
    // Old records and an old index are put in first, so a refusal that returns before clearing
    // them would show.
    container.measurements.resize(5);
    container.current_index = 2;
    EXPECT_FALSE(container.load(dir / "bad.bin")) << c.name;
    EXPECT_EQ(container.measurements.size(), c.records_kept) << c.name;
    EXPECT_EQ(container.current_index, 0xFFFFFFFFu) << c.name;
  }
  MeasurementContainer container;
  EXPECT_FALSE(container.load(dir / "missing.bin"));
  EXPECT_FALSE(container.save(dir / "no/folder.bin"));
}

// A pipe or a device at the path is refused at once: the open must not wait
// for a writer that never comes.
TEST(MeasurementContainer, PipesAndDevicesAreRefusedAtOnce) {
  ScratchFolder dir;
  const std::string fifo = dir / "pipe.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(run_in_child([&] {
              MeasurementContainer container;
              container.measurements.resize(2);
              // The next load runs only after the one before was refused, so the child answers 0
              // only when pipe, endless device and folder are all refused and the two records are
              // gone.
              const bool loaded = container.load(fifo) || container.load("/dev/zero") || container.load(dir.path());
              return loaded || !container.measurements.empty() ? 1 : 0;
            }),
            0);
}
