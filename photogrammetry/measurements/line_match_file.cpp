// The line-match file: big-endian records, version 0xFE21. Reading never
// trusts a count or a length: each is checked against the bytes left before
// anything is sized from it.
#include <cstdint>
#include <ios>
#include <iostream>
#include <iterator>
#include <limits>

#include "measurements/line_match_model.h"
#include "measurements/record_files.h"
#include "vesk/assert.h"
#include "vesk/file_streams.h"

using vesk::ReverseEndianBinaryIstreamBuffer;
using vesk::ReverseEndianBinaryOstreamBuffer;

namespace {

// First word of the file; load refuses a file that starts with any other value.
const uint32_t kVersion = 0xFE21;
// Smallest records, for checking counts against the bytes left.
const unsigned kPointBytes = 36;
// A measurement point without projections: 36 bytes of point, 128 of matrix (16 doubles), 4 for
// the projection count and 4 for the flag, 172 in all.
const unsigned kMeasurementPointBytes = 172;
const unsigned kPairBytes = 60;
// An empty polyline: the vertex count and the closed flag, 4 bytes each.
const unsigned kPolylineBytes = 8;
// A camera whose two strings are empty, so they add just their 4-byte lengths. A field added to
// the camera operators changes this number too.
const unsigned kCameraBytes = 192;

// A flag takes a full 32-bit word in the file, 1 or 0.
void write_bool(ReverseEndianBinaryOstreamBuffer& out, bool value) { out.write_big(uint32_t(value ? 1 : 0)); }

// Any nonzero word reads as true, not just the 1 that write_bool stores.
bool read_bool(ReverseEndianBinaryIstreamBuffer& in) {
  uint32_t word = 0;
  in.read_big(word);
  return word != 0;
}

// Reads a length word, then that many bytes with no terminator. False when the length is refused
// or fewer bytes arrive than it announced.
bool read_string(ReverseEndianBinaryIstreamBuffer& in, std::string& text) {
  uint32_t length = 0;
  if (!read_count(in, length, 1)) return false;
  text.resize(length);
  if (length == 0) return true;
  return in.pull_bytes(reinterpret_cast<unsigned char*>(&text[0]), length) == length;
}

}  // namespace

// Here < writes and > reads. Both return the stream and group from the left, so a chain such as
// out < a < b handles its operands in written order.
ReverseEndianBinaryOstreamBuffer& operator<(ReverseEndianBinaryOstreamBuffer& out, const LineMatchModel::Point& p) {
  out.write_big(p.match_word);
  out.write_big(p.frame);
  out.write_big(p.id);
  return out < p.position;
}

// Layout: point, matrix row by row, projection count, three words for each projection, flag. The
// matching > operator must read in the same order, as nothing in the file marks where a field
// starts.
ReverseEndianBinaryOstreamBuffer& operator<(ReverseEndianBinaryOstreamBuffer& out,
                                             const LineMatchModel::MeasurementPoint& m) {
  out < m.point;
  for (const auto& row : m.information_matrix)
    for (double v : row) out.write_big(v);
  out.write_big(uint32_t(m.projections.size()));
  for (const auto& p : m.projections) {
    out.write_big(p.word_a);
    out.write_big(p.word_b);
    out.write_big(p.word_c);
  }
  write_bool(out, m.state_flag);
  return out;
}

ReverseEndianBinaryOstreamBuffer& operator<(ReverseEndianBinaryOstreamBuffer& out, const LineMatchModel::Camera& c) {
  // Each string is stored as its byte length followed by its raw bytes, the form read_string
  // expects.
  for (const std::string* text : {&c.image_file, &c.image_name}) {
    out.write_big(uint32_t(text->size()));
    out.push_bytes(reinterpret_cast<const unsigned char*>(text->data()), unsigned(text->size()));
  }
  out < c.position < c.target < c.up;
  for (double v : {c.field_of_view, c.sensor_width, c.near_distance, c.far_distance}) out.write_big(v);
  out.write_big(c.extra_value);
  write_bool(out, c.image_updated);
  for (double v : {c.k1, c.a1, c.b1, c.k2, c.a2, c.b2, c.px, c.py}) out.write_big(v);
  out.write_big(c.image_width);
  out.write_big(c.image_height);
  return out;
}

ReverseEndianBinaryIstreamBuffer& operator>(ReverseEndianBinaryIstreamBuffer& in, LineMatchModel::Point& p) {
  in.read_big(p.match_word);
  in.read_big(p.frame);
  in.read_big(p.id);
  return in > p.position;
}

ReverseEndianBinaryIstreamBuffer& operator>(ReverseEndianBinaryIstreamBuffer& in, LineMatchModel::MeasurementPoint& m) {
  in > m.point;
  for (auto& row : m.information_matrix)
    for (double& v : row) in.read_big(v);
  uint32_t count = 0;
  // Each projection takes 12 bytes, three 4-byte words.
  read_count(in, count, 12);
  m.projections.resize(count);
  for (auto& p : m.projections) {
    in.read_big(p.word_a);
    in.read_big(p.word_b);
    in.read_big(p.word_c);
  }
  m.state_flag = read_bool(in);
  return in;
}

ReverseEndianBinaryIstreamBuffer& operator>(ReverseEndianBinaryIstreamBuffer& in, LineMatchModel::Camera& c) {
  // The name is read only if the file string was; after a failure the later fields are still read,
  // and load judges the result at its end.
  read_string(in, c.image_file) && read_string(in, c.image_name);
  in > c.position > c.target > c.up;
  for (double* v : {&c.field_of_view, &c.sensor_width, &c.near_distance, &c.far_distance}) in.read_big(*v);
  in.read_big(c.extra_value);
  c.image_updated = read_bool(in);
  // Same order as the list in the writing operator; swapping two entries in one of them would
  // exchange coefficients without any error.
  for (double* v : {&c.k1, &c.a1, &c.b1, &c.k2, &c.a2, &c.b2, &c.px, &c.py}) in.read_big(*v);
  in.read_big(c.image_width);
  in.read_big(c.image_height);
  return in;
}

bool LineMatchModel::save(const std::string& path) const {
  vesk::FileOutputStream file(path, std::ios_base::binary | std::ios_base::trunc);
  if (!file) return false;
  ReverseEndianBinaryOstreamBuffer out;
  // The buffer keeps a pointer to the file, so the file is declared first and outlives it.
  out.set_output_stream(&file, 1024);
  out.begin();
  out.write_big(kVersion);
  out < centre;
  out.write_big(extent);
  out.write_big(scale_factor);
  write_bool(out, aux_flag);
  out.write_big(measurement_sigma);
  out.write_big(aux_value);
  out.write_big(uint32_t(cameras.size()));
  for (const Camera& c : cameras) out < c;
  // Free points, pairs and polylines are stored, though the matcher that
  // fills models leaves them empty: their presence is worth a note.
  ASSERT_AT(points.size() == 0, kSourceName, 935, "size == 0");
  out.write_big(uint32_t(points.size()));
  for (const Point& p : points) out < p;
  out.write_big(uint32_t(measurement_points.size()));
  // load takes its record count from this second copy, so both words must stay.
  out.write_big(uint32_t(measurement_points.size()));
  for (const MeasurementPoint& m : measurement_points) out < m;
  ASSERT_AT(point_pairs.size() == 0, kSourceName, 949, "size == 0");
  out.write_big(uint32_t(point_pairs.size()));
  for (const auto& pair : point_pairs) out < pair.first < pair.second;
  ASSERT_AT(polylines.size() == 0, kSourceName, 954, "size == 0");
  out.write_big(uint32_t(polylines.size()));
  for (const Polyline& line : polylines) {
    ASSERT_AT(line.points.size() == 0, kSourceName, 959, "size == 0");
    out.write_big(uint32_t(line.points.size()));
    write_bool(out, line.closed);
    for (const Point& p : line.points) out < p;
  }
  // The buffer is ended before the file is closed, and the result of the close becomes the result
  // of save.
  out.end(true);
  return file.close();
}

bool LineMatchModel::load(const std::string& path) {
  *this = LineMatchModel();
  RecordFile file(path);
  if (!file.is_open()) return false;
  // RecordFile has already taken the version word, so reading below starts at the centre field.
  if (file.version() != kVersion) {
    vesk::VKerror(0) << "Invalid KORVU file version" << std::endl;
    return false;
  }
  // A file that cannot hold the empty model (the version word, the header
  // fields and six zero counts) is cut short: refused before it is read, as
  // reading it would find.
  const uint64_t smallest_file_bytes = 84;
  // The size compared here includes the 4-byte version word; the six counts make up 24 of the 84
  // bytes.
  if (file.size() < smallest_file_bytes) return false;
  ReverseEndianBinaryIstreamBuffer in;
  if (!file.attach_after_version(in)) return false;
  in > centre;
  in.read_big(extent);
  in.read_big(scale_factor);
  aux_flag = read_bool(in);
  in.read_big(measurement_sigma);
  in.read_big(aux_value);

  uint32_t count = 0;
  bool ok = read_count(in, count, kCameraBytes);
  cameras.resize(count);
  for (Camera& c : cameras) in > c;
  // From here ok carries the first failure forward: && skips the later count reads, and the lists
  // after it are sized to zero instead of reusing an old count.
  ok = ok && read_count(in, count, kPointBytes);
  points.resize(ok ? count : 0);
  for (Point& p : points) in > p;
  // The count is stored twice; the second copy says how many records follow.
  ok = ok && read_count(in, count, 0) && read_count(in, count, kMeasurementPointBytes);
  measurement_points.resize(ok ? count : 0);
  for (MeasurementPoint& m : measurement_points) in > m;
  ok = ok && read_count(in, count, kPairBytes);
  point_pairs.resize(ok ? count : 0);
  for (auto& pair : point_pairs) in > pair.first > pair.second;
  ok = ok && read_count(in, count, kPolylineBytes);
  polylines.resize(ok ? count : 0);
  for (Polyline& line : polylines) {
    // The unit is 0 because the closed flag still lies between this count and the vertices; the
    // count is checked against the remaining bytes once the flag has been read.
    ok = ok && read_count(in, count, 0);
    line.points.resize(0);
    uint32_t vertices = ok ? count : 0;
    line.closed = read_bool(in);
    // The product is taken in 64 bits, since 134217728 vertices times 36 would wrap in 32 bits to
    // a much smaller number. Three vertices need 108 bytes.
    if (uint64_t(vertices) * kPointBytes > in.buffered_count()) {
      vertices = 0;
      ok = false;
    }
    line.points.resize(vertices);
    for (Point& p : line.points) in > p;
  }
  in.end(true);
  // A failure at any point empties the whole model, so a caller never sees one that is partly
  // loaded.
  if (!ok || in.failed()) {
    *this = LineMatchModel();
    return false;
  }
  return true;
}
