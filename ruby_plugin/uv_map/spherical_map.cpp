// Spherical map builder: the projection centre where the face normal lines
// meet, refined by damped Gauss-Newton steps, and the frame and bounds of an
// azimuthal-equidistant map around it; a fitted planar map when that fails.
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "surface/scatter_decomposition.h"
#include "uv_map/input_checks.h"
#include "uv_map/korvu_uv_map.h"
#include "uv_map/small_linear_solve.h"

using uv_map::normalized;

namespace {

using Vector3 = uv_map::Vector3;

// Shortest lengths a normal, a tangent or a face-to-centre vector may have
// and still give a direction.
constexpr double kShortest = 1e-5;
constexpr double kFirstDamping = 1.1e-6;
constexpr double kSmallestDamping = 1e-6;

void add_outer(double m[3][3], const Vector3& v) {
  const double c[3] = {v.x, v.y, v.z};
  for (int i = 0; i < 3; ++i)
    for (int k = i; k < 3; ++k) {
      m[i][k] += c[i] * c[k];
      m[k][i] = m[i][k];
    }
}

void add_scaled(double b[3], const Vector3& v, double s) {
  b[0] += v.x * s;
  b[1] += v.y * s;
  b[2] += v.z * s;
}

// The faces the error and the steps count: a normal that gives a direction
// and a centre not on the face's own point.
bool counts(const KorvuUVMap::FacePlane& face, const Vector3& centre) {
  return vesk::norm(face.normal) >= kShortest && vesk::norm(centre - face.center) >= kShortest;
}

// Solves the damped normal equations of one step and moves the centre
// against the gradient. A singular system leaves the centre where it is:
// the caller's error test then judges a step of nothing.
void damped_step(double m[3][3], const double q[3], double damping, Vector3& centre) {
  for (int i = 0; i < 3; ++i) m[i][i] *= 1.0 + damping;
  double inverse[3][3];
  if (!uv_map::invert_3x3(m, inverse)) return;
  const Vector3 delta(inverse[0][0] * q[0] + inverse[0][1] * q[1] + inverse[0][2] * q[2],
                      inverse[1][0] * q[0] + inverse[1][1] * q[1] + inverse[1][2] * q[2],
                      inverse[2][0] * q[0] + inverse[2][1] * q[1] + inverse[2][2] * q[2]);
  centre -= delta;
}

}  // namespace

bool KorvuUVMap::build(const PointList& points, FacePlaneList& face_planes, const EdgeList& edges, uint32_t width,
                       uint32_t height) {
  if (!uv_map::all_finite(points) || !uv_map::all_finite(face_planes) || !uv_map::all_finite(edges)) return false;
  if (build_spherical_map(points, face_planes, edges, width, height)) return true;
  std::cout << "WARNING: SPHERICAL TRANSFORM FAILED" << std::endl;
  return build_planar_map(points, face_planes, edges, width, height);
}

bool KorvuUVMap::build_spherical_map(const PointList& points, FacePlaneList& face_planes, const EdgeList& edges,
                                     uint32_t width, uint32_t height) {
  map_kind = kPlanar;
  Vector3 centre;
  double quality = 0.0;
  if (!find_projection_center(face_planes, centre, quality)) return false;
  if (!set_projection_frame(points, face_planes, centre, width, height, quality)) return false;
  set_manhattan_frame(edges, false);
  if (quality < quality_threshold) {
    map_kind = kPlanar;
    return set_bound_and_scale_planar(points, width, height);
  }
  map_kind = kSpherical;
  return set_bound_and_scale_spherical(points, width, height);
}

bool KorvuUVMap::find_projection_center(FacePlaneList& face_planes, Vector3& centre, double& quality) const {
  if (!initialize_projection_center(face_planes, centre, quality)) return false;
  // Nearly parallel normals leave the centre ill defined: it only serves as
  // the origin of a planar map, so it is not refined.
  if (quality < quality_threshold) return true;
  orient_face_planes(face_planes, centre);
  double error = compute_error_normal_diff(face_planes, centre);
  double damping = kFirstDamping;
  for (int i = 0; i < 100; ++i)
    if (!update(face_planes, damping, centre, error)) break;
  return true;
}

bool KorvuUVMap::initialize_projection_center(const FacePlaneList& face_planes, Vector3& centre,
                                              double& quality) const {
  if (face_planes.empty()) return false;
  // Each face's normal line adds the two directions across it: the centre
  // is the point nearest to all lines in least squares.
  double a[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  double b[3] = {0, 0, 0};
  int used = 0;
  Vector3 centre_sum;
  for (const FacePlane& face : face_planes) {
    const double length = vesk::norm(face.normal);
    if (length < kShortest) continue;
    const Vector3 n = face.normal / length;
    Vector3 t;
    if (!find_plane_tangent(n, face.center, t)) continue;
    add_outer(a, t);
    add_scaled(b, t, t * face.center);
    const Vector3 s = vesk::cross(t, n);
    const double s_length = vesk::norm(s);
    if (s_length < kShortest) continue;
    const Vector3 s_unit = s / s_length;
    add_outer(a, s_unit);
    add_scaled(b, s_unit, s_unit * face.center);
    centre_sum += face.center;
    ++used;
  }
  if (used <= 1) return false;
  surface::Scatter3 scatter;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) scatter.m[i][k] = a[i][k];
  Vector3 columns[3];
  double singular[3];
  if (!surface::decompose_scatter(scatter, columns, singular) || !(singular[0] > 0.0)) return false;
  quality = singular[2] / singular[0];
  double c[3];
  if (uv_map::solve_3x3(a, b, c)) {
    centre = Vector3(c[0], c[1], c[2]);
  } else {
    // Parallel lines meet nowhere; the map will be planar and the centre only
    // its origin, so the faces' mean point serves.
    centre = centre_sum / double(used);
  }
  return true;
}

bool KorvuUVMap::find_plane_tangent(const Vector3& normal, const Vector3& point, Vector3& tangent) {
  const double n[3] = {normal.x, normal.y, normal.z};
  int order[3] = {0, 1, 2};
  // Largest magnitude first; on a tie the lower axis first.
  for (int i = 1; i < 3; ++i)
    for (int j = i; j > 0 && std::fabs(n[order[j]]) > std::fabs(n[order[j - 1]]); --j) std::swap(order[j], order[j - 1]);
  for (int k : order) {
    Vector3 p;
    if (std::fabs(n[k]) > kShortest) {
      const double along = (normal * point) / n[k];
      p = Vector3(k == 0 ? along : 0.0, k == 1 ? along : 0.0, k == 2 ? along : 0.0);
    } else {
      p = point + Vector3(k == 0 ? 1.0 : 0.0, k == 1 ? 1.0 : 0.0, k == 2 ? 1.0 : 0.0);
    }
    const Vector3 t = p - point;
    const double length = vesk::norm(t);
    if (length > 1e-4) {
      tangent = t / length;
      return true;
    }
  }
  // A face centred where every axis crosses its plane (the world origin)
  // still has a plane: a direction across the smallest normal component
  // lies in it.
  const int k = order[2];
  const Vector3 t = vesk::cross(normal, Vector3(k == 0 ? 1.0 : 0.0, k == 1 ? 1.0 : 0.0, k == 2 ? 1.0 : 0.0));
  const double length = vesk::norm(t);
  if (!(length > 1e-4)) return false;
  tangent = t / length;
  return true;
}

void KorvuUVMap::orient_face_planes(FacePlaneList& face_planes, const Vector3& centre) {
  uint32_t towards = 0, away = 0;
  for (const FacePlane& face : face_planes) ((centre - face.center) * face.normal >= 0.0 ? towards : away) += 1;
  if (towards < away)
    for (FacePlane& face : face_planes) face.normal = -1.0 * face.normal;
}

double KorvuUVMap::compute_error_normal_diff(const FacePlaneList& face_planes, const Vector3& centre) {
  double sum = 0.0;
  uint32_t count = 0;
  for (const FacePlane& face : face_planes) {
    if (!counts(face, centre)) continue;
    const Vector3 u = normalized(centre - face.center);
    const Vector3 r = u - normalized(face.normal);
    const double e = r * r;
    sum += e * e;
    ++count;
  }
  return count ? sum / count : 0.0;
}

double KorvuUVMap::compute_error_angle_diff(const FacePlaneList& face_planes, const Vector3& centre) {
  double sum = 0.0;
  uint32_t count = 0;
  for (const FacePlane& face : face_planes) {
    if (!counts(face, centre)) continue;
    const double c = normalized(face.normal) * normalized(centre - face.center);
    const double e = 1.0 - c * c;
    sum += e * e;
    ++count;
  }
  return count ? sum / count : 0.0;
}

bool KorvuUVMap::update_internal_normal_diff(const FacePlaneList& face_planes, double damping, Vector3& centre,
                                             double& error) {
  double m[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  double q[3] = {0, 0, 0};
  for (const FacePlane& face : face_planes) {
    if (!counts(face, centre)) continue;
    const double g = vesk::norm(centre - face.center);
    const Vector3 u = (centre - face.center) / g;
    const Vector3 r = u - normalized(face.normal);
    const double e = r * r;
    const Vector3 grad = (2.0 / g) * (r - (u * r) * u);
    add_outer(m, grad);
    add_scaled(q, grad, e);
  }
  damped_step(m, q, damping, centre);
  error = compute_error_normal_diff(face_planes, centre);
  return true;
}

bool KorvuUVMap::update_internal_angle_diff(const FacePlaneList& face_planes, double damping, Vector3& centre,
                                            double& error) {
  double m[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  double q[3] = {0, 0, 0};
  for (const FacePlane& face : face_planes) {
    if (!counts(face, centre)) continue;
    const Vector3 d = centre - face.center;
    const double g = vesk::norm(d);
    const Vector3 n = normalized(face.normal);
    const double c = n * (d / g);
    const double e = 1.0 - c * c;
    const Vector3 grad = (-2.0 * c) * ((1.0 / g) * n - (c / (g * g)) * d);
    add_outer(m, grad);
    add_scaled(q, grad, e);
  }
  damped_step(m, q, damping, centre);
  // Reported in the normal-difference measure, so that the step control
  // compares one measure throughout.
  error = compute_error_normal_diff(face_planes, centre);
  return true;
}

bool KorvuUVMap::update(const FacePlaneList& face_planes, double& damping, Vector3& centre, double& error) const {
  const double factor = std::rand() / 2147483647.0 + 4.0;
  const Vector3 kept_centre = centre;
  const double kept_error = error;
  // A step that raises the error by up to 0.1 % is still taken: it lets the
  // search cross flat stretches.
  const double target = 1.001 * error;
  const double tries[3] = {damping / factor, damping, damping * factor};
  for (double trial : tries) {
    if (!(trial > kSmallestDamping)) continue;
    update_internal_normal_diff(face_planes, trial, centre, error);
    if (error < target) {
      damping = trial;
      return true;
    }
    centre = kept_centre;
    error = kept_error;
  }
  damping = kFirstDamping;
  for (int i = 0; i < 60; ++i) {
    update_internal_normal_diff(face_planes, damping, centre, error);
    if (error < target) return true;
    centre = kept_centre;
    error = kept_error;
    damping *= factor;
  }
  return false;
}

bool KorvuUVMap::set_projection_frame(const PointList& points, const FacePlaneList& face_planes,
                                      const Vector3& centre, uint32_t /*width*/, uint32_t /*height*/,
                                      double quality) {
  if (points.empty()) return false;
  origin = centre;
  plane_centroid = uv_map::mean_point(points);
  set_z_axis_using_plane_centers(points, face_planes, centre, quality);
  plane_normal = z_axis;
  plane_offset = -(z_axis * origin);
  PointList projected;
  for (const Vector3& p : points) projected.push_back(p - (z_axis * p + plane_offset) * z_axis);
  const Vector3 m = uv_map::mean_point(projected);
  surface::Scatter3 scatter;
  for (const Vector3& q : projected) scatter.add(q - m, 1.0 / projected.size());
  Vector3 columns[3];
  double singular[3];
  if (!surface::decompose_scatter(scatter, columns, singular)) return false;
  x_axis = normalized(columns[0]);
  y_axis = normalized(vesk::cross(z_axis, x_axis));
  double x_low = HUGE_VAL, x_high = -HUGE_VAL, y_low = HUGE_VAL, y_high = -HUGE_VAL;
  for (const Vector3& q : projected) {
    const double x = (q - m) * x_axis, y = (q - m) * y_axis;
    x_low = std::fmin(x_low, x);
    x_high = std::fmax(x_high, x);
    y_low = std::fmin(y_low, y);
    y_high = std::fmax(y_high, y);
  }
  const double aspect_xy = y_high - y_low > 1e-8 ? (x_high - x_low) / (y_high - y_low) : 1e10;
  orient_plane_frame(face_planes, aspect_xy);
  return true;
}

void KorvuUVMap::set_z_axis_using_plane_centers(const PointList& /*points*/, const FacePlaneList& face_planes,
                                                const Vector3& centre, double quality) {
  Vector3 sum;
  for (const FacePlane& face : face_planes) {
    const Vector3 v = quality < quality_threshold ? face.normal : face.center - centre;
    const double length = vesk::norm(v);
    if (length > kShortest) sum += v / length;
  }
  z_axis = vesk::norm(sum) < kShortest ? Vector3(0, 0, 1) : sum / vesk::norm(sum);
}

void KorvuUVMap::set_z_axis_using_plane_normals(const PointList& /*points*/, const FacePlaneList& face_planes,
                                                const Vector3& centre, double /*quality*/) {
  surface::Scatter3 scatter;
  for (const FacePlane& face : face_planes)
    if (vesk::norm(face.normal) >= kShortest) scatter.add(normalized(face.normal));
  Vector3 columns[3];
  double singular[3];
  Vector3 z = surface::decompose_scatter(scatter, columns, singular) ? columns[0] : Vector3();
  uint32_t along = 0, against = 0;
  for (const FacePlane& face : face_planes) ((face.center - centre) * z < 0.0 ? against : along) += 1;
  if (against > along) z = -1.0 * z;
  z_axis = vesk::norm(z) < kShortest ? Vector3(0, 0, 1) : normalized(z);
}

bool KorvuUVMap::set_bound_and_scale_spherical(const PointList& points, uint32_t width, uint32_t height) {
  if (points.size() < 3) return false;
  u_min = v_min = u_max = v_max = 0.0;
  u_scale = v_scale = 1.0;
  double low_u = HUGE_VAL, high_u = -HUGE_VAL, low_v = HUGE_VAL, high_v = -HUGE_VAL;
  for (const Vector3& p : points) {
    const Vector2 raw = raw_spherical_coord(p);
    low_u = std::fmin(low_u, raw.x);
    high_u = std::fmax(high_u, raw.x);
    low_v = std::fmin(low_v, raw.y);
    high_v = std::fmax(high_v, raw.y);
  }
  return apply_bounds_rule(low_u, high_u, low_v, high_v, width, height);
}
