// A closed polygon's crossing-number test with its edges sorted into
// horizontal slabs, so that a query reads only the few edges whose height
// range holds it. The answer is exactly that of PolygonBase::inside: each edge
// is tested the same way, and an edge outside a point's slab cannot pass the
// test (it needs min y < y <= max y), while the parity does not depend on the
// order in which edges are tested.
#pragma once

#include <algorithm>
#include <array>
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
    edges_.reserve(polygon.size());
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
      min_x_ = std::min(min_x_, std::min(e.px, e.qx));
    }
    max_y_ = high;
    y0_ = low;
    // Long edges cover many slabs; fewer slabs keep the table linear in size.
    const std::size_t limit = 8 * edges_.size() + 64;
    std::int32_t slabs = static_cast<std::int32_t>(std::min<std::size_t>(edges_.size() / 4 + 1, 4096));
    for (;; slabs = std::max(1, slabs / 2)) {
      slabs_ = slabs;
      height_ = (high - low) / slabs;
      if (!(height_ > 0)) slabs_ = 1;
      std::size_t total = 0;
      for (const EdgeRecord& e : edges_) total += slab(std::max(e.py, e.qy)) - slab(std::min(e.py, e.qy)) + 1;
      if (total <= limit || slabs_ == 1) {
        file_edges();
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
    const std::size_t k = static_cast<std::size_t>(slab(y));
    for (std::uint32_t m = start_[k]; m < start_[k + 1]; ++m) {
      const EdgeRecord& e = edges_[members_[m]];
      if (!(x <= right_of(e))) break;
      odd ^= crosses(e, x, y);
    }
    // Edges across the whole slab: those that begin clearly right of x pass
    // and only their number matters; of the rest, those that reach x are
    // tested, and the search stops where none to its left can (an edge
    // wholly left of x fails).
    const double* first = span_left_.data() + span_start_[k];
    const double* last = span_left_.data() + span_start_[k + 1];
    const double* right = std::upper_bound(first, last, x);
    odd ^= ((last - right) & 1) != 0;
    for (std::size_t m = static_cast<std::size_t>(right - span_left_.data()); m != span_start_[k];) {
      --m;
      if (span_reach_[m] < x) break;
      odd ^= crosses(edges_[span_members_[m]], x, y);
    }
    return odd;
  }

  // A box outside which inside() is false: (low y, high y] in y and
  // [low x, high x] in x. Left of every corner each edge at the point's
  // height counts once, and those edges are even in number; the margin covers
  // the rounding of the crossing's x. False when the polygon has a corner
  // that is not finite (then no box is known).
  bool box(double& low_x, double& low_y, double& high_x, double& high_y) const {
    if (slabs_ == 0 || edges_.empty()) return false;
    low_x = min_x_ - 1e-9 * (1.0 + std::fabs(min_x_));
    low_y = y0_;
    high_x = max_x_;
    high_y = max_y_;
    return true;
  }

 private:
  struct EdgeRecord {
    double px, py, qx, qy;
  };

  static double right_of(const EdgeRecord& e) { return std::max(e.px, e.qx); }

  // Files every edge into its slabs. An edge that crosses slab k from below
  // to above (its lowest and highest slabs lie on either side of k) passes
  // crosses() for every height in k exactly when x <= its crossing, and with
  // coordinates far from overflow and underflow that crossing lies within a
  // few roundings of the edge's x range; from well left of that range it
  // passes for sure. Such edges go into the slab's span list by that margin
  // ("left"), the others into its member list.
  void file_edges() {
    const std::size_t slabs = static_cast<std::size_t>(slabs_);
    // A small polygon's slabs hold few edges each: the span lists would cost
    // more to build than they save.
    const bool split = edges_.size() >= 256;
    auto spans = [this, split](const EdgeRecord& e, std::int32_t k) {
      const double bound = 1e150;
      return split && slab(std::min(e.py, e.qy)) < k && k < slab(std::max(e.py, e.qy)) && std::fabs(e.px) < bound &&
             std::fabs(e.qx) < bound && std::fabs(e.py) < bound && std::fabs(e.qy) < bound &&
             std::fabs(e.qy - e.py) > 1e-150;
    };
    auto left_of = [](const EdgeRecord& e) {
      return std::min(e.px, e.qx) - 1e-9 * (1.0 + std::fabs(e.px) + std::fabs(e.qx));
    };
    start_.assign(slabs + 1, 0);
    span_start_.assign(slabs + 1, 0);
    for (const EdgeRecord& e : edges_) {
      const std::int32_t last = slab(std::max(e.py, e.qy));
      for (std::int32_t k = slab(std::min(e.py, e.qy)); k <= last; ++k) {
        ++(spans(e, k) ? span_start_ : start_)[static_cast<std::size_t>(k) + 1];
      }
    }
    for (std::size_t k = 1; k <= slabs; ++k) {
      start_[k] += start_[k - 1];
      span_start_[k] += span_start_[k - 1];
    }
    members_.resize(start_.back());
    span_members_.resize(span_start_.back());
    std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
    std::vector<std::uint32_t> span_fill(span_start_.begin(), span_start_.end() - 1);
    for (std::uint32_t i = 0; i < edges_.size(); ++i) {
      const EdgeRecord& e = edges_[i];
      const std::int32_t last = slab(std::max(e.py, e.qy));
      for (std::int32_t k = slab(std::min(e.py, e.qy)); k <= last; ++k) {
        const std::size_t slot = static_cast<std::size_t>(k);
        if (spans(e, k)) {
          span_members_[span_fill[slot]++] = i;
        } else {
          members_[fill[slot]++] = i;
        }
      }
    }
    // Rightmost first within a slab: a query stops at the first edge
    // that lies wholly left of it, since no later one can pass.
    for (std::size_t k = 0; k < slabs; ++k) {
      if (start_[k + 1] - start_[k] < 2) continue;
      std::sort(members_.begin() + start_[k], members_.begin() + start_[k + 1],
                [this](std::uint32_t a, std::uint32_t b) { return right_of(edges_[a]) > right_of(edges_[b]); });
    }
    // Span lists by their left margin, each entry with the rightmost x that
    // it or any entry before it in its slab reaches.
    span_left_.resize(span_members_.size());
    span_reach_.resize(span_members_.size());
    std::vector<std::pair<double, std::uint32_t>> order;
    for (std::size_t k = 0; k < slabs; ++k) {
      if (span_start_[k] == span_start_[k + 1]) continue;
      order.clear();
      for (std::uint32_t m = span_start_[k]; m < span_start_[k + 1]; ++m) {
        order.emplace_back(left_of(edges_[span_members_[m]]), span_members_[m]);
      }
      std::sort(order.begin(), order.end());
      for (std::size_t j = 0; j < order.size(); ++j) {
        const std::size_t at = span_start_[k] + j;
        span_left_[at] = order[j].first;
        span_members_[at] = order[j].second;
        const double reach = right_of(edges_[order[j].second]);
        span_reach_[at] = j == 0 ? reach : std::max(span_reach_[at - 1], reach);
      }
    }
  }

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
    // The floor of k, clamped, compared without calling floor: for k >= 1
    // truncation is the floor, and floor(k) reaches an integer n exactly
    // when k does.
    if (slabs_ <= 1) return 0;
    const double k = (y - y0_) / height_;
    if (!(k >= 1)) return 0;
    if (k >= slabs_ - 1) return slabs_ - 1;
    return static_cast<std::int32_t>(k);
  }

  std::vector<EdgeRecord> edges_;
  std::vector<std::uint32_t> start_;
  std::vector<std::uint32_t> members_;
  // The edges that cross each slab whole (see file_edges), by their left
  // margin, which span_left_ holds beside them.
  std::vector<std::uint32_t> span_start_;
  std::vector<std::uint32_t> span_members_;
  std::vector<double> span_left_;
  std::vector<double> span_reach_;  // running maximum of the right ends
  double y0_ = 0;
  double max_y_ = 0;
  double max_x_ = -1.7976931348623157e308;
  double min_x_ = 1.7976931348623157e308;
  double height_ = 0;
  std::int32_t slabs_ = 1;
};

}  // namespace Triangulator2D

namespace Triangulator2D {

// Inside the outer polygon and outside every hole, by PolygonIndex; the
// holes are filed in a grid by their boxes, so that a point meets only the
// holes near it.
class DomainIndex {
 public:
  template <typename P>
  DomainIndex(const P& outer, const std::vector<P>& holes) : outer_(outer) {
    holes_.reserve(holes.size());
    for (const P& hole : holes) holes_.emplace_back(hole);
    std::vector<std::array<double, 4>> boxes(holes_.size());
    double low_x = 0, low_y = 0, high_x = 0, high_y = 0;
    bool any = false;
    for (std::size_t h = 0; h < holes_.size(); ++h) {
      auto& b = boxes[h];
      if (!holes_[h].box(b[0], b[1], b[2], b[3])) {
        everywhere_.push_back(static_cast<std::uint32_t>(h));
        b = {{1, 1, 0, 0}};  // empty
        continue;
      }
      if (b[0] > b[2] || b[1] > b[3]) continue;
      low_x = any ? std::min(low_x, b[0]) : b[0];
      low_y = any ? std::min(low_y, b[1]) : b[1];
      high_x = any ? std::max(high_x, b[2]) : b[2];
      high_y = any ? std::max(high_y, b[3]) : b[3];
      any = true;
    }
    if (!any) return;
    size_ = static_cast<std::int32_t>(std::ceil(std::sqrt(static_cast<double>(holes_.size()))));
    x0_ = low_x;
    y0_ = low_y;
    x1_ = high_x;
    y1_ = high_y;
    width_ = (high_x - low_x) / size_;
    height_ = (high_y - low_y) / size_;
    cells_.assign(static_cast<std::size_t>(size_) * size_, {});
    for (std::size_t h = 0; h < holes_.size(); ++h) {
      const auto& b = boxes[h];
      if (b[0] > b[2] || b[1] > b[3]) continue;
      for (std::int32_t r = cell(b[1], y0_, height_); r <= cell(b[3], y0_, height_); ++r) {
        for (std::int32_t c = cell(b[0], x0_, width_); c <= cell(b[2], x0_, width_); ++c) {
          cells_[static_cast<std::size_t>(r) * size_ + c].push_back(static_cast<std::uint32_t>(h));
        }
      }
    }
  }

  bool inside(double x, double y) const {
    if (!outer_.inside(x, y)) return false;
    for (std::uint32_t h : everywhere_) {
      if (holes_[h].inside(x, y)) return false;
    }
    if (size_ == 0 || !(x >= x0_ && x <= x1_ && y >= y0_ && y <= y1_)) return true;
    const std::size_t k = static_cast<std::size_t>(cell(y, y0_, height_)) * size_ + cell(x, x0_, width_);
    for (std::uint32_t h : cells_[k]) {
      if (holes_[h].inside(x, y)) return false;
    }
    return true;
  }

 private:
  // Monotone in v, so a box's range of cells holds the cell of each of its points.
  std::int32_t cell(double v, double origin, double step) const {
    // Floor and clamp as in PolygonIndex::slab.
    if (!(step > 0)) return 0;
    const double k = (v - origin) / step;
    if (!(k >= 1)) return 0;
    if (k >= size_ - 1) return size_ - 1;
    return static_cast<std::int32_t>(k);
  }

  PolygonIndex outer_;
  std::vector<PolygonIndex> holes_;
  std::vector<std::uint32_t> everywhere_;
  std::vector<std::vector<std::uint32_t>> cells_;
  std::int32_t size_ = 0;
  double x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0, width_ = 0, height_ = 0;
};

}  // namespace Triangulator2D
