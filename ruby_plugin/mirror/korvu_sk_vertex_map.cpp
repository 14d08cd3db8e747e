/*
 * Stores points in a fixed array and finds them again through an ordered map from truncated
 * coordinates to array positions. Lookups and insertions first turn the point into a key, and a
 * point that has none is refused. Walking goes through the map, so entries come in key order, not
 * insertion order. Inserting, numbering and clearing send the cursor to the end, so a walk must
 * restart with first().
 */
#include "mirror/korvu_sk_vertex_map.h"

#include <algorithm>
#include <cmath>

namespace {

// Millionths of a coordinate, or false when they would not fit (the
// conversion of such a value is undefined).
bool millionths(double value, int64_t& out) {
  const double scaled = value * 1000000.0;
  // The negated less-than also refuses NaN, for which the comparison is false.
  if (!(std::fabs(scaled) < 9.2e18)) return false;
  out = static_cast<int64_t>(scaled);
  return true;
}

}  // namespace

bool KorvuSkVertexMap::make_key(const Vector3& point, Key& key) {
  return millionths(point.x, key.x) && millionths(point.y, key.y) && millionths(point.z, key.z);
}

bool KorvuSkVertexMap::first() {
  cursor_ = keys_.begin();
  return cursor_ != keys_.end();
}

bool KorvuSkVertexMap::next() {
  if (cursor_ == keys_.end()) return false;
  ++cursor_;
  return cursor_ != keys_.end();
}

const KorvuSkVertexMap::Entry* KorvuSkVertexMap::current() const {
  return cursor_ == keys_.end() ? nullptr : &entries_[cursor_->second];
}

const KorvuSkVertexMap::Entry* KorvuSkVertexMap::find(const Vector3& point) const {
  Key key;
  if (!make_key(point, key)) return nullptr;
  const auto found = keys_.find(key);
  return found == keys_.end() ? nullptr : &entries_[found->second];
}

int32_t KorvuSkVertexMap::insert(const Entry& entry) {
  Key key;
  if (!make_key(entry.coord, key)) return -1;
  cursor_ = keys_.end();
  const auto found = keys_.find(key);
  int32_t lid = 0;
  if (found != keys_.end()) {
    lid = entries_[found->second].lid;
  } else {
    // The counter advances even when the table is full and the point is dropped.
    lid = int32_t(++lid_counter_);
    if (count_ < kCapacity) {
      entries_[count_] = entry;
      entries_[count_].lid = lid;
      if (!entry.flags[2]) entries_[count_].second_point = Vector3();
      keys_.emplace(key, count_);
      ++count_;
    }
  }
  cursor_ = keys_.end();
  // The point that fills the last place is stored, yet already answered with -1.
  return count_ < kCapacity ? lid : -1;
}

bool KorvuSkVertexMap::assign_vids() {
  cursor_ = keys_.end();
  int32_t largest = 0;
  uint32_t wanting = 0;
  // With vids 5, -1 and 0, largest is 5 and wanting is 2, so the second pass gives out 6 and 7.
  for (const auto& key : keys_) {
    const int32_t vid = entries_[key.second].vid;
    largest = std::max(largest, vid);
    wanting += vid < 1;
  }
  // Counting on would wrap into negative vids, which the next call would
  // take for none: refuse before any vid is given.
  if (wanting > uint32_t(INT32_MAX - largest)) return false;
  int32_t next_vid = largest;
  for (const auto& key : keys_) {
    Entry& entry = entries_[key.second];
    if (entry.vid < 1) entry.vid = ++next_vid;
  }
  return true;
}

void KorvuSkVertexMap::clear_vids() {
  for (const auto& key : keys_) entries_[key.second].vid = -1;
  cursor_ = keys_.end();
}

bool KorvuSkVertexMap::set_vid(const Vector3& point, int32_t vid) {
  Key key;
  if (!make_key(point, key)) return false;
  const auto found = keys_.find(key);
  if (found != keys_.end()) entries_[found->second].vid = vid;
  return true;
}

void KorvuSkVertexMap::clear() {
  // Old entries stay in the array but no key reaches them, and insert overwrites them from
  // position 0.
  keys_.clear();
  count_ = 0;
  cursor_ = keys_.end();
}
