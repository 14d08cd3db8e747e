// Measurement records and the measurement file.
#include "measurements/measurement_container.h"

#include <cmath>
#include <cstring>
#include <ios>
#include <iostream>

#include "measurements/record_files.h"
#include "vesk/assert.h"
#include "vesk/file_streams.h"

using vesk::ReverseEndianBinaryIstreamBuffer;
using vesk::ReverseEndianBinaryOstreamBuffer;

namespace {

const uint32_t kFirstVersion = 0xFE01;
const uint32_t kLastVersion = 0xFE04;
// The version word and a count: the smallest file of any version that can
// say how many records it holds (0xFE03 and later put the last id between).
const uint64_t kSmallestFileBytes = 8;
// The smallest stored measurement: value, id and two points of no
// projections in the smallest form (36-byte point images).
const unsigned kMinimumRecordBytes = 8 + 4 + 2 * 172;

// Versions before 0xFE04 stored the points as raw memory images of the
// 64-bit library: little-endian, with 4 padding bytes after the point's id.
template <typename T>
bool read_raw(ReverseEndianBinaryIstreamBuffer& in, T& value) {
  return in.read_little(value);
}

void read_raw_point(ReverseEndianBinaryIstreamBuffer& in, LineMatchModel::MeasurementPoint& m) {
  read_raw(in, m.point.match_word);
  read_raw(in, m.point.frame);
  read_raw(in, m.point.id);
  uint32_t padding;
  read_raw(in, padding);
  read_raw(in, m.point.position.x);
  read_raw(in, m.point.position.y);
  read_raw(in, m.point.position.z);
  for (auto& row : m.information_matrix)
    for (double& v : row) read_raw(in, v);
  uint32_t count = 0;
  read_count(in, count, 12);
  m.projections.resize(count);
  for (auto& p : m.projections) {
    read_raw(in, p.word_a);
    read_raw(in, p.word_b);
    read_raw(in, p.word_c);
  }
  uint32_t flag = 0;
  in.read_big(flag);
  m.state_flag = flag != 0;
}

bool same_points(const Measurement& m, uint32_t a, uint32_t b) {
  const uint32_t first = m.first_point.point.id, second = m.second_point.point.id;
  return (first == a && second == b) || (first == b && second == a);
}

}  // namespace

bool Measurement::in_use() const {
  return value >= 0 || value == -2.0 || value == -3.0 || value == -4.0 || value == -5.0;
}

Measurement* MeasurementContainer::find(uint32_t a, uint32_t b, bool select) {
  for (std::size_t i = 0; i < measurements.size(); ++i) {
    if (!same_points(measurements[i], a, b)) continue;
    if (select) current_index = uint32_t(i);
    return &measurements[i];
  }
  return nullptr;
}

const Measurement* MeasurementContainer::find(uint32_t a, uint32_t b) const {
  for (const Measurement& m : measurements)
    if (same_points(m, a, b)) return &m;
  return nullptr;
}

void MeasurementContainer::find(uint32_t point_id, std::set<unsigned>& indices) const {
  indices.clear();
  for (std::size_t i = 0; i < measurements.size(); ++i) {
    const Measurement& m = measurements[i];
    if (m.first_point.point.id == point_id || m.second_point.point.id == point_id) indices.insert(unsigned(i));
  }
}

Measurement* MeasurementContainer::new_measurement(uint32_t id, bool select) {
  last_id = id;
  for (std::size_t i = 0; i < measurements.size(); ++i) {
    if (measurements[i].in_use()) continue;
    measurements[i].id = id;
    if (select) current_index = uint32_t(i);
    return &measurements[i];
  }
  if (select) current_index = uint32_t(measurements.size());
  measurements.emplace_back();
  measurements.back().id = id;
  return &measurements.back();
}

bool MeasurementContainer::save(const std::string& path) const {
  vesk::FileOutputStream file(path, std::ios_base::binary | std::ios_base::trunc);
  if (!file) return false;
  ReverseEndianBinaryOstreamBuffer out;
  out.set_output_stream(&file, 1024);
  out.begin();
  out.write_big(kLastVersion);
  out.write_big(last_id);
  uint32_t used = 0;
  for (const Measurement& m : measurements) used += m.in_use() ? 1 : 0;
  out.write_big(used);
  for (const Measurement& m : measurements) {
    if (!m.in_use()) continue;
    out.write_big(m.value);
    out.write_big(m.id);
    out < m.first_point < m.second_point;
  }
  out.end(true);
  return file.close();
}

bool MeasurementContainer::load(const std::string& path) {
  current_index = 0xFFFFFFFF;
  measurements.clear();
  RecordFile file(path);
  if (!file.is_open()) return false;
  const uint32_t version = file.version();
  if (version < kFirstVersion || version > kLastVersion) {
    vesk::VKerror(0) << "Invalid KORVU measurement file version" << std::endl;
    return false;
  }
  last_id = 0;
  // Without room for a count no record can be read: refused before the file
  // is read, with what reading it would leave.
  if (file.size() < kSmallestFileBytes) return false;
  ReverseEndianBinaryIstreamBuffer in;
  if (!file.attach_after_version(in)) return false;
  if (version >= 0xFE03) in.read_big(last_id);
  uint32_t count = 0;
  read_count(in, count, kMinimumRecordBytes);
  measurements.resize(count);
  for (Measurement& m : measurements) {
    if (in.failed()) break;  // the rest keep their defaults
    in.read_big(m.value);
    in.read_big(m.id);
    if (version == kLastVersion) {
      in > m.first_point > m.second_point;
    } else {
      read_raw_point(in, m.first_point);
      read_raw_point(in, m.second_point);
    }
  }
  in.end(true);
  if (version == kFirstVersion)
    for (Measurement& m : measurements)
      if (m.id != 0) --m.id;
  if (version <= 0xFE02 && !measurements.empty()) last_id = measurements.back().id;
  return !in.failed();
}
