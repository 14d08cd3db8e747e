/*
 * Checks the binary file of a line match model: its exact bytes, the round trip through save and
 * load, the refusal of damaged or unsuitable files, and the reports of the model's own checks.
 * Most tests start from one richly filled model and either compare bytes or patch and cut the
 * saved file at offsets worked out from the record sizes. Numbers are stored with the high byte
 * first, and two helpers build the expected bytes without using the model's writer. A failed load
 * must leave the model at its defaults, so the bad-file tests load into a filled model, where
 * leftovers would show.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "measurements/line_match_model.h"
#include "assertion_reports.h"
#include "child_process.h"
#include "scratch_folder.h"

namespace {

// High byte first: 0xFE21 becomes 00 00 FE 21. The braces build the string from four single
// characters, so zero bytes are kept.
std::string be32(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string be64(double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  return be32(uint32_t(v >> 32)) + be32(uint32_t(v));
}

LineMatchModel::Point point(uint32_t match_word, uint32_t frame, uint32_t id, double x, double y, double z) {
  LineMatchModel::Point p;
  p.match_word = match_word;
  p.frame = frame;
  p.id = id;
  p.position = {x, y, z};
  return p;
}

// A model with every member set to something that shows when it is lost.
LineMatchModel full_model() {
  LineMatchModel model;
  // Tiny values such as 1e-300, and the smallest denormal below, would turn into 0 if they passed
  // through a float.
  model.centre = {1.5, -2.25, 1e-300};
  model.extent = 7.125;
  model.scale_factor = 0.1;
  model.measurement_sigma = std::numeric_limits<double>::denorm_min();
  model.aux_value = 0xDEADBEEF;
  model.aux_flag = true;
  model.aux_state = true;
  LineMatchModel::Camera camera;
  camera.image_file = "img_0001.jpg";
  // The length is given because the name holds a zero byte, where a plain literal would end. It
  // also has a byte beyond ASCII.
  camera.image_name = std::string("n\0\xE9", 3);
  camera.position = {1, 2, 3};
  camera.target = {1, 2, 4};
  camera.up = {0, -1, 0};
  camera.field_of_view = 45.5;
  camera.sensor_width = 36;
  camera.near_distance = 0.5;
  camera.far_distance = 99;
  camera.extra_value = 7;
  camera.image_updated = false;
  camera.k1 = 1e-8;
  camera.a1 = -3;
  camera.b1 = 0.25;
  camera.k2 = -1e-15;
  camera.a2 = 4;
  // Negative zero equals 0.0 in a comparison, so only its sign bit can show whether it survived.
  camera.b2 = -0.0;
  camera.px = 1024.5;
  camera.py = 767.25;
  camera.image_width = 2048;
  camera.image_height = 1536;
  // The default camera has no names, which gives the bare record size beside the filled one.
  model.cameras = {camera, LineMatchModel::Camera()};
  model.points = {point(0x12000005, 31, 9, 0.1, 0.2, 0.3)};
  LineMatchModel::MeasurementPoint m;
  m.point = point(3, 0, 42, -1, -2, -3);
  // The entries run row by row from -4 to 18.5 and all differ, so a transposed or shifted matrix
  // would be noticed.
  for (int i = 0; i < 16; ++i) m.information_matrix[i / 4][i % 4] = i * 1.5 - 4;
  m.projections = {{1, 2, 3}, {4, 5, 6}};
  m.state_flag = true;
  model.measurement_points = {m, LineMatchModel::MeasurementPoint()};
  model.point_pairs = {{point(1, 2, 3, 4, 5, 6), {7, 8, 9}}};
  LineMatchModel::Polyline line;
  line.points = {point(8, 0, 1, 0, 0, 0), point(8, 0, 2, 1, 0, 0), point(8, 0, 3, 0, 1, 0)};
  line.closed = true;
  model.polylines = {line, LineMatchModel::Polyline()};
  return model;
}

// The defaults checked here differ from the values in full_model, so a member left over from
// before the load fails the check.
void expect_empty(const LineMatchModel& model) {
  EXPECT_TRUE(model.cameras.empty() && model.points.empty() && model.measurement_points.empty() &&
              model.point_pairs.empty() && model.polylines.empty());
  EXPECT_EQ(model.scale_factor, 1.0);
  EXPECT_EQ(model.aux_value, 1u);
  EXPECT_FALSE(model.aux_flag);
}

}  // namespace

TEST(LineMatchFile, EmptyModelIsItsHeaderAndSixZeroCounts) {
  ScratchFolder dir;
  ASSERT_TRUE(LineMatchModel().save(dir / "empty.lm"));
  // The header takes 60 bytes: version, three zero doubles for the centre, extent 0, scale 1, a
  // zero word, sigma 0 and the auxiliary value 1. The last 24 bytes are six counts for five lists,
  // as the measurement point count is stored twice.
  const std::string expected = be32(0xFE21) + std::string(24, '\0') + be64(0) + be64(1.0) + be32(0) + be64(0) +
                               be32(1) + std::string(24, '\0');
  ASSERT_EQ(expected.size(), 84u);
  EXPECT_EQ(read_bytes(dir / "empty.lm"), expected);
}

TEST(LineMatchFile, RoundTripIsExactAndSizesAreTheRecords) {
  ScratchFolder dir;
  const LineMatchModel model = full_model();
  ASSERT_TRUE(model.save(dir / "a.lm"));
  const std::string bytes = read_bytes(dir / "a.lm");
  // Cameras: 192 + 12 + 3 and 192; points 36; measurement points 196 and
  // 172; pairs 60; polylines 8 + 3 * 36 and 8.
  EXPECT_EQ(bytes.size(), 84u + 207 + 192 + 36 + 196 + 172 + 60 + 116 + 8);

  LineMatchModel back;
  // The saved model had this flag set as well, so finding it false afterwards shows that load
  // resets it and does not restore it.
  back.aux_state = true;
  ASSERT_TRUE(back.load(dir / "a.lm"));
  EXPECT_FALSE(back.aux_state);
  ASSERT_TRUE(back.save(dir / "b.lm"));
  // Saving again compares everything the file holds at once. It would also match if save lost the
  // same thing both times, so the checks below look at the members themselves.
  EXPECT_EQ(read_bytes(dir / "b.lm"), bytes);
  EXPECT_EQ(back.cameras[0].image_name, model.cameras[0].image_name);
  EXPECT_TRUE(std::signbit(back.cameras[0].b2));
  EXPECT_EQ(back.measurement_sigma, model.measurement_sigma);
  EXPECT_EQ(back.measurement_points[0].projections.size(), 2u);
  // Row 3, column 2 was filled at i = 3 * 4 + 2 = 14, so it must hold 17.
  EXPECT_EQ(back.measurement_points[0].information_matrix[3][2], 14 * 1.5 - 4);
  EXPECT_TRUE(back.polylines[0].closed);
  EXPECT_EQ(back.point_pairs[0].second.z, 9);
}

TEST(LineMatchFile, CountsAndFlagsAsStored) {
  ScratchFolder dir;
  LineMatchModel model = full_model();
  ASSERT_TRUE(model.save(dir / "a.lm"));
  std::string bytes = read_bytes(dir / "a.lm");
  // First measurement point count sits after the header, the cameras, the
  // point count and the one point.
  const std::size_t first_count = 64 + 207 + 192 + 4 + 36;
  // Confirms that the offset, 503, really points at the two counts before one is overwritten; a
  // changed layout stops the test here.
  ASSERT_EQ(bytes.substr(first_count, 8), be32(2) + be32(2));
  bytes.replace(first_count, 4, be32(5));  // only the second copy counts
  // The first polyline's closed word: after everything up to the polylines.
  const std::size_t closed = bytes.size() - 8 - 116 + 4;
  ASSERT_EQ(bytes.substr(closed, 4), be32(1));
  // Any nonzero word reads as closed, and saving writes it as 1 again. With the first count also
  // restored to 2, the new file equals the unpatched one.
  bytes.replace(closed, 4, be32(7));
  write_bytes(dir / "b.lm", bytes);
  LineMatchModel back;
  ASSERT_TRUE(back.load(dir / "b.lm"));
  EXPECT_EQ(back.measurement_points.size(), 2u);
  EXPECT_TRUE(back.polylines[0].closed);
  ASSERT_TRUE(back.save(dir / "c.lm"));
  EXPECT_EQ(read_bytes(dir / "c.lm"), read_bytes(dir / "a.lm"));
}

TEST(LineMatchFile, BadFilesLeaveTheModelEmpty) {
  ScratchFolder dir;
  ASSERT_TRUE(full_model().save(dir / "good.lm"));
  const std::string good = read_bytes(dir / "good.lm");
  // The cuts follow the layout: byte 50 is inside the 60-byte header, and byte 200 is inside the
  // first camera, which spans bytes 64 to 270. The huge counts and the string length claim far
  // more than the file holds, so load has to fail on the missing data.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"wrong byte order", std::string("\x21\xFE\0\0", 4) + good.substr(4)},
      {"too short for a version", std::string("\0\0", 2)},
      {"empty", ""},
      {"cut in the header", good.substr(0, 50)},
      {"cut in a camera", good.substr(0, 200)},
      {"cut in the last polyline", good.substr(0, good.size() - 1)},
      {"camera count beyond the data", good.substr(0, 60) + be32(0xFFFFFFFF)},
      {"point count of 2^32-1 with nothing after it", good.substr(0, 60) + be32(0) + be32(0xFFFFFFFF)},
      {"string longer than the file", good.substr(0, 64) + be32(1) + be32(0x7FFFFFFF) + "abc"},
  };
  for (const auto& c : cases) {
    write_bytes(dir / "bad.lm", c.bytes);
    // A fresh filled model for each case, since the previous load has emptied the last one.
    LineMatchModel model = full_model();
    EXPECT_FALSE(model.load(dir / "bad.lm")) << c.name;
    expect_empty(model);
  }
  LineMatchModel model = full_model();
  EXPECT_FALSE(model.load(dir / "missing.lm"));
  expect_empty(model);
}

// A pipe or a device at the path is refused at once: the open must not wait
// for a writer that never comes.
TEST(LineMatchFile, PipesAndDevicesAreRefusedAtOnce) {
  ScratchFolder dir;
  const std::string fifo = dir / "pipe.lm";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a pipe for reading normally blocks until a writer appears, so the loads run in a child
  // process. /dev/zero would supply bytes without end. The result is 0 only if all three paths are
  // refused and the model is left without cameras.
  EXPECT_EQ(run_in_child([&] {
              LineMatchModel model = full_model();
              const bool loaded = model.load(fifo) || model.load("/dev/zero") || model.load(dir.path());
              return loaded || !model.cameras.empty() ? 1 : 0;
            }),
            0);
}

TEST(LineMatchFile, UnwritablePathIsReported) {
  ScratchFolder dir;
  EXPECT_FALSE(full_model().save(dir / "no/such/folder.lm"));
  EXPECT_FALSE(full_model().save(dir.path()));  // a folder stands there
}

// The model's checks report under its source name, at the lines the system
// has always named for them (0: at this tree's line): the whole report of
// each call.
TEST(LineMatchModelChecks, ReportTheirSourceAndLine) {
  ScratchFolder dir;
  const LineMatchModel model = full_model();
  // The uncertainty case below takes the first two measurement points by index, so they must
  // exist.
  ASSERT_GE(model.measurement_points.size(), 2u);
  const struct {
    const char* trigger;
    std::function<void()> run;
    std::vector<assertion_reports::Report> report;
  } cases[] = {
      {"saving free points, pairs and a polyline with vertices", [&] { model.save(dir / "checks.lm"); },
       {{935, "size == 0"}, {949, "size == 0"}, {954, "size == 0"}, {959, "size == 0"}}},
      {"colouring match type 9", [] { LineMatchModel::match_color(point(9, 0, 0, 0, 0, 0)); },
       {{60, "mtype < N_COLORS"}}},
      {"an extent without camera planes", [] { LineMatchModel().find_extent(false); }, {{0, "set_camera_planes"}}},
      {"a measurement uncertainty",
       [&] { model.compute_measurement_uncertainty(model.measurement_points[0], model.measurement_points[1]); },
       {{0, "false"}}},
  };
  // Each run is captured by itself and compared with its full list, so an extra report fails the
  // case just as a lost one does. The captured text goes into the failure message, as it no longer
  // reaches the console.
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    c.run();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(assertion_reports::reports_exactly(err, "mesh/LineMatchModel", c.report))
        << c.trigger << " wrote:\n" << err;
  }
}
