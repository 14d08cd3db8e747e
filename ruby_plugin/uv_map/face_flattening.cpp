// Face flattening: faces unfolded into the plane one at a time from an edge
// with known texture coordinates, and the affine transform that carries the
// unfolded group into the texture square.
#include <cmath>
#include <iostream>

#include "uv_map/input_checks.h"
#include "uv_map/korvu_uv_map.h"
#include "uv_map/manhattan_histogram.h"
#include "vesk/matrix.h"

namespace {

using Vector2 = KorvuUVMap::Vector2;
using Vector3 = KorvuUVMap::Vector3;

double distance(const Vector2& a, const Vector2& b) { return vesk::norm(b - a); }

// Squared distance of p from the line through a along the unit vector e.
double squared_line_distance(const Vector3& p, const Vector3& a, const Vector3& e) {
  const Vector3 d = p - a;
  const double along = d * e;
  const double squared = d * d - along * along;
  return squared < 0.0 ? 0.0 : squared;
}

bool face_is_finite(const KorvuUVMap::Face& face) {
  for (const auto& loop : face)
    for (const auto& corner : loop)
      if (!vesk::is_finite(corner.position) || !std::isfinite(corner.texture_coord.x) ||
          !std::isfinite(corner.texture_coord.y))
        return false;
  return true;
}

}  // namespace

void KorvuUVMap::begin_map_face_flatten() {
  mff_z_axis_same_count = mff_z_axis_reverse_count = 0;
  mff_camera_z_axis_same_count = mff_camera_z_axis_reverse_count = 0;
  is_first_map = true;
  first_map_reverse = false;
}

void KorvuUVMap::end_map_face_flatten() const {
  std::cout << " mff_z_axis_same_count()= " << mff_z_axis_same_count << std::endl;
  std::cout << " mff_z_axis_reverse_count()= " << mff_z_axis_reverse_count << std::endl;
  std::cout << " mff_camera_z_axis_same_count()= " << mff_camera_z_axis_same_count << std::endl;
  std::cout << " mff_camera_z_axis_reverse_count()= " << mff_camera_z_axis_reverse_count << std::endl;
}

bool KorvuUVMap::map_face_flatten(Face& face, const Vector3& normal, const Vector3& view) {
  if (!face_is_finite(face) || !vesk::is_finite(normal) || !vesk::is_finite(view)) return false;

  // Reference edge: the first with both texture coordinates known and both
  // its ends and its coordinates apart.
  const DrawTextureCoord* a = nullptr;
  const DrawTextureCoord* b = nullptr;
  for (const auto& loop : face) {
    for (size_t k = 0; k < loop.size() && !a; ++k) {
      const DrawTextureCoord& p = loop[k];
      const DrawTextureCoord& q = loop[(k + 1) % loop.size()];
      if (p.has_texture_coord && q.has_texture_coord && vesk::norm(q.position - p.position) > 1e-5 &&
          distance(p.texture_coord, q.texture_coord) > 1e-5) {
        a = &p;
        b = &q;
      }
    }
    if (a) break;
  }
  if (!a) return false;
  const DrawTextureCoord A = *a, B = *b;  // the corners below are written in place
  const Vector3 x = uv_map::normalized(B.position - A.position);

  // The unknown corner farthest from the edge's line gives the second direction.
  Vector3 c;
  double farthest = -1.0;
  for (const auto& loop : face)
    for (const auto& corner : loop) {
      if (corner.has_texture_coord) continue;
      const double d = squared_line_distance(corner.position, A.position, x);
      if (d > farthest) {
        farthest = d;
        c = corner.position;
      }
    }
  const Vector3 n = vesk::cross(x, c - A.position);
  const Vector3 y_long = vesk::cross(n, x);
  const double y_length = vesk::norm(y_long);
  if (!(y_length > 0.0)) return false;
  Vector3 y = y_long / y_length;
  if (n * normal < 0) y = -1.0 * y;

  ++(normal * view >= 0 ? mff_z_axis_same_count : mff_z_axis_reverse_count);
  ++(camera_z_axis * view >= 0 ? mff_camera_z_axis_same_count : mff_camera_z_axis_reverse_count);

  const Vector2 d = Vector2(B.texture_coord.x - A.texture_coord.x, B.texture_coord.y - A.texture_coord.y);
  const double d_length = vesk::norm(d);
  const Vector2 du(d.x / d_length, d.y / d_length);
  // One model unit becomes one texture unit.
  for (auto& loop : face)
    for (auto& corner : loop) {
      if (corner.has_texture_coord) continue;
      const double U = x * (corner.position - A.position);
      const double V = y * (corner.position - A.position);
      corner.texture_coord = Vector2(A.texture_coord.x + U * du.x + V * du.y, A.texture_coord.y + U * du.y - V * du.x);
      corner.has_texture_coord = true;
      if (is_first_map) {
        is_first_map = false;
        // Compares the turn A -> B -> corner in texture and in the unfolded
        // plane; single precision as the pass has always judged it.
        const float au = float(A.texture_coord.x), av = float(A.texture_coord.y);
        const float bu = float(B.texture_coord.x), bv = float(B.texture_coord.y);
        const float pu = float(corner.texture_coord.x), pv = float(corner.texture_coord.y);
        const float xb = float(x * (B.position - A.position)), yb = float(y * (B.position - A.position));
        const float cuv = (av - pv) * (bu - au) - (au - pu) * (bv - av);
        const float cloc = xb * (0.0f - float(V)) - yb * (0.0f - float(U));
        first_map_reverse = (cuv < 0) != (cloc < 0);
        std::cout << " is_first_map_reverse()= " << (first_map_reverse ? 1 : 0) << std::endl;
      }
    }
  return true;
}

namespace {

// The flatten transform's axes: u along a, v along b = a turned a quarter
// counterclockwise, both in the unfolded plane.
struct FlattenAxes {
  Vector2 a, b;
  void turn_to(const Vector2& new_a) {
    a = new_a;
    b = Vector2(-a.y, a.x);
  }
};

// The principal axis of the unfolded points about their centre c (distances
// scaled by r), with a pointing to positive x. False when the SVD fails.
bool principal_axes(const KorvuUVMap::PointList& flat, const Vector3& c, double r, FlattenAxes& axes) {
  vesk::FixedMatrix<double, 2, 2> scatter, u, s, v;
  for (const Vector3& q : flat) {
    const double px = (q.x - c.x) / r, py = (q.y - c.y) / r;
    scatter(0, 0) += px * px;
    scatter(0, 1) += px * py;
    scatter(1, 1) += py * py;
  }
  scatter(1, 0) = scatter(0, 1);
  if (!vesk::svd(scatter, u, s, v)) return false;
  Vector2 a(u(0, 0), u(1, 0));
  if (a.x < 0) a = Vector2(-a.x, -a.y);
  axes.turn_to(a);
  return true;
}

// When most edges share one direction (up to a quarter turn), u follows
// that direction or its perpendicular, whichever lies nearer the principal
// axis, kept on the principal axis's side.
void align_to_dominant_edges(const KorvuUVMap::EdgeList& edges, FlattenAxes& axes) {
  ManhattanHistogram histogram;
  std::vector<double> folded;
  folded.reserve(edges.size());
  for (const KorvuUVMap::Edge& e : edges) {
    folded.push_back(ManhattanHistogram::normalize_angle(std::atan2(e.end.y - e.start.y, e.end.x - e.start.x)));
    histogram.bins[ManhattanHistogram::bin_of(folded.back())] += 1.0;
    histogram.total += 1.0;
  }
  const int dominant = histogram.max_index();
  if (!(histogram.bins[dominant] > ManhattanHistogram::ratio * histogram.total)) return;
  double sc = 0.0, ss = 0.0;
  for (double theta : folded) {
    if (ManhattanHistogram::bin_of(theta) != dominant) continue;
    sc += std::cos(2.0 * theta);
    ss += std::sin(2.0 * theta);
  }
  const Vector2& a = axes.a;
  const double alpha = ManhattanHistogram::mean_direction(sc, ss);
  const Vector2 d1(std::cos(alpha), std::sin(alpha));
  const Vector2 d2(std::cos(alpha + M_PI / 2.0), std::sin(alpha + M_PI / 2.0));
  Vector2 axis = std::fabs(a.x * d1.x + a.y * d1.y) >= std::fabs(a.x * d2.x + a.y * d2.y) ? d1 : d2;
  std::cout << "MANHATTAN DETECTED " << " xa= " << a.x << ' ' << a.y << " new_xa= " << axis.x << ' ' << axis.y
            << std::endl;
  if (axis.x * a.x + axis.y * a.y < 0) axis = Vector2(-axis.x, -axis.y);
  const double length = vesk::norm(axis);
  axes.turn_to(Vector2(axis.x / length, axis.y / length));
}

// Turns the axes by quarter turns so that heights seen by the viewing camera
// (along y_axis from eye) grow with v: each point votes for one turn. A
// quarter turn is on offer only when the group is not much longer than wide.
void turn_to_camera_heights(const KorvuUVMap::PointList& world, const KorvuUVMap::PointList& flat, uint32_t m,
                            const Vector3& c, const Vector3& eye, const Vector3& y_axis, FlattenAxes& axes) {
  // Widths below this count as none: the group is then a line, never turned.
  constexpr double kFlatWidth = 1e-8;
  constexpr double kLineAspect = 1e10;
  constexpr double kRotatableAspect = 1.4;
  const Vector2 a = axes.a, b = axes.b;
  std::vector<double> py(m), pa(m), pb(m);
  double mean_y = 0.0;
  for (uint32_t i = 0; i < m; ++i) {
    py[i] = (world[i] - eye) * y_axis;
    mean_y += py[i];
  }
  mean_y /= m;
  double a_low = HUGE_VAL, a_high = -HUGE_VAL, b_low = HUGE_VAL, b_high = -HUGE_VAL;
  for (uint32_t i = 0; i < m; ++i) {
    const double qx = flat[i].x - c.x, qy = flat[i].y - c.y;
    pa[i] = a.x * qx + a.y * qy;
    pb[i] = b.x * qx + b.y * qy;
    a_low = std::fmin(a_low, pa[i]);
    a_high = std::fmax(a_high, pa[i]);
    b_low = std::fmin(b_low, pb[i]);
    b_high = std::fmax(b_high, pb[i]);
  }
  const double aspect_xy = b_high - b_low > kFlatWidth ? (a_high - a_low) / (b_high - b_low) : kLineAspect;
  const bool can_rotate_90 = aspect_xy < kRotatableAspect;
  std::cout << " aspect_xy= " << aspect_xy << std::endl;
  std::cout << " can_rotate_90= " << (can_rotate_90 ? 1 : 0) << std::endl;
  // Votes for no turn, a quarter turn counterclockwise, one clockwise and a
  // half turn, by the direction (in degrees) of the point's height change.
  uint32_t votes[4] = {0, 0, 0, 0};
  for (uint32_t i = 0; i < m; ++i) {
    const double dy = py[i] - mean_y;
    double phi = std::atan2(dy * pa[i], dy * pb[i]) * 180.0 / M_PI;
    if (phi < 0) phi += 360.0;
    if (can_rotate_90 && phi > 45 && phi < 135)
      ++votes[1];
    else if (can_rotate_90 && phi > 225 && phi < 315)
      ++votes[2];
    else
      ++votes[dy * pb[i] < 0 ? 3 : 0];
  }
  int winner = 0;
  for (int k = 1; k < 4; ++k)
    if (votes[k] > votes[winner]) winner = k;
  if (winner == 1) {
    axes.a = Vector2(-b.x, -b.y);
    axes.b = a;
  } else if (winner == 2) {
    axes.a = b;
    axes.b = Vector2(-a.x, -a.y);
  } else if (winner == 3) {
    axes.a = Vector2(-a.x, -a.y);
    axes.b = Vector2(-b.x, -b.y);
  }
}

// The affine transform t (u = t0 x + t1 y + t4, v = t2 x + t3 y + t5) that
// puts the unfolded points, with a margin, into the unit square stretched to
// the texture's aspect. False when the fit has no finite positive extent.
bool fit_into_texture(const KorvuUVMap::PointList& flat, const Vector3& c, double r, const FlattenAxes& axes,
                      uint32_t width, uint32_t height, double* t) {
  // The margin round the group, as a fraction of its shorter extent.
  constexpr double kMargin = 0.05;
  const Vector2 a = axes.a, b = axes.b;
  double pu_low = HUGE_VAL, pu_high = -HUGE_VAL, pv_low = HUGE_VAL, pv_high = -HUGE_VAL;
  for (const Vector3& q : flat) {
    const double pu = (a.x * (q.x - c.x) + a.y * (q.y - c.y)) / r;
    const double pv = (b.x * (q.x - c.x) + b.y * (q.y - c.y)) / r;
    pu_low = std::fmin(pu_low, pu);
    pu_high = std::fmax(pu_high, pu);
    pv_low = std::fmin(pv_low, pv);
    pv_high = std::fmax(pv_high, pv);
  }
  const double ru = pu_high - pu_low, rv = pv_high - pv_low;
  const double g = kMargin * (ru < rv ? ru : rv);
  double fu = ru + 2 * g, fv = rv + 2 * g;
  const double w = width, h = height;
  if (fu > fv && h / w > fv / fu)
    fv = fu * h / w;
  else
    fu = fv * w / h;
  t[0] = a.x / (r * fu);
  t[1] = a.y / (r * fu);
  t[4] = (-(a.x * c.x + a.y * c.y) / r - (pu_low - g)) / fu;
  t[2] = b.x / (r * fv);
  t[3] = b.y / (r * fv);
  t[5] = (-(b.x * c.x + b.y * c.y) / r - (pv_low - g)) / fv;
  return fu > 0 && fv > 0 && std::isfinite(fu) && std::isfinite(fv);
}

}  // namespace

bool KorvuUVMap::build_flatten_transform(const PointList& world, PointList flat, const EdgeList& edges,
                                         uint32_t width, uint32_t height) {
  if (flat.size() <= 2) return false;
  // Without a texture size there is no aspect to fit to.
  if (width == 0 || height == 0) return false;
  if (!uv_map::all_finite(world) || !uv_map::all_finite(flat) || !uv_map::all_finite(edges)) return false;
  map_kind = kAffine;
  if (first_map_reverse)
    for (Vector3& q : flat) q.x = -q.x;

  const Vector3 c = uv_map::mean_point(flat);
  const double r = uv_map::largest_distance(flat, c);
  if (!(r > 0.0)) return false;
  FlattenAxes axes;
  if (!principal_axes(flat, c, r, axes)) return false;
  // Edge directions, unmirrored.
  align_to_dominant_edges(edges, axes);

  uint32_t side = texture_side;
  if (side == kCameraSide && has_viewing_camera)
    side = mff_camera_z_axis_same_count < mff_camera_z_axis_reverse_count ? kFront : kBack;
  if ((side == kFront || side == kCameraSide) && mff_z_axis_same_count < mff_z_axis_reverse_count) {
    axes.a = Vector2(-axes.a.x, -axes.a.y);
    std::cout << "Flipping x axis front" << std::endl;
  } else if (side == kBack && mff_z_axis_same_count >= mff_z_axis_reverse_count) {
    axes.a = Vector2(-axes.a.x, -axes.a.y);
    std::cout << "Flipping x axis back" << std::endl;
  }

  const uint32_t m = world.size() < flat.size() ? world.size() : flat.size();
  if (has_viewing_camera && m > 0) turn_to_camera_heights(world, flat, m, c, camera_eye, camera_y_axis, axes);

  const bool fitted = fit_into_texture(flat, c, r, axes, width, height, flatten_transform);
  // The fit ran on mirrored points; the transform takes unmirrored ones.
  if (first_map_reverse) {
    flatten_transform[0] = -flatten_transform[0];
    flatten_transform[2] = -flatten_transform[2];
  }
  return fitted;
}
