// Segment geometry and the grid registry of constraint and polygon segments.
#include "triangulation/constraint_line_segments.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace QuadEdgeMesh {

// The equation is worked out once here, so each later intersection test reads a, b and c instead
// of deriving them again. When p equals q all three come out as zero.
LineSegment::LineSegment(const vesk::Coordinate2D<double>& p, const vesk::Coordinate2D<double>& q,
                         std::int32_t id_)
    : p0(p), p1(q), id(id_) {
  const vesk::Coordinate3D<double> line = get_normalized_line_equation(p, q);
  a = line.x;
  b = line.y;
  c = line.z;
}

// The raw normal is (dy, -dx), and dividing by its length turns a*x + b*y + c into a signed
// distance, positive on the right of p -> q. For p = (0, 1) and q = (2, 1) the raw values 0, -2, 2
// and the length 2 give (0, -1, 1), so the point (0, 0) below the line yields +1.
vesk::Coordinate3D<double> get_normalized_line_equation(const vesk::Coordinate2D<double>& p,
                                                        const vesk::Coordinate2D<double>& q) {
  const double a = q.y - p.y;
  const double b = p.x - q.x;
  const double c = p.y * q.x - q.y * p.x;
  const double n = std::sqrt(a * a + b * b);
  // Coincident points leave n at zero. They skip the division and return the unscaled values, so
  // no infinity or NaN enters the equation.
  if (n > 0) return {a / n, b / n, c / n};
  return {a, b, c};
}

namespace {

// Position of (x, y) along s as a fraction of its length.
double fraction_along(const LineSegment& s, double x, double y) {
  const double dx = s.p1.x - s.p0.x;
  const double dy = s.p1.y - s.p0.y;
  const double length = std::sqrt(dx * dx + dy * dy);
  return ((dx / length) * (x - s.p0.x) + (dy / length) * (y - s.p0.y)) / length;
}

}  // namespace

bool intersect(const LineSegment& s1, const LineSegment& s2) {
  // Neighbours in a chain meet at their common end, so this test comes first to keep such a joint
  // from counting as a crossing.
  if (s1.p0 == s2.p0 || s1.p0 == s2.p1 || s1.p1 == s2.p0 || s1.p1 == s2.p1) return false;
  // With unit normals this is the sine of the angle between the lines. It is zero for parallel
  // lines and for a zero-length segment, whose a and b are both zero, and the divisions below
  // depend on that exit.
  const double det = s1.a * s2.b - s2.a * s1.b;
  if (det == 0) return false;
  // Cramer's rule on the two line equations. For (0, 0) -> (2, 0) with (0, -1, 0) and (1, -1) ->
  // (1, 1) with (1, 0, -1), det is 1 and the point is (1, 0), half way along both.
  const double x = (s1.b * s2.c - s2.b * s1.c) / det;
  const double y = (s2.a * s1.c - s1.a * s2.c) / det;
  const double t1 = fraction_along(s1, x, y);
  if (t1 < 0 || t1 > 1) return false;
  const double t2 = fraction_along(s2, x, y);
  return t2 >= 0 && t2 <= 1;
}

ConstraintLineSegments::ConstraintLineSegments(std::size_t expected_segments) {
  resolution = 1000.0;
  // 1.1 * 1000 gives 1100 scaled units, so a cell is 1100 / 20 = 55 units wide, or 0.055 in mesh
  // coordinates.
  const std::uint16_t size = static_cast<std::uint16_t>(1.1 * resolution);
  cell_width = size / 20.0;
  cell_height = size / 20.0;
  columns = 20;
  rows = 20;
  segments.reserve(expected_segments);
  keys_.reserve(expected_segments);
  earlier_.reserve(expected_segments);
  // Slot counts stay powers of two because the probes wrap with a mask of size - 1. For 100
  // expected segments the loop stops at 256, the first power of two that is not below 200.
  std::size_t slots = 16;
  while (slots < 2 * expected_segments) slots *= 2;
  latest_.assign(slots, -1);
  // Room for both end points of every expected segment at most half full,
  // so that a run of the expected size never grows the table.
  std::size_t end_slots = 32;
  while (end_slots < 4 * expected_segments) end_slots *= 2;
  // Each slot holds an x key and a y key side by side, at 2 * j and 2 * j + 1, hence twice as many
  // keys as flags.
  end_keys_.assign(2 * end_slots, 0);
  end_used_.assign(end_slots, 0);
}

// 0.1234567 scales to 123456.7 and becomes 123456. Truncation pulls both signs towards zero, so
// every value strictly between -0.000001 and 0.000001 shares key 0.
std::int64_t ConstraintLineSegments::key(double v) {
  const double scaled = v * 1000000.0;
  // The negated comparison is also true for NaN. The limit lies just under 2^63, so the conversion
  // below stays defined and cannot itself produce INT64_MIN.
  if (!(std::fabs(scaled) < 9.2e18)) return INT64_MIN;
  return static_cast<std::int64_t>(scaled);
}

std::size_t ConstraintLineSegments::KeysHash::operator()(const Keys& k) const {
  // Neighbouring coordinates differ in few low bits: the multiplications
  // carry them upwards and the final fold brings the high bits back down,
  // where the table's mask reads them.
  std::uint64_t h = static_cast<std::uint64_t>(k.v[0]) * 0x9e3779b97f4a7c15ull;
  h = (h ^ static_cast<std::uint64_t>(k.v[1])) * 0xbf58476d1ce4e5b9ull;
  h = (h ^ static_cast<std::uint64_t>(k.v[2])) * 0x94d049bb133111ebull;
  h = (h ^ static_cast<std::uint64_t>(k.v[3])) * 0x9e3779b97f4a7c15ull;
  return static_cast<std::size_t>(h ^ (h >> 29) ^ (h >> 47));
}

// The order of the ends is part of the key: p0 -> p1 and p1 -> p0 are separate entries, and a
// caller that wants either direction has to look up both.
ConstraintLineSegments::Keys ConstraintLineSegments::keys_of(const vesk::Coordinate2D<double>& p0,
                                                             const vesk::Coordinate2D<double>& p1) {
  return Keys{{key(p0.x), key(p0.y), key(p1.x), key(p1.y)}};
}

// For (0.5, 0.06) the scaled quotients are 9.09 and 1.09, which gives column 9 and row 1. row and
// column are written only when the answer is true.
bool ConstraintLineSegments::cell_of(const vesk::Coordinate2D<double>& p, std::int32_t& row,
                                     std::int32_t& column) const {
  const double cx = resolution * p.x / cell_width;
  const double cy = resolution * p.y / cell_height;
  // Truncation toward zero puts (-1, 0) into cell 0; testing the range first
  // keeps NaN and huge values away from the conversion.
  if (!(cx > -1.0 && cx < columns) || !(cy > -1.0 && cy < rows)) return false;
  column = static_cast<std::int32_t>(cx);
  row = static_cast<std::int32_t>(cy);
  return true;
}

bool ConstraintLineSegments::block_centre(const vesk::Coordinate2D<double>& p, std::int32_t& row,
                                          std::int32_t& column) const {
  const double cx = resolution * p.x / cell_width;
  const double cy = resolution * p.y / cell_height;
  // These limits let through truncated columns from -3 to 22, the ones within 3 of a real column 0
  // to 19, and rows likewise. An x of 1.2 gives 21.8, so column 21 is off the grid yet its block
  // still reaches columns 18 and 19.
  if (!(cx > -4.0 && cx < columns + 3) || !(cy > -4.0 && cy < rows + 3)) return false;
  column = static_cast<std::int32_t>(cx);
  row = static_cast<std::int32_t>(cy);
  return true;
}

bool ConstraintLineSegments::in_block(const vesk::Coordinate2D<double>& p, std::int32_t row,
                                      std::int32_t column) const {
  std::int32_t r = 0;
  std::int32_t c = 0;
  return block_centre(p, r, c) && std::abs(r - row) <= 3 && std::abs(c - column) <= 3;
}

// Linear probing: different keys can share a starting slot, so the stored keys are compared in
// full. The loop has no other exit than a match or an empty slot, and relies on file_keys leaving
// at least half of the table empty.
std::int32_t ConstraintLineSegments::latest_with(const Keys& keys) const {
  const std::size_t mask = latest_.size() - 1;
  for (std::size_t i = KeysHash()(keys) & mask;; i = (i + 1) & mask) {
    const std::int32_t index = latest_[i];
    if (index < 0 || keys_[static_cast<std::size_t>(index)] == keys) return index;
  }
}

// keys_ and earlier_ must already have their entry for index. The slot keeps only the newest
// segment of a key and earlier_ links back from it: if 4 and then 9 have equal keys, the slot
// holds 9, earlier_[9] is 4 and earlier_[4] is -1.
void ConstraintLineSegments::file_keys(std::int32_t index) {
  const Keys& keys = keys_[static_cast<std::size_t>(index)];
  std::size_t mask = latest_.size() - 1;
  std::size_t i = KeysHash()(keys) & mask;
  for (; latest_[i] >= 0; i = (i + 1) & mask) {
    const std::int32_t previous = latest_[i];
    if (keys_[static_cast<std::size_t>(previous)] == keys) {
      earlier_[static_cast<std::size_t>(index)] = previous;
      latest_[i] = index;
      return;
    }
  }
  earlier_[static_cast<std::size_t>(index)] = -1;
  latest_[i] = index;
  // At most half full, so every probe meets an empty slot soon.
  if (2 * ++distinct_ <= latest_.size()) return;
  // Only the slots depend on the table size. The links in earlier_ go by segment index, so moving
  // each chain's head carries the whole chain along, and since heads have distinct keys the first
  // empty slot will do.
  std::vector<std::int32_t> old(2 * latest_.size(), -1);
  old.swap(latest_);
  mask = latest_.size() - 1;
  for (std::int32_t head : old) {
    if (head < 0) continue;
    std::size_t j = KeysHash()(keys_[static_cast<std::size_t>(head)]) & mask;
    while (latest_[j] >= 0) j = (j + 1) & mask;
    latest_[j] = head;
  }
}

std::int32_t ConstraintLineSegments::find_in_cell(std::int32_t row, std::int32_t column, const Keys& keys) const {
  // The latest registered segment that belongs to the cell comes first.
  for (std::int32_t i = latest_with(keys); i >= 0; i = earlier_[static_cast<std::size_t>(i)]) {
    const LineSegment& s = segments[static_cast<std::size_t>(i)];
    // Equal keys place the end points only to the key resolution, while cell membership follows
    // from the stored coordinates, so each candidate is tested. Either end near the cell is
    // enough.
    if (in_block(s.p0, row, column) || in_block(s.p1, row, column)) return i;
  }
  return -1;
}

void ConstraintLineSegments::insert(const LineSegment& s) {
  const Keys keys = keys_of(s.p0, s.p1);
  std::int32_t row = 0;
  std::int32_t column = 0;
  // A segment that starts off the grid skips the duplicate test, so inserting it again stores it
  // again.
  if (cell_of(s.p0, row, column)) {
    const std::int32_t existing = find_in_cell(row, column, keys);
    if (existing >= 0) {
      LineSegment& registered = segments[static_cast<std::size_t>(existing)];
      // A polygon edge registered with -1 takes id 7 from a later curve segment; a further one
      // with id 8 then leaves the 7 in place.
      if (registered.id < 0) registered.id = s.id;
      return;
    }
  }
  // keys_, earlier_ and segments run in parallel by index and must grow together before file_keys
  // and append_to_buckets, which read the new entry through that index.
  keys_.push_back(keys);
  earlier_.push_back(-1);
  segments.push_back(s);
  add_end_point(s.p0);
  add_end_point(s.p1);
  file_keys(static_cast<std::int32_t>(segments.size() - 1));
  append_to_buckets(segments.size() - 1);
}

// mask must be a power of two less one. The folding matches KeysHash, but over one point's two
// keys.
std::size_t ConstraintLineSegments::end_slot(std::int64_t kx, std::int64_t ky, std::size_t mask) {
  std::uint64_t h = static_cast<std::uint64_t>(kx) * 0x9e3779b97f4a7c15ull;
  h = (h ^ static_cast<std::uint64_t>(ky)) * 0xbf58476d1ce4e5b9ull;
  return static_cast<std::size_t>(h ^ (h >> 29) ^ (h >> 47)) & mask;
}

void ConstraintLineSegments::add_end_point(const vesk::Coordinate2D<double>& p) {
  // Room is made before the search, so the probe below always finds an empty slot. With 32 slots
  // and 16 end points stored, 2 * 17 exceeds 32 and the table goes to 64 slots with 128 keys.
  if (2 * (end_count_ + 1) > end_used_.size()) {
    std::vector<std::int64_t> old_keys(std::max<std::size_t>(64, 4 * end_used_.size()), 0);
    std::vector<std::uint8_t> old_used(old_keys.size() / 2, 0);
    old_keys.swap(end_keys_);
    old_used.swap(end_used_);
    const std::size_t mask = end_used_.size() - 1;
    // The slot comes from the hash under the new mask, so entries cannot be copied across in
    // place. They are already distinct and need no comparison.
    for (std::size_t i = 0; i < old_used.size(); ++i) {
      if (!old_used[i]) continue;
      std::size_t j = end_slot(old_keys[2 * i], old_keys[2 * i + 1], mask);
      while (end_used_[j]) j = (j + 1) & mask;
      end_used_[j] = 1;
      end_keys_[2 * j] = old_keys[2 * i];
      end_keys_[2 * j + 1] = old_keys[2 * i + 1];
    }
  }
  const std::int64_t kx = key(p.x);
  const std::int64_t ky = key(p.y);
  const std::size_t mask = end_used_.size() - 1;
  std::size_t j = end_slot(kx, ky, mask);
  for (; end_used_[j]; j = (j + 1) & mask) {
    // An end point shared by several segments is stored and counted once, so an open chain of
    // three segments with distinct keys takes four slots.
    if (end_keys_[2 * j] == kx && end_keys_[2 * j + 1] == ky) return;
  }
  end_used_[j] = 1;
  end_keys_[2 * j] = kx;
  end_keys_[2 * j + 1] = ky;
  ++end_count_;
}

bool ConstraintLineSegments::has_end_point(const vesk::Coordinate2D<double>& p) const {
  return !end_used_.empty() && has_end_keys(key(p.x), key(p.y));
}

bool ConstraintLineSegments::joins(const vesk::Coordinate2D<double>& p0, const vesk::Coordinate2D<double>& p1) const {
  if (end_used_.empty()) return false;
  const std::int64_t x0 = key(p0.x), y0 = key(p0.y), x1 = key(p1.x), y1 = key(p1.y);
  // Both ends have to be known before any segment look-up starts, which settles edges away from
  // all segments with two short probes.
  if (!has_end_keys(x0, y0) || !has_end_keys(x1, y1)) return false;
  std::int32_t row = 0;
  std::int32_t column = 0;
  if (cell_of(p0, row, column) && find_in_cell(row, column, Keys{{x0, y0, x1, y1}}) >= 0) return true;
  // The reverse direction starts at p1, so both the cell and the order of the keys change with it.
  return cell_of(p1, row, column) && find_in_cell(row, column, Keys{{x1, y1, x0, y0}}) >= 0;
}

// The table must not be empty, or size - 1 would wrap round; the public callers check that first.
bool ConstraintLineSegments::has_end_keys(std::int64_t kx, std::int64_t ky) const {
  const std::size_t mask = end_used_.size() - 1;
  for (std::size_t j = end_slot(kx, ky, mask); end_used_[j]; j = (j + 1) & mask) {
    if (end_keys_[2 * j] == kx && end_keys_[2 * j + 1] == ky) return true;
  }
  return false;
}

std::int32_t ConstraintLineSegments::find_ex(const vesk::Coordinate2D<double>& p0,
                                             const vesk::Coordinate2D<double>& p1) const {
  std::int32_t row = 0;
  std::int32_t column = 0;
  if (!cell_of(p0, row, column)) return -1;
  return find_in_cell(row, column, keys_of(p0, p1));
}

namespace {

// Registered segments beyond this box are always tested rather than bucketed.
constexpr double kBucketReach = 16.0;

// Comparisons with NaN are false, so a segment with a coordinate that is not a number is refused
// here too and goes to the list that is always tested.
bool bucketable(const LineSegment& s) {
  return std::fabs(s.p0.x) < kBucketReach && std::fabs(s.p0.y) < kBucketReach && std::fabs(s.p1.x) < kBucketReach &&
         std::fabs(s.p1.y) < kBucketReach;
}

}  // namespace

// Calls f with the row-major index of each bucket that s, widened by the margin, may touch, at
// most once per bucket. Filing and querying both go through this walk, and a crossing pair meets
// in a common bucket only as long as they use the same margin and rounding.
template <typename F>
void ConstraintLineSegments::for_each_bucket(const LineSegment& s, F&& f) const {
  const Buckets& g = buckets_;
  const double extent = g.cell * g.size;
  const double x_low = std::min(s.p0.x, s.p1.x) - g.margin;
  const double x_high = std::max(s.p0.x, s.p1.x) + g.margin;
  const double y_low_all = std::min(s.p0.y, s.p1.y) - g.margin;
  const double y_high_all = std::max(s.p0.y, s.p1.y) + g.margin;
  // Not finite, or entirely beside the grid: no bucketed segment is near.
  if (!(x_high >= g.origin_x && x_low <= g.origin_x + extent && y_high_all >= g.origin_y &&
        y_low_all <= g.origin_y + extent)) {
    return;
  }
  // floor(v) clamped to [0, size - 1] (not a number: size - 1), without a
  // call into the maths library on every query.
  auto clamp_index = [&g](double v) {
    // With size 8, -0.3 gives 0, 3.7 gives 3 and 9 gives 7. Parts beyond the grid therefore fall
    // into its border buckets.
    const std::int32_t last = g.size - 1;
    if (!(v < last)) return last;
    if (!(v >= 1)) return std::int32_t(0);
    return static_cast<std::int32_t>(v);
  };
  const std::int32_t c0 = clamp_index((x_low - g.origin_x) / g.cell);
  const std::int32_t c1 = clamp_index((x_high - g.origin_x) / g.cell);
  const double dx = s.p1.x - s.p0.x;
  for (std::int32_t c = c0; c <= c1; ++c) {
    double y_low = y_low_all;
    double y_high = y_high_all;
    // For a nearly vertical segment the divisions by dx would be unstable, so its full y range is
    // kept for the few columns it covers.
    if (std::fabs(dx) > g.margin) {
      // The segment's y over this column's x range (widened by the margin).
      const double xa = std::max(x_low, g.origin_x + c * g.cell - g.margin);
      const double xb = std::min(x_high, g.origin_x + (c + 1) * g.cell + g.margin);
      // Clamping keeps the parameter on the segment itself. For (0, 0) -> (1, 1) and a column from
      // 0.25 to 0.5 the y range shrinks from 0 to 1 down to about 0.25 to 0.5, so a long diagonal
      // visits a band of buckets and not its whole box.
      const double ta = std::max(0.0, std::min(1.0, (xa - s.p0.x) / dx));
      const double tb = std::max(0.0, std::min(1.0, (xb - s.p0.x) / dx));
      const double ya = s.p0.y + ta * (s.p1.y - s.p0.y);
      const double yb = s.p0.y + tb * (s.p1.y - s.p0.y);
      y_low = std::min(ya, yb) - g.margin;
      y_high = std::max(ya, yb) + g.margin;
    }
    // The segment's box can overlap the grid while its part in this column passes above or below
    // it; without this test the clamping would put that part in a border row.
    if (y_high < g.origin_y || y_low > g.origin_y + extent) continue;
    const std::int32_t r0 = clamp_index((y_low - g.origin_y) / g.cell);
    const std::int32_t r1 = clamp_index((y_high - g.origin_y) / g.cell);
    for (std::int32_t r = r0; r <= r1; ++r) f(static_cast<std::size_t>(r) * g.size + c);
  }
}

void ConstraintLineSegments::append_to_buckets(std::size_t index) {
  Buckets& g = buckets_;
  // Nothing is lost by leaving here: build_buckets goes through all segments, this one included.
  if (!g.built) return;
  const LineSegment& s = segments[index];
  // stamp has one entry per segment, so it grows even if the segment ends up outside the buckets.
  // 0 means not yet tested, as rounds in use start at 1.
  g.stamp.push_back(0);
  if (!bucketable(s)) {
    g.everywhere.push_back(static_cast<std::int32_t>(index));
    return;
  }
  // A segment beyond the grid's square would be missed by queries that stop
  // at its edge, and a grid grown far past its size gets slow: build anew.
  const double extent = g.cell * g.size;
  const bool within = g.size > 0 && std::min(s.p0.x, s.p1.x) >= g.origin_x &&
                      std::max(s.p0.x, s.p1.x) <= g.origin_x + extent && std::min(s.p0.y, s.p1.y) >= g.origin_y &&
                      std::max(s.p0.y, s.p1.y) <= g.origin_y + extent;
  // A grid built for 100 segments is dropped once there are more than 464. Clearing the flag is
  // enough, because the next intersects_any builds the grid before it reads any bucket.
  if (!within || segments.size() > 4 * g.built_count + 64) {
    g.built = false;
    return;
  }
  for_each_bucket(s, [&g, index](std::size_t cell) { g.cells[cell].push_back(static_cast<std::int32_t>(index)); });
}

void ConstraintLineSegments::build_buckets() const {
  Buckets& g = buckets_;
  g.built = true;
  g.built_count = segments.size();
  g.everywhere.clear();
  g.cells.clear();
  g.stamp.assign(segments.size(), 0);
  g.round = 0;
  // The box starts inside out, so the first bucketable segment sets all four sides, and a box
  // still inverted after the loop means that there was none.
  double min_x = kBucketReach, min_y = kBucketReach, max_x = -kBucketReach, max_y = -kBucketReach;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const LineSegment& s = segments[i];
    if (!bucketable(s)) {
      g.everywhere.push_back(static_cast<std::int32_t>(i));
      continue;
    }
    min_x = std::min({min_x, s.p0.x, s.p1.x});
    max_x = std::max({max_x, s.p0.x, s.p1.x});
    min_y = std::min({min_y, s.p0.y, s.p1.y});
    max_y = std::max({max_y, s.p0.y, s.p1.y});
  }
  if (min_x > max_x) {
    // A size of 0 tells intersects_any that only the everywhere list has anything to test.
    g.size = 0;
    return;
  }
  // Rounding in the intersection point is far below this margin, so a
  // segment pair that `intersect` accepts always shares a bucket.
  g.margin = 1e-9;
  // About one bucket per segment: 400 segments give 20 x 20, and the cap of 128 limits the memory
  // for large sets.
  g.size = static_cast<std::int32_t>(std::max(1.0, std::min(128.0, std::sqrt(static_cast<double>(segments.size())))));
  // Buckets are square, sized by the longer side of the box. The floor of 1e-6 keeps the cell
  // above zero when all the end points coincide, since for_each_bucket divides by it.
  g.cell = std::max({max_x - min_x, max_y - min_y, 1e-6}) / g.size * (1 + 1e-9);
  g.origin_x = min_x - g.margin;
  g.origin_y = min_y - g.margin;
  g.cells.assign(static_cast<std::size_t>(g.size) * g.size, {});
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (!bucketable(segments[i])) continue;
    // Filing has to wait until margin, size, cell and origin are set, because for_each_bucket
    // reads all of them.
    for_each_bucket(segments[i], [&g, i](std::size_t cell) { g.cells[cell].push_back(static_cast<std::int32_t>(i)); });
  }
}

// Although const, this may build the grid and always works on the mutable buckets_, so calls on
// one registry must not overlap.
bool ConstraintLineSegments::intersects_any(const LineSegment& s) const {
  if (!buckets_.built) build_buckets();
  Buckets& g = buckets_;
  for (std::int32_t i : g.everywhere) {
    if (intersect(s, segments[static_cast<std::size_t>(i)])) return true;
  }
  if (g.size == 0) return false;
  // A segment filed in several buckets is tested once per query: its stamp takes the round number
  // and later buckets skip it. When the 32-bit counter wraps to 0, old stamps could match new
  // rounds, so they are cleared and counting restarts at 1.
  if (++g.round == 0) {
    std::fill(g.stamp.begin(), g.stamp.end(), 0);
    g.round = 1;
  }
  bool found = false;
  const double x_low = std::min(s.p0.x, s.p1.x) - g.margin, x_high = std::max(s.p0.x, s.p1.x) + g.margin;
  const double y_low = std::min(s.p0.y, s.p1.y) - g.margin, y_high = std::max(s.p0.y, s.p1.y) + g.margin;
  for_each_bucket(s, [&](std::size_t cell) {
    // for_each_bucket has no way to stop early, so after a hit the remaining buckets are passed
    // over here.
    if (found) return;
    for (std::int32_t i : g.cells[cell]) {
      std::uint32_t& seen = g.stamp[static_cast<std::size_t>(i)];
      if (seen == g.round) continue;
      seen = g.round;
      const LineSegment& r = segments[static_cast<std::size_t>(i)];
      // Boxes apart by more than the margin cannot meet (see build_buckets).
      if (std::max(r.p0.x, r.p1.x) < x_low || std::min(r.p0.x, r.p1.x) > x_high ||
          std::max(r.p0.y, r.p1.y) < y_low || std::min(r.p0.y, r.p1.y) > y_high) {
        continue;
      }
      if (intersect(s, r)) {
        found = true;
        return;
      }
    }
  });
  return found;
}

bool ConstraintLineSegments::intersects_any(const vesk::Coordinate2D<double>& p0,
                                            const vesk::Coordinate2D<double>& p1) const {
  // intersect never reads the id, so -1 has no effect on the answer.
  return intersects_any(LineSegment(p0, p1, -1));
}

}  // namespace QuadEdgeMesh
