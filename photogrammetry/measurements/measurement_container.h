// Measurements between pairs of measurement points, found by the ids of
// their two points, kept in a list whose free slots are reused, and stored
// in the measurement file (big-endian; versions 0xFE01 to 0xFE04 are read,
// 0xFE04 is written).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "measurements/line_match_model.h"

struct Measurement {
  uint32_t id = 0;
  // The measured value when >= 0; -2 to -5 are codes of records in use;
  // any other negative value or NaN marks a free slot.
  double value = -1.0;
  LineMatchModel::MeasurementPoint first_point;
  LineMatchModel::MeasurementPoint second_point;

  bool in_use() const;
};

class MeasurementContainer {
 public:
  // The first record (free slots included) between points a and b, in
  // either order, or null; with select it becomes the current one.
  Measurement* find(uint32_t a, uint32_t b, bool select);
  const Measurement* find(uint32_t a, uint32_t b) const;
  // The indices of every record that has a point with this id.
  void find(uint32_t point_id, std::set<unsigned>& indices) const;
  // The first free slot, given the id (its contents otherwise kept), or a
  // new default record with the id at the end.
  Measurement* new_measurement(uint32_t id, bool select);

  // Writes the records in use (version 0xFE04) beside `path` and renames
  // into place; false when the file cannot be written.
  bool save(const std::string& path) const;
  // Replaces the records with the file's. False when it cannot be read, its
  // version is unknown, or it ends early (the records read so far are kept).
  bool load(const std::string& path);

  std::vector<Measurement> measurements;
  uint32_t current_index = 0xFFFFFFFF;
  uint32_t last_id = 0;
};
