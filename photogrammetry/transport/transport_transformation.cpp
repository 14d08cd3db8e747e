// The transport transformation; see transport_transformation.h.
#include "transport/transport_transformation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "transport/depth_search.h"
#include "transport/point_reconstruction.h"
#include "transport/transformation_fits.h"
#include "vesk/matrix.h"

using vesk::Coordinate2D;
using vesk::Coordinate3D;

namespace {

// Pixel thresholds of the point route and of the central-point route.
constexpr double kPointThreshold = 2.0;
constexpr double kCentralThreshold = 1.0;

// Near-parallel axes image towards one vanishing point, so their depth
// search meets the one-pixel threshold ever farther out; a central pair
// beyond this many eye spans of every camera is such a meeting, not a point
// the images fix, and at that magnitude it would swamp the fit's other rows.
constexpr double kCentralReach = 1e3;
// A central pair that truly corresponds lies at one depth ratio in every
// camera; the direction equations scale each camera's frame by its ratio,
// so ratios that disagree beyond this (relative) ask for different maps.
// A pair found only to within a pixel on a short axis disagrees by percents.
constexpr double kDepthRatioAgreement = 1e-6;
// A point set thinner than this share of its extent (on a plane or a line,
// or numerically so) leaves the point fit's columns dependent.
constexpr double kFlatness = 1e-3;

double dot(const Coordinate3D<double>& a, const Coordinate3D<double>& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Coordinate3D<double> scaled(const Coordinate3D<double>& v, double s) { return {v.x * s, v.y * s, v.z * s}; }

// One camera's frame: the unit view direction d, the up vector u as given
// and their cross product d x u, which is not normalised.
struct Frame {
  Coordinate3D<double> side, up, direction;
};

Frame frame_of(const Coordinate3D<double>& eye, const Coordinate3D<double>& target, const Coordinate3D<double>& up) {
  Frame f;
  const Coordinate3D<double> view = target - eye;
  f.direction = view / vesk::norm(view);
  f.up = up;
  f.side = vesk::cross(f.direction, up);
  return f;
}

bool has_nan(const Coordinate3D<double>& p) { return std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z); }

// The direction equations of the combined fit: for every pair and camera,
// the first set's frame vectors are carried onto the second set's, scaled
// by the pair's depth ratio in that camera.
void add_direction_equations(const std::vector<Frame>& frames1, const std::vector<Frame>& frames2,
                             const std::vector<CameraView>& views1, const std::vector<CameraView>& views2,
                             const std::vector<Coordinate3D<double>>& sources,
                             const std::vector<Coordinate3D<double>>& targets,
                             std::vector<Coordinate3D<double>>& first, std::vector<Coordinate3D<double>>& second) {
  for (size_t j = 0; j < sources.size(); ++j) {
    for (size_t i = 0; i < frames1.size(); ++i) {
      const Frame& a = frames1[i];
      const Frame& b = frames2[i];
      const double X = dot(b.direction, targets[j] - views2[i].eye) / dot(a.direction, sources[j] - views1[i].eye);
      const double s = X * views1[i].plane_distance / views2[i].plane_distance;
      first.push_back(a.side);
      first.push_back(a.up);
      first.push_back(a.direction);
      second.push_back(scaled(b.side, s));
      second.push_back(scaled(b.up, s));
      second.push_back(scaled(b.direction, X));
    }
  }
}

// The depth of p in front of a camera, along its unit view direction.
double depth_of(const Frame& frame, const CameraView& view, const Coordinate3D<double>& p) {
  return dot(frame.direction, p - view.eye);
}

// Whether p lies within kCentralReach eye spans of some camera of the set;
// a set whose eyes coincide fixes no depth at all.
bool within_reach(const std::vector<CameraView>& views, const Coordinate3D<double>& p) {
  double span = 0.0;
  for (size_t i = 0; i < views.size(); ++i) {
    for (size_t k = i + 1; k < views.size(); ++k) span = std::max(span, vesk::norm(views[k].eye - views[i].eye));
  }
  if (!(span > 0.0) || !std::isfinite(span)) return false;
  for (const CameraView& view : views) {
    if (vesk::norm(p - view.eye) <= kCentralReach * span) return true;
  }
  return false;
}

// Whether a central pair is a point of both sets the fit can stand on: near
// the cameras of each set, and seen at one depth ratio by every camera.
bool is_sound_central_pair(const std::vector<Frame>& frames1, const std::vector<Frame>& frames2,
                           const std::vector<CameraView>& views1, const std::vector<CameraView>& views2,
                           const Coordinate3D<double>& source, const Coordinate3D<double>& target) {
  if (!vesk::is_finite(source) || !vesk::is_finite(target)) return false;
  if (!within_reach(views1, source) || !within_reach(views2, target)) return false;
  double lowest = std::numeric_limits<double>::infinity();
  double highest = -lowest;
  for (size_t i = 0; i < frames1.size(); ++i) {
    const double X = depth_of(frames2[i], views2[i], target) / depth_of(frames1[i], views1[i], source);
    if (!std::isfinite(X)) return false;
    lowest = std::min(lowest, X);
    highest = std::max(highest, X);
  }
  const double largest = std::max(std::fabs(lowest), std::fabs(highest));
  return largest > 0.0 && highest - lowest <= kDepthRatioAgreement * largest;
}

// Whether the points span space: the smallest spread of the centred points
// (a singular value of their scatter) against the largest.
bool spans_space(const std::vector<Coordinate3D<double>>& points) {
  if (points.size() < 4) return false;
  Coordinate3D<double> centre(0.0, 0.0, 0.0);
  for (const Coordinate3D<double>& p : points) centre += p;
  centre /= static_cast<double>(points.size());
  vesk::FixedMatrix<double, 3, 3> scatter;
  for (const Coordinate3D<double>& p : points) {
    const double v[3] = {p.x - centre.x, p.y - centre.y, p.z - centre.z};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) scatter(i, j) += v[i] * v[j];
    }
  }
  vesk::FixedMatrix<double, 3, 3> U, S, V;
  if (!vesk::svd(scatter, U, S, V)) return false;
  // The scatter holds squared spreads.
  return S(2, 2) > kFlatness * kFlatness * S(0, 0);
}

template <typename List>
bool holds(const List& list, size_t count) {
  return list.size() == count;
}

}  // namespace

bool calculate_transport_transfomation(
    const std::vector<Coordinate3D<double>>& eyes1, const std::vector<Coordinate3D<double>>& targets1,
    const std::vector<Coordinate3D<double>>& ups1, const std::vector<double>& plane_distances1,
    const std::vector<double>& fields_of_view1, const std::vector<double>& aspect_ratios1,
    const std::vector<Coordinate2D<float>>& image_sizes1, const std::vector<Coordinate3D<double>>& eyes2,
    const std::vector<Coordinate3D<double>>& targets2, const std::vector<Coordinate3D<double>>& ups2,
    const std::vector<double>& plane_distances2, const std::vector<double>& fields_of_view2,
    const std::vector<double>& aspect_ratios2, const std::vector<Coordinate2D<float>>& image_sizes2,
    std::vector<Coordinate3D<double>>& points1, const std::vector<Coordinate3D<double>>& points2,
    std::vector<double>& result) {
  result.clear();
  const size_t C = eyes1.size();
  const bool lists_agree = holds(targets1, C) && holds(ups1, C) && holds(plane_distances1, C) &&
                           holds(fields_of_view1, C) && holds(aspect_ratios1, C) && holds(image_sizes1, C) &&
                           holds(eyes2, C) && holds(targets2, C) && holds(ups2, C) && holds(plane_distances2, C) &&
                           holds(fields_of_view2, C) && holds(aspect_ratios2, C) && holds(image_sizes2, C);
  if (!lists_agree || C == 0) return false;

  std::vector<CameraView> views1, views2;
  std::vector<Frame> frames1, frames2;
  std::vector<ImageSize> sizes;
  for (size_t i = 0; i < C; ++i) {
    views1.push_back(make_camera_view(eyes1[i], targets1[i], ups1[i], plane_distances1[i], fields_of_view1[i],
                             aspect_ratios1[i]));
    views2.push_back(make_camera_view(eyes2[i], targets2[i], ups2[i], plane_distances2[i], fields_of_view2[i],
                             aspect_ratios2[i]));
    frames1.push_back(frame_of(eyes1[i], targets1[i], ups1[i]));
    frames2.push_back(frame_of(eyes2[i], targets2[i], ups2[i]));
    sizes.emplace_back(std::min(image_sizes1[i].x, image_sizes2[i].x), std::min(image_sizes1[i].y, image_sizes2[i].y));
  }

  // Point route: the first set's points in the second set, or else the
  // second set's points in the first.
  std::vector<Coordinate3D<double>> output;
  uint32_t K = construct_3d_points_from_points(views1, views2, sizes, kPointThreshold, points1, output);
  if (K == 0 && !points2.empty()) {
    points1.clear();
    K = construct_3d_points_from_points(views2, views1, sizes, kPointThreshold, points2, points1);
    if (K != 0) output = points2;
  }
  std::vector<Coordinate3D<double>> sources, targets;
  if (K > 0) {
    for (size_t l = 0; l < points1.size() && l < output.size(); ++l) {
      if (has_nan(points1[l]) || has_nan(output[l])) continue;
      sources.push_back(points1[l]);
      targets.push_back(output[l]);
    }
  } else {
    construct_3d_points_from_cameras(views1, views2, sizes, kCentralThreshold, sources, targets);
    if (sources.empty() || !is_sound_central_pair(frames1, frames2, views1, views2, sources[0], targets[0])) {
      return calculate_transport_transfomation_from_cameras(eyes1, targets1, ups1, plane_distances1, eyes2,
                                                            targets2, ups2, plane_distances2, result);
    }
  }

  // Points on a plane or a line leave the point fit free across them; the
  // camera directions fix the map there, as they do for a few points.
  bool fitted;
  if (K > 3 && spans_space(sources)) {
    fitted = calculate_transformation_matrix(sources, targets, result);
  } else {
    std::vector<Coordinate3D<double>> first, second;
    add_direction_equations(frames1, frames2, views1, views2, sources, targets, first, second);
    fitted = calculate_transformation_matrix2(first, second, sources, targets, result);
  }
  if (!fitted || result.size() != 12) {
    result.clear();
    return false;
  }
  // Rows of the 3 x 4 matrix to the linear part by rows, then translation.
  const std::vector<double> a = result;
  result = {a[0], a[1], a[2], a[4], a[5], a[6], a[8], a[9], a[10], a[3], a[7], a[11]};
  return true;
}

bool calculate_transport_transfomation_from_cameras(
    const std::vector<Coordinate3D<double>>& eyes1, const std::vector<Coordinate3D<double>>& targets1,
    const std::vector<Coordinate3D<double>>& ups1, const std::vector<double>& plane_distances1,
    const std::vector<Coordinate3D<double>>& eyes2, const std::vector<Coordinate3D<double>>& targets2,
    const std::vector<Coordinate3D<double>>& ups2, const std::vector<double>& plane_distances2,
    std::vector<double>& result) {
  result.clear();
  const size_t C = eyes1.size();
  if (C == 0 || !holds(targets1, C) || !holds(ups1, C) || !holds(plane_distances1, C) || !holds(eyes2, C) ||
      !holds(targets2, C) || !holds(ups2, C) || !holds(plane_distances2, C)) {
    return false;
  }
  std::vector<Coordinate3D<double>> first, second;
  Coordinate3D<double> translation(0.0, 0.0, 0.0);
  for (size_t j = 0; j < C; ++j) {
    const Frame a = frame_of(eyes1[j], targets1[j], ups1[j]);
    const Frame b = frame_of(eyes2[j], targets2[j], ups2[j]);
    // The partner camera lying farthest along this camera's view gives the
    // scale between the two sets.
    double farthest = 0.0;
    size_t partner = C;
    for (size_t k = 0; k < C; ++k) {
      if (k == j) continue;
      const double depth = std::fabs(dot(a.direction, eyes1[k] - eyes1[j]));
      if (depth > farthest) {
        farthest = depth;
        partner = k;
      }
    }
    const double X = partner == C ? 1.0
                                  : dot(b.direction, eyes2[partner] - eyes2[j]) /
                                        dot(a.direction, eyes1[partner] - eyes1[j]);
    const double r = plane_distances1[j] / plane_distances2[j];
    first.push_back(a.side);
    first.push_back(a.up);
    first.push_back(a.direction);
    second.push_back(scaled(scaled(b.side, X), r));
    second.push_back(scaled(scaled(b.up, X), r));
    second.push_back(scaled(b.direction, X));
    const Coordinate3D<double> image = scaled(b.side, r * dot(eyes1[j], a.side)) +
                                       scaled(b.up, r * dot(eyes1[j], a.up)) +
                                       scaled(b.direction, dot(eyes1[j], a.direction));
    translation += eyes2[j] - scaled(image, X);
  }
  translation /= static_cast<double>(C);
  result.reserve(12);
  if (!calculate_rotation_matrix(first, second, result)) return false;
  if (!vesk::is_finite(translation)) {
    result.clear();
    return false;
  }
  result.push_back(translation.x);
  result.push_back(translation.y);
  result.push_back(translation.z);
  return true;
}
