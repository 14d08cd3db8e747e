// A closed polygon's crossing-number test with its edges sorted into
// horizontal slabs, so that a query reads only the few edges whose height
// range holds it. The answer is exactly that of PolygonBase::inside: each edge
// is tested the same way, and an edge outside a point's slab cannot pass the
// test (it needs min y < y <= max y), while the parity does not depend on the
// order in which edges are tested.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "triangulation/polygon.h"

namespace Triangulator2D {

class PolygonIndex {
 public:
  template <typename C>
  explicit PolygonIndex(const PolygonBase<C>& polygon) {
    if (polygon.empty()) return;
    auto p = std::prev(polygon.end());
    for (auto q = polygon.begin(); q != polygon.end(); p = q, ++q) {
      if (!std::isfinite(p->x) || !std::isfinite(p->y) || !std::isfinite(q->x) || !std::isfinite(q->y)) {
        // Not a number or infinite: every edge is tested, as inside does.
        slabs_ = 0;
      }
      edges_.push_back({p->x, p->y, q->x, q->y});
    }
    if (slabs_ == 0) return;
    double low = edges_.front().py, high = low;
    for (const EdgeRecord& e : edges_) {
      low = std::min(low, e.py);
      high = std::max(high, e.py);
      max_x_ = std::max(max_x_, std::max(e.px, e.qx));
    }
    max_y_ = high;
    y0_ = low;
    // Long edges cover many slabs; fewer slabs keep the table linear in size.
    const std::size_t limit = 8 * edges_.size() + 64;
    std::int32_t slabs = static_cast<std::int32_t>(std::min<std::size_t>(edges_.size(), 4096));
    for (;; slabs = std::max(1, slabs / 2)) {
      slabs_ = slabs;
      height_ = (high - low) / slabs;
      if (!(height_ > 0)) slabs_ = 1;
      std::size_t total = 0;
      for (const EdgeRecord& e : edges_) total += slab(std::max(e.py, e.qy)) - slab(std::min(e.py, e.qy)) + 1;
      if (total <= limit || slabs_ == 1) {
        start_.assign(static_cast<std::size_t>(slabs_) + 1, 0);
        for (const EdgeRecord& e : edges_) {
          for (std::int32_t k = slab(std::min(e.py, e.qy)); k <= slab(std::max(e.py, e.qy)); ++k) ++start_[k + 1];
        }
        for (std::size_t k = 1; k < start_.size(); ++k) start_[k] += start_[k - 1];
        members_.resize(start_.back());
        std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
        for (std::uint32_t i = 0; i < edges_.size(); ++i) {
          const EdgeRecord& e = edges_[i];
          for (std::int32_t k = slab(std::min(e.py, e.qy)); k <= slab(std::max(e.py, e.qy)); ++k) {
            members_[fill[static_cast<std::size_t>(k)]++] = i;
          }
        }
        return;
      }
    }
  }

  bool inside(double x, double y) const {
    bool odd = false;
    if (slabs_ == 0) {
      for (const EdgeRecord& e : edges_) odd ^= crosses(e, x, y);
      return odd;
    }
    // No edge passes below its lowest corner, above its highest, or left of
    // its rightmost x.
    if (edges_.empty() || !(y > y0_ && y <= max_y_ && x <= max_x_)) return false;
    const std::int32_t k = slab(y);
    for (std::uint32_t m = start_[static_cast<std::size_t>(k)]; m < start_[static_cast<std::size_t>(k) + 1]; ++m) {
      odd ^= crosses(edges_[members_[m]], x, y);
    }
    return odd;
  }

 private:
  struct EdgeRecord {
    double px, py, qx, qy;
  };

  // The test of PolygonBase::inside for the edge p -> q.
  static bool crosses(const EdgeRecord& e, double x, double y) {
    if (y > std::min(e.py, e.qy) && y <= std::max(e.py, e.qy) && x <= std::max(e.px, e.qx) && e.py != e.qy) {
      return e.px == e.qx || x <= (y - e.py) * (e.qx - e.px) / (e.qy - e.py) + e.px;
    }
    return false;
  }

  // Monotone in y, so an edge's range of slabs holds the slab of every height
  // within its range.
  std::int32_t slab(double y) const {
    if (slabs_ <= 1) return 0;
    const double k = std::floor((y - y0_) / height_);
    if (!(k > 0)) return 0;
    if (k >= slabs_ - 1) return slabs_ - 1;
    return static_cast<std::int32_t>(k);
  }

  std::vector<EdgeRecord> edges_;
  std::vector<std::uint32_t> start_;
  std::vector<std::uint32_t> members_;
  double y0_ = 0;
  double max_y_ = 0;
  double max_x_ = -1.7976931348623157e308;
  double height_ = 0;
  std::int32_t slabs_ = 1;
};

}  // namespace Triangulator2D
