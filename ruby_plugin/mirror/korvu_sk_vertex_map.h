// A keyed store of up to 151 points for the plug-in: each new point gets an
// insertion number (lid) and may carry a vertex id (vid). Points are keys
// when their coordinates, in millionths and truncated, are equal. A cursor
// walks the entries in key order.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "vesk/geometry.h"

class KorvuSkVertexMap {
 public:
  using Vector3 = vesk::Coordinate3D<double>;
  static constexpr uint32_t kCapacity = 151;

  struct Entry {
    Vector3 coord;
    bool flags[4] = {false, false, false, false};
    int32_t lid = -1;
    Vector3 second_point;  // (0, 0, 0) unless the third flag was set
    int32_t vid = -1;
  };

  // A point in whole millionths, truncated toward zero.
  struct Key {
    int64_t x = 0, y = 0, z = 0;
    bool operator<(const Key& o) const { return x != o.x ? x < o.x : y != o.y ? y < o.y : z < o.z; }
  };
  // False for a point whose millionths do not fit a 64-bit integer (NaN,
  // infinite or huge): it has no key.
  static bool make_key(const Vector3& point, Key& key);

  size_t size() const { return keys_.size(); }
  // Cursor to the first key; true when there is one.
  bool first();
  // False at the end; otherwise steps and answers whether it is not at the end.
  bool next();
  // The entry at the cursor, or null at the end.
  const Entry* current() const;
  // The entry of a point's key, or null (also for a point without a key).
  const Entry* find(const Vector3& point) const;
  // Inserts entry.coord with its fields unless its key is known. Answers the
  // key's lid, or -1 once the table is full (151 held) or for a point
  // without a key; a full table drops further new points.
  int32_t insert(const Entry& entry);
  // Gives every entry whose vid is below 1 a new id after the largest one,
  // in key order. False, changing no vid, when the new ids would pass the
  // largest a vid holds (INT32_MAX); the cursor goes to the end either way.
  bool assign_vids();
  void clear_vids();
  // Sets the vid of a known key; false only for a point without a key.
  bool set_vid(const Vector3& point, int32_t vid);
  // Forgets every key; the lid counter keeps counting.
  void clear();

 private:
  std::map<Key, uint32_t> keys_;
  std::array<Entry, kCapacity> entries_{};
  uint32_t count_ = 0;
  std::map<Key, uint32_t>::const_iterator cursor_ = keys_.end();
  uint32_t lid_counter_ = 0;
};
