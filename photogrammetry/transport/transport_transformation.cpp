// The transport transformation; see transport_transformation.h.
#include "transport/transport_transformation.h"

#include <algorithm>
#include <cmath>

#include "transport/depth_search.h"
#include "transport/point_reconstruction.h"
#include "transport/transformation_fits.h"

using vesk::Coordinate2D;
using vesk::Coordinate3D;

namespace {

// Pixel thresholds of the point route and of the central-point route.
constexpr double kPointThreshold = 2.0;
constexpr double kCentralThreshold = 1.0;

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
    if (sources.empty()) {
      return calculate_transport_transfomation_from_cameras(eyes1, targets1, ups1, plane_distances1, eyes2,
                                                            targets2, ups2, plane_distances2, result);
    }
  }

  bool fitted;
  if (K > 3) {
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
