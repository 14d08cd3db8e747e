// A keyed store of edge records for the plug-in, keyed by an unordered pair
// of vertex ids, with a cursor that walks the keys in order.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

class KorvuSkEdgeMap {
 public:
  // Two vertex ids, smaller first (signed order).
  using EdgeIndex = std::pair<int32_t, int32_t>;
  struct EdgeInfo {
    bool flags[3] = {false, false, false};
    int32_t numbers[2] = {0, 0};  // 0 means none
  };

  static EdgeIndex make_index(int32_t a, int32_t b) { return a < b ? EdgeIndex(a, b) : EdgeIndex(b, a); }

  size_t size() const { return edges_.size(); }
  bool first() {
    cursor_ = edges_.begin();
    return cursor_ != edges_.end();
  }
  bool next() {
    if (cursor_ == edges_.end()) return false;
    ++cursor_;
    return cursor_ != edges_.end();
  }
  // The entry at the cursor, or null at the end.
  const std::pair<const EdgeIndex, EdgeInfo>* current() const {
    return cursor_ == edges_.end() ? nullptr : &*cursor_;
  }
  const EdgeInfo* find(int32_t a, int32_t b) const {
    const auto found = edges_.find(make_index(a, b));
    return found == edges_.end() ? nullptr : &found->second;
  }
  // Stores (or overwrites) the pair's record; the cursor goes to the end.
  void insert(int32_t a, int32_t b, const EdgeInfo& info) {
    edges_[make_index(a, b)] = info;
    cursor_ = edges_.end();
  }
  void clear() {
    edges_.clear();
    cursor_ = edges_.end();
  }

 private:
  std::map<EdgeIndex, EdgeInfo> edges_;
  std::map<EdgeIndex, EdgeInfo>::const_iterator cursor_ = edges_.end();
};
