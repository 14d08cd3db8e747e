// Building profiles, sliding comparisons and the selection of minima.
#include "matching/image_profile.h"

#include <algorithm>
#include <cmath>

#include "matching/face_matching.h"
#include "vesk/raster_sampling.h"

using vesk::Coordinate2D;
using vesk::Coordinate3D;

// Samples colour profiles along short segments of two photos and compares them to find where a
// left point may match on the right. correlate_profiles builds one right profile, then a left
// template per scale level, slides the template along and keeps the smallest distance for each
// position. The minima functions flag local dips in such a distance list and reduce them to a
// short, sorted selection. Throughout, a distance of 0 stands for "nothing to compare", and
// profile entries without usable samples are marked invalid and left out of the averages.
void ImageProfile::build(const vesk::RawImageBuffer& photo, const Coordinate2D<float>& p1,
                         const Coordinate2D<float>& p2, double density) {
  const float dx = p2.x - p1.x, dy = p2.y - p1.y;
  const float length = std::sqrt(dx * dx + dy * dy);
  const float half = length * 0.5f;
  // Checked before the conversion: NaN gives one sample, a huge length the cap.
  half_length = half >= float(kMaxHalfLength) ? kMaxHalfLength : (half >= 0.0f ? int32_t(half) : 0);
  // An odd count puts the centre at index half_length: a length of 9 gives half_length 4 and nine
  // entries.
  entries.assign(std::size_t(2 * half_length + 1), ProfileEntry());
  center = Coordinate2D<float>((p1.x + p2.x) * 0.5f, (p1.y + p2.y) * 0.5f);
  // Makes the step 1/density pixels long. The entry count depends on the length alone, so density
  // 2 on a 10-pixel segment still gives 11 entries, now 0.5 pixels apart and covering only the
  // middle part.
  const float f = float(length * density);
  step = Coordinate2D<float>(dx / f, dy / f);
  // The step turned by 90 degrees, used to average across the profile.
  const Coordinate2D<float> w(-step.y, step.x);
  const int width = photo.width(), height = photo.height();
  // Entries whose samples all lie off the photo stay invalid: only the
  // part of the segment near the photo is sampled, so a long segment costs
  // no more than the photo's own extent.
  double from = -half_length, to = half_length;
  // Wide enough to include the sideways samples, so the range cut below drops only entries that
  // would be invalid anyway.
  const double margin = 2.0 + std::fabs(double(w.x)) + std::fabs(double(w.y));
  const double c[2] = {center.x, center.y}, d[2] = {step.x, step.y};
  const double limit[2] = {double(width), double(height)};
  for (int axis = 0; axis < 2; ++axis) {
    const double lo = -1.0 - margin, hi = limit[axis] + margin;
    // Without movement on this axis the whole profile is either near the photo or off it, and
    // dividing by the step is impossible. An end before the start empties the range.
    if (d[axis] == 0.0) {
      if (!(c[axis] >= lo && c[axis] <= hi)) to = from - 1;
      continue;
    }
    // Solves centre + i * step for the two limits. With centre 50, step 0.5, width 100 and margin
    // 2.5, the limits -3.5 and 102.5 give i from -107 to 105. A negative step reverses the two,
    // hence the swap.
    double a = (lo - c[axis]) / d[axis], b = (hi - c[axis]) / d[axis];
    if (a > b) std::swap(a, b);
    if (a > from) from = std::ceil(a);
    if (b < to) to = std::floor(b);
  }
  // Clamped before converting; NaN bounds leave the whole range, where
  // every position tests unusable.
  const double h = half_length;
  // A start beyond the last entry becomes half_length + 1, which makes the loop below empty; other
  // values are converted only once known to be in range.
  const int32_t first = from > h ? half_length + 1 : (from > -h ? int32_t(from) : -half_length);
  const int32_t last = to < -h ? -half_length - 1 : (to < h ? int32_t(to) : half_length);
  for (int32_t i = first; i <= last; ++i) {
    const float fi = float(i);
    const Coordinate2D<float> q1(center.x + fi * step.x, center.y + fi * step.y);
    const Coordinate2D<float> q[3] = {Coordinate2D<float>(q1.x + w.x, q1.y + w.y), q1,
                                      Coordinate2D<float>(q1.x - w.x, q1.y - w.y)};
    Coordinate3D<float> sum(0, 0, 0);
    bool valid = true;
    // One unusable sample of the three spoils the whole entry, so an average over fewer samples
    // does not occur.
    for (int k = 0; k < 3 && valid; ++k) {
      if (!matching_detail::truncates_inside(q[k].x, q[k].y, width, height)) {
        valid = false;
        break;
      }
      Coordinate3D<float> s;
      vesk::bilinear_interpolate(photo, q[k].x, q[k].y, s);
      // An exactly black sample counts as missing image data.
      if (s.x == 0.0f && s.y == 0.0f && s.z == 0.0f) valid = false;
      sum += s;
    }
    ProfileEntry& e = entries[std::size_t(i + half_length)];
    if (!valid) {
      e = ProfileEntry();
      continue;
    }
    e.valid = true;
    // Averages the three samples and scales to 0 to 1: reds of 90, 120 and 150 give 120 / 255,
    // about 0.47.
    e.colour[0] = sum.x / 3.0f / 255.0f;
    e.colour[1] = sum.y / 3.0f / 255.0f;
    e.colour[2] = sum.z / 3.0f / 255.0f;
  }
}

// Maps an entry index back to photo pixels with the same centre and step that build sampled with,
// so the two must change together; index half_length is the centre.
Coordinate2D<float> ImageProfile::position(int32_t j) const {
  const float k = float(j - half_length);
  return Coordinate2D<float>(center.x + k * step.x, center.y + k * step.y);
}

namespace {

// Channel differences after removing a given brightness offset. The weights add up to 1, so the
// result stays on the scale of the colours.
float weighted_difference(const ImageProfile::ProfileEntry& s, const ImageProfile::ProfileEntry& t,
                          const float offset[3]) {
  float sum = 0.0f;
  sum = float(sum + 0.25 * std::fabs(s.colour[0] - t.colour[0] - offset[0]));
  sum = float(sum + 0.5 * std::fabs(s.colour[1] - t.colour[1] - offset[1]));
  sum = float(sum + 0.25 * std::fabs(s.colour[2] - t.colour[2] - offset[2]));
  return sum;
}

}  // namespace

// Slot i receives the mean weighted difference with the template centred on search entry i. The
// caller sizes the distances beforehand, since the loop runs over their count.
bool correlate(const ImageProfile& search, const ImageProfile& templ, std::vector<float>& distances) {
  // The template must be strictly shorter than the searched profile; otherwise the distances are
  // left as they were.
  if (search.entries.size() <= templ.entries.size()) return false;
  const int64_t n = templ.half_length;
  const int64_t size = int64_t(search.entries.size());
  for (std::size_t i = 0; i < distances.size(); ++i) {
    float sum = 0.0f;
    uint32_t count = 0;
    for (int64_t l = 0; l <= 2 * n; ++l) {
      // Near the ends the template hangs over and just the overlap counts: with n = 2 and i = 0, j
      // runs from -2 to 2 and template entries 2 to 4 take part.
      const int64_t j = int64_t(i) - n + l;
      if (j < 0 || j >= size) continue;
      const ImageProfile::ProfileEntry& s = search.entries[std::size_t(j)];
      const ImageProfile::ProfileEntry& t = templ.entries[std::size_t(l)];
      if (!s.valid || !t.valid) continue;
      sum = float(sum + 0.25 * std::fabs(s.colour[0] - t.colour[0]));
      sum = float(sum + 0.5 * std::fabs(s.colour[1] - t.colour[1]));
      sum = float(sum + 0.25 * std::fabs(s.colour[2] - t.colour[2]));
      ++count;
    }
    // Dividing by the pairs actually compared keeps partial overlaps on the same scale as full
    // ones.
    distances[i] = count ? sum / float(count) : 0.0f;
  }
  return true;
}

// Like correlate, but first evens out the mean colour of template and window, so a moderate
// brightness difference between the photos does not count as distance. It needs two passes per
// position: one for the window's mean, one for the differences.
bool FaceMatching::correlate_image_profiles_with_mean_offset(const ImageProfile& search, const ImageProfile& templ,
                                                             const MatchParameters&,
                                                             std::vector<float>& distances) {
  if (templ.entries.size() >= search.entries.size()) return false;
  float meanT[3] = {0, 0, 0};
  uint32_t valid_t = 0;
  // The template's mean is taken once over its valid entries, while the window's mean below is
  // limited to the overlap at that position.
  for (const ImageProfile::ProfileEntry& t : templ.entries) {
    if (!t.valid) continue;
    for (int c = 0; c < 3; ++c) meanT[c] += t.colour[c];
    ++valid_t;
  }
  if (valid_t == 0) return false;
  for (int c = 0; c < 3; ++c) meanT[c] /= float(valid_t);
  const int64_t n = templ.half_length;
  const int64_t size = int64_t(search.entries.size());
  for (std::size_t k = 0; k < distances.size(); ++k) {
    distances[k] = 0.0f;
    float meanS[3] = {0, 0, 0};
    uint32_t count = 0;
    for (int64_t l = 0; l <= 2 * n; ++l) {
      const int64_t j = int64_t(k) - n + l;
      if (j < 0 || j >= size) continue;
      const ImageProfile::ProfileEntry& s = search.entries[std::size_t(j)];
      if (!s.valid || !templ.entries[std::size_t(l)].valid) continue;
      for (int c = 0; c < 3; ++c) meanS[c] += s.colour[c];
      ++count;
    }
    if (count == 0) continue;
    float offset[3];
    for (int c = 0; c < 3; ++c) {
      meanS[c] /= float(count);
      const float hi = MatchParameters::mean_distance_threshold_high * meanS[c];
      const float lo = MatchParameters::mean_distance_threshold_low * meanS[c];
      // The template's mean is limited to 0.4 to 2.5 times the window's before subtracting. For a
      // window mean of 0.2 the range is 0.08 to 0.5: a template mean of 0.3 gives offset -0.1 and
      // is fully evened out, while 0.6 gives -0.3 and leaves a difference of 0.1.
      offset[c] = meanT[c] > hi ? meanS[c] - hi : (meanT[c] < lo ? meanS[c] - lo : meanS[c] - meanT[c]);
    }
    float sum = 0.0f;
    for (int64_t l = 0; l <= 2 * n; ++l) {
      const int64_t j = int64_t(k) - n + l;
      if (j < 0 || j >= size) continue;
      const ImageProfile::ProfileEntry& s = search.entries[std::size_t(j)];
      const ImageProfile::ProfileEntry& t = templ.entries[std::size_t(l)];
      // The same test as in the first pass, so count is also the number of pairs summed here.
      if (!s.valid || !t.valid) continue;
      sum += weighted_difference(s, t, offset);
    }
    distances[k] = sum / float(count);
  }
  return true;
}

// Flags positions below the threshold that are no higher than either neighbour. Equal neighbours
// pass, so a flat dip such as 0.5, 0.3, 0.3, 0.6 yields two flags.
int FaceMatching::detect_local_minima(const std::vector<float>& distances, std::vector<uint8_t>& flags,
                                      float threshold) {
  flags.assign(distances.size(), 0);
  int found = 0;
  // The first and last slots lack a neighbour and stay unflagged. Writing j + 1 < size() also
  // avoids the unsigned wrap of size() - 1 on an empty list.
  for (std::size_t j = 1; j + 1 < distances.size(); ++j) {
    const float v = distances[j], before = distances[j - 1], after = distances[j + 1];
    // A 0 is a slot without data, so neither it nor a position beside it can be a minimum.
    if (threshold > v && v != 0.0f && before != 0.0f && after != 0.0f && v <= before && v <= after) {
      flags[j] = 1;
      ++found;
    }
  }
  return found;
}

// Keeps the lowest flagged positions in the caller's list, whose size sets how many; it is sorted
// by rising distance and unused slots hold -1.
void FaceMatching::collect_first_n_minima(std::vector<float>& distances, std::vector<uint8_t>& flags,
                                          std::vector<int32_t>& minima, bool clear) {
  for (int32_t& slot : minima) slot = -1;
  const std::size_t count = distances.size() < flags.size() ? distances.size() : flags.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (!flags[i]) continue;
    for (std::size_t s = 0; s < minima.size(); ++s) {
      if (minima[s] == -1) {
        minima[s] = int32_t(i);
        break;
      }
      // Strict, so of two equal distances the earlier position stays in front.
      if (distances[std::size_t(minima[s])] > distances[i]) {
        // Shifts from the back to make room, and the last slot drops out. With positions 4 and 7
        // at distances 0.2 and 0.5, position 9 at 0.3 turns 4, 7, -1 into 4, 9, 7.
        for (std::size_t m = minima.size() - 1; m > s; --m) minima[m] = minima[m - 1];
        minima[s] = int32_t(i);
        break;
      }
    }
  }
  // Clearing also wipes flagged minima that did not fit in the list, so distances and flags then
  // agree with the selection.
  if (!clear) return;
  std::vector<uint8_t> listed(distances.size(), 0);
  for (int32_t m : minima)
    if (m >= 0) listed[std::size_t(m)] = 1;
  for (std::size_t i = 0; i < distances.size(); ++i) {
    if (listed[i]) continue;
    distances[i] = 0.0f;
    if (i < flags.size()) flags[i] = 0;
  }
}

bool FaceMatching::correlate_profiles(const Coordinate2D<float>& left_point, const Coordinate2D<float>& right_point,
                                      const CameraPairConstraint& constraint, float left_radius, float right_radius,
                                      float scale, const MatchParameters& parameters,
                                      const vesk::RawImageBuffer& left, const vesk::RawImageBuffer& right,
                                      ImageProfile& right_profile, std::vector<float>& distances) {
  const vesk::FixedMatrix<double, 3, 3>& F = constraint.F;
  const double pl[3] = {left_point.x, left_point.y, 1.0}, pr[3] = {right_point.x, right_point.y, 1.0};
  double A[2], B[2];
  for (int k = 0; k < 2; ++k) {
    // F applied to the left point gives a line in the right photo, and its transpose applied to
    // the right point gives one in the left. Two components suffice, because the third shifts the
    // line without turning it.
    B[k] = F(k, 0) * pl[0] + F(k, 1) * pl[1] + F(k, 2) * pl[2];
    A[k] = F(0, k) * pr[0] + F(1, k) * pr[1] + F(2, k) * pr[2];
  }
  const double mB = std::sqrt(B[0] * B[0] + B[1] * B[1]), mA = std::sqrt(A[0] * A[0] + A[1] * A[1]);
  // The line's normal turned by 90 degrees and scaled to length 1, so that the radii below are in
  // pixels: B = (0, 2) gives the direction (-1, 0).
  const Coordinate2D<float> dR(float(-B[1] / mB), float(B[0] / mB));
  const Coordinate2D<float> dL(float(-A[1] / mA), float(A[0] / mA));
  // Built once at one entry per pixel and reused for the scale levels; the profile is centred on
  // the given point even if that lies off the line.
  right_profile.build(right, Coordinate2D<float>(right_point.x - right_radius * dR.x, right_point.y - right_radius * dR.y),
                      Coordinate2D<float>(right_point.x + right_radius * dR.x, right_point.y + right_radius * dR.y),
                      1.0);
  distances.assign(right_profile.entries.size(), 0.0f);
  std::vector<float> scratch;
  scratch.reserve(right_profile.entries.size());
  ImageProfile templ;
  const ScaleSearchInterval<float>& scales = parameters.profile_scales;
  for (int64_t level = scales.level_min(); level <= scales.level_max(); ++level) {
    // Level 0 gives the density scale itself, and other levels multiply it by a power of the base.
    const double density = double(float(std::pow(double(scales.scale_base), double(level)))) * scale;
    templ.build(left, Coordinate2D<float>(left_point.x - left_radius * dL.x, left_point.y - left_radius * dL.y),
                Coordinate2D<float>(left_point.x + left_radius * dL.x, left_point.y + left_radius * dL.y), density);
    scratch.assign(right_profile.entries.size(), 0.0f);
    // The template's entry count depends on the left radius and not on the density, so a template
    // that is too long fails at the first level.
    if (!correlate(right_profile, templ, scratch)) return false;
    for (std::size_t i = 0; i < distances.size(); ++i) {
      // A level without comparable entries must not replace a real distance from another level.
      if (scratch[i] == 0.0f) continue;
      // Keeps the best level per position: 0.4 followed by 0.3 leaves 0.3.
      if (distances[i] == 0.0f || distances[i] > scratch[i]) distances[i] = scratch[i];
    }
  }
  return true;
}
