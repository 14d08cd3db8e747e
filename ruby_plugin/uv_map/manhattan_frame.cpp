// Manhattan alignment: turns the map's in-plane axes about z so that x
// follows the dominant direction of the group's edges.
#include <cmath>
#include <iostream>

#include "uv_map/korvu_uv_map.h"
#include "uv_map/manhattan_histogram.h"
#include "vesk/assert.h"

const int ManhattanHistogram::num_angles = 90;
const double ManhattanHistogram::cpi2 = M_PI / 2.0;
const double ManhattanHistogram::cpi = M_PI;
const double ManhattanHistogram::ratio = 0.3;

double ManhattanHistogram::normalize_angle(double angle) {
  // Atan2 gives angles within one turn; anything wider is brought into it
  // first, so that the loops below end whatever the input.
  if (std::fabs(angle) > 4.0 * cpi) angle = std::fmod(angle, 2.0 * cpi);
  while (angle < 0.0) angle += 2.0 * cpi;
  while (angle >= cpi) angle -= cpi;
  while (angle >= cpi2) angle -= cpi2;
  if (!(angle >= 0 && angle < cpi2)) {
    ASSERT_AT(false, "ruby_plugin/UVMap", 99, "angle >= 0 && angle < cpi2");
    std::cout << " angle * RAD2DEG= " << angle * 57.29577951308232 << std::endl;
  }
  return angle;
}

int ManhattanHistogram::bin_of(double folded_angle) {
  if (!(folded_angle >= 0 && folded_angle < cpi2)) return num_angles - 1;
  const int bin = int(folded_angle / cpi2 * num_angles);
  return bin >= num_angles ? num_angles - 1 : bin;
}

double ManhattanHistogram::mean_direction(double sum_cos, double sum_sin) {
  double alpha = std::atan2(sum_sin, sum_cos);
  if (alpha < 0.0) alpha += 2.0 * M_PI;
  if (alpha >= 2.0 * M_PI) alpha -= 2.0 * M_PI;
  return normalize_angle(alpha / 2.0);
}

void ManhattanHistogram::add(double angle, double weight) {
  bins[bin_of(normalize_angle(angle))] += weight;
  total += weight;
}

int ManhattanHistogram::max_index() const {
  int best = 0;
  for (int i = 1; i < num_angles; ++i)
    if (bins[i] > bins[best]) best = i;
  return best;
}

void KorvuUVMap::set_manhattan_frame(const EdgeList& edges, bool weighted) {
  // Bounds 0 and scales 1 make get_uv_coord answer raw frame coordinates.
  u_min = v_min = u_max = v_max = 0.0;
  u_scale = v_scale = 1.0;
  ManhattanHistogram histogram;
  auto direction = [this](const Edge& edge, double* length) {
    const Vector2 a = get_uv_coord(edge.start), b = get_uv_coord(edge.end);
    if (length) *length = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y));
    return std::atan2(b.y - a.y, b.x - a.x);
  };
  for (const Edge& edge : edges) {
    double length = 0.0;
    const double theta = direction(edge, &length);
    histogram.add(theta, weighted ? length : 1.0);
  }
  const int dominant = histogram.max_index();
  if (!(histogram.bins[dominant] > ManhattanHistogram::ratio * histogram.total)) return;

  // Mean of the doubled angles in the dominant bin: doubling makes
  // directions half a turn apart agree.
  double c = 0.0, s = 0.0;
  for (const Edge& edge : edges) {
    const double phi = ManhattanHistogram::normalize_angle(direction(edge, nullptr));
    if (ManhattanHistogram::bin_of(phi) != dominant) continue;
    c += std::cos(2.0 * phi);
    s += std::sin(2.0 * phi);
  }
  const double alpha = ManhattanHistogram::mean_direction(c, s);
  const Vector2 d1(std::cos(alpha), std::sin(alpha));
  const Vector2 d2(std::cos(alpha + M_PI / 2.0), std::sin(alpha + M_PI / 2.0));
  // The candidate nearer to the u direction, d1 on a tie.
  const Vector2 d = std::fabs(d1.x) >= std::fabs(d2.x) ? d1 : d2;
  x_axis = uv_map::normalized(d.x * x_axis + d.y * y_axis);
  y_axis = uv_map::normalized(vesk::cross(z_axis, x_axis));
}
