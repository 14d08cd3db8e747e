// Evaluation, sampling and the closest-point search of the cubic curve.
#include <cfloat>
#include <cmath>

#include "bezier/bezier3d.h"

BezierPoint Bezier3D::value(const BezierPolygon& p, double t) {
  const double s = 1.0 - t;
  return (s * s * s) * p[0] + (3.0 * s * s * t) * p[1] + (3.0 * s * t * t) * p[2] +
         (t * t * t) * p[3];
}

BezierPoint Bezier3D::first_derivative(const BezierPolygon& p, double t) {
  const double s = 1.0 - t;
  return (-3.0 * s * s) * p[0] + (3.0 * s * s - 6.0 * t * s) * p[1] +
         (6.0 * t * s - 3.0 * t * t) * p[2] + (3.0 * t * t) * p[3];
}

BezierPoint Bezier3D::second_derivative(const BezierPolygon& p, double t) {
  const double s = 1.0 - t;
  return (6.0 * s) * p[0] + (18.0 * t - 12.0) * p[1] + (6.0 - 18.0 * t) * p[2] + (6.0 * t) * p[3];
}

BezierPoint Bezier3D::value_polynomial(const BezierPolygon& c, double t) {
  return c[0] + t * c[1] + (t * t) * c[2] + (t * t * t) * c[3];
}

void Bezier3D::control_to_polynomial(const BezierPolygon& p, BezierPolygon& c) {
  c[0] = p[0];
  c[1] = 3.0 * p[1] - 3.0 * p[0];
  c[2] = 3.0 * p[0] - 6.0 * p[1] + 3.0 * p[2];
  c[3] = p[3] - p[0] + 3.0 * p[1] - 3.0 * p[2];
}

void Bezier3D::polynomial_to_control(BezierPolygon& p, const BezierPolygon& c) {
  p[0] = c[0];
  p[1] = c[0] + c[1] / 3.0;
  p[2] = c[0] + (2.0 / 3.0) * c[1] + c[2] / 3.0;
  p[3] = c[0] + c[1] + c[2] + c[3];
}

bool Bezier3D::sample(const BezierPolygon& p, unsigned n, BezierSamples& out) {
  out.clear();
  if (n < 2) return false;
  const double last = double(n - 1);
  for (unsigned i = 0; i + 1 < n && !out.full(); ++i) out.push_back(value(p, double(i) / last));
  out.push_back(value(p, 1.0));  // dropped when the list is already full
  return true;
}

bool Bezier3D::sample(const BezierPolygon& p, unsigned n, std::vector<BezierPoint>& out) {
  out.clear();
  if (n < 2) return false;
  out.reserve(n);
  const double last = double(n - 1);
  for (unsigned i = 0; i + 1 < n; ++i) out.push_back(value(p, double(i) / last));
  out.push_back(value(p, 1.0));
  return true;
}

bool Bezier3D::closest_point_on_line_segment(const BezierPoint& a, const BezierPoint& b,
                                             const BezierPoint& p, bool clamp, BezierPoint& out) {
  const double length = norm(b - a);
  const BezierPoint u = (b - a) / length;
  const double t = u * (p - a);
  // A zero-length segment makes t NaN and so counts as lying outside.
  if (t >= 0.0 && t <= length) {
    out = a + t * u;
    return true;
  }
  if (!clamp) return false;
  out = norm(p - b) <= norm(p - a) ? b : a;
  return true;
}

double Bezier3D::find_closest_point_roughly(const BezierPolygon& p, const BezierPoint& point,
                                            unsigned n, std::vector<BezierPoint>& polyline) {
  if (polyline.empty()) sample(p, n, polyline);
  if (n == 0) return 0.0;

  double best = DBL_MAX;
  size_t best_index = 0;
  BezierPoint best_point;
  bool found = false;
  for (size_t i = 0; i + 1 < polyline.size(); ++i) {
    BezierPoint q;
    // Walked from point i+1 to point i, so a tie between the ends takes i.
    closest_point_on_line_segment(polyline[i + 1], polyline[i], point, true, q);
    const double d = norm(q - point);
    if (d < best) {
      best = d;
      best_index = i;
      best_point = q;
      found = true;
    }
  }
  if (!found) return 0.0;

  const double length = norm(polyline[best_index + 1] - polyline[best_index]);
  const double f = length > 0.0 ? norm(best_point - polyline[best_index]) / length : 0.0;
  // Divided by n rather than n - 1: the estimate only seeds the refinement.
  return double(best_index) / double(n) + f / double(n);
}

double Bezier3D::refine_closest_point(const BezierPolygon& p, const BezierPoint& point, double t0,
                                      BezierPoint& out, double& t) {
  t = t0;
  for (int k = 1;; ++k) {
    const BezierPoint d1 = first_derivative(p, t);
    const BezierPoint q = value(p, t);
    const BezierPoint r = point - q;
    const double g = r * d1;
    const double h = r * second_derivative(p, t) - d1 * d1;
    // The tolerance on g is absolute (a squared length); a flat h or a NaN
    // stops the iteration where it stands.
    if (std::fabs(g) > 0.001 && std::fabs(h) > 1e-5 && k < 10) {
      t -= g / h;
      continue;
    }
    out = q;
    return r * r;
  }
}

double Bezier3D::find_t(const BezierPolygon& p, const BezierPoint& point) {
  std::vector<BezierPoint> polyline;
  const double t0 = find_closest_point_roughly(p, point, 1000, polyline);
  BezierPoint q;
  double t = t0;
  refine_closest_point(p, point, t0, q, t);
  // Newton's products overflow for curves near the largest double; the rough
  // parameter is then the better answer.
  return std::isfinite(t) ? t : t0;
}
