// Fitting one cubic to 2..17 ordered samples: chord-length parameters and a
// linear least-squares solve for the inner control points, alternating
// projection and re-solve, then a damped refinement that weighs the error
// across the curve fully and the error along it by lambda^2.
#include <algorithm>
#include <cmath>
#include <utility>

#include "bezier/bezier3d.h"

bool Bezier3D::sample_limit_exceeded = false;

namespace {

constexpr double kPivotFloor = 1e-9;
constexpr double kErrorGoal = 0.001;

// Gaussian elimination with partial pivoting (on equal magnitudes the upper
// row stays). A pivot below the floor ends the elimination and the right-hand
// side as transformed so far is taken as the solution: singular normal
// equations give a finite answer, never a division by zero.
template <int N>
void solve_with_pivot_floor(double a[N][N], double b[N], double x[N]) {
  int k = 0;
  for (; k < N; ++k) {
    int pivot = k;
    for (int i = k + 1; i < N; ++i)
      if (std::fabs(a[i][k]) > std::fabs(a[pivot][k])) pivot = i;
    if (pivot != k) {
      for (int j = 0; j < N; ++j) std::swap(a[k][j], a[pivot][j]);
      std::swap(b[k], b[pivot]);
    }
    if (std::fabs(a[k][k]) < kPivotFloor) break;
    for (int i = k + 1; i < N; ++i) {
      const double f = a[i][k] / a[k][k];
      for (int j = k; j < N; ++j) a[i][j] -= f * a[k][j];
      b[i] -= f * b[k];
    }
    const double inverse = 1.0 / a[k][k];
    for (int j = k; j < N; ++j) a[k][j] *= inverse;
    b[k] *= inverse;
  }
  if (k < N) {
    std::copy(b, b + N, x);
    return;
  }
  for (int i = N - 1; i >= 0; --i) {
    double s = b[i];
    for (int j = i + 1; j < N; ++j) s -= a[i][j] * x[j];
    x[i] = s;
  }
}

double coordinate(const BezierPoint& p, int c) { return c == 0 ? p.x : (c == 1 ? p.y : p.z); }

double& coordinate(BezierPoint& p, int c) { return c == 0 ? p.x : (c == 1 ? p.y : p.z); }

// Unit length, except that a zero vector stays zero and so adds nothing.
BezierPoint unit(const BezierPoint& v) {
  const double length = norm(v);
  return length == 0.0 ? v : v / length;
}

bool is_finite(const BezierPolygon& p) {
  return vesk::is_finite(p[0]) && vesk::is_finite(p[1]) && vesk::is_finite(p[2]) &&
         vesk::is_finite(p[3]);
}

// Normal equations of the six unknowns P1.x, P2.x, P1.y, P2.y, P1.z, P2.z:
// `across` for the distance across the curve, `along` for the part along it.
struct NormalEquations {
  double across[6][6] = {};
  double along[6][6] = {};
  double across_rhs[6] = {};
  double along_rhs[6] = {};
};

// Tries (across + lambda^2 along) x = rhs, doubling lambda up to 1 until the
// candidate's error is under five times the current one. False when even
// lambda = 1 is rejected; the polygon then keeps its last accepted state.
bool stable_update(BezierPolygon& p, double& error, double& lambda, const BezierSamples& samples,
                   const std::vector<double>& t, const NormalEquations& eq) {
  if (error < kErrorGoal) return true;
  lambda = std::max(lambda / 2.0, 0.001);
  bool capped = false;
  const unsigned n = samples.size();
  while (error > kErrorGoal) {
    const double l2 = lambda * lambda;
    double a[6][6];
    double b[6];
    double x[6];
    for (int i = 0; i < 6; ++i) {
      for (int j = 0; j < 6; ++j) a[i][j] = eq.across[i][j] + l2 * eq.along[i][j];
      b[i] = eq.across_rhs[i] + l2 * eq.along_rhs[i];
    }
    solve_with_pivot_floor<6>(a, b, x);

    BezierPolygon candidate;
    candidate[0] = samples[0];
    candidate[1] = BezierPoint(x[0], x[2], x[4]);
    candidate[2] = BezierPoint(x[1], x[3], x[5]);
    candidate[3] = samples[n - 1];
    const double f = Bezier3D::compute_average_error(candidate, samples, t);
    if (f < 5.0 * error) {
      p = candidate;
      error = f;
      return true;
    }
    if (capped) return false;
    lambda *= 2.0;
    if (lambda > 1.0) {
      lambda = 1.0;
      capped = true;
    }
  }
  return true;
}

}  // namespace

bool Bezier3D::fit_to_points(BezierPolygon& p, const BezierSamples& samples, double& error,
                             std::vector<double>* params) {
  const BezierSamples copy = samples;
  return fit_to_points_internal(p, copy, error, params);
}

bool Bezier3D::fit_to_points_internal(BezierPolygon& p, const BezierSamples& samples,
                                      double& error, std::vector<double>* params) {
  sample_limit_exceeded = false;
  error = 0.0;
  const unsigned n = samples.size();
  if (n > max_bezier_samples() + 2) {
    sample_limit_exceeded = true;
    return false;
  }
  if (n < 2) return false;
  for (const BezierPoint& s : samples)
    if (!vesk::is_finite(s)) return false;

  if (n == 2) {
    const BezierPoint d = (samples[1] - samples[0]) / 3.0;
    BezierPolygon line;
    line[0] = samples[0];
    line[1] = samples[0] + d;
    line[2] = samples[0] + 2.0 * d;
    line[3] = samples[1];
    // Ends near the largest double overflow their difference.
    if (!is_finite(line)) return false;
    p = line;
    if (params) *params = {0.0, 1.0};
    return true;
  }

  // Three samples leave nothing to fit against: the midpoints are added so
  // that the inner control points are still determined.
  BezierSamples w;
  if (n == 3) {
    w.push_back(samples[0]);
    w.push_back((samples[0] + samples[1]) / 2.0);
    w.push_back(samples[1]);
    w.push_back((samples[1] + samples[2]) / 2.0);
    w.push_back(samples[2]);
  } else {
    w = samples;
  }
  const unsigned m = w.size();

  std::vector<double> t(m, 0.0);
  double total = 0.0;
  for (unsigned k = 1; k < m; ++k) {
    total += norm(w[k] - w[k - 1]);
    t[k] = total;
  }
  // Coincident samples have no chord to parametrise by.
  if (!(total > 0.0) || !std::isfinite(total)) return false;
  for (unsigned k = 1; k < m; ++k) t[k] /= total;

  BezierPolygon curve;
  solve_bezier1(curve, w, t);

  if (m > 4) {
    double round_error = 10000.0;
    for (int i = 0; i <= 9 || (i <= 99 && round_error > kErrorGoal); ++i) {
      double sum = 0.0;
      for (unsigned j = 1; j + 1 < m; ++j) {
        BezierPoint q;
        sum += refine_closest_point(curve, w[j], t[j], q, t[j]);
      }
      round_error = std::sqrt(sum / double(m - 2));
      solve_bezier1(curve, w, t);
    }
    error = round_error;
  }

  const BezierPolygon kept_curve = curve;
  const std::vector<double> kept_t = t;
  const double kept_error = error;
  if (solve_bezier_iterate2(curve, w, error, t, 0.001) && error > kept_error) {
    curve = kept_curve;
    t = kept_t;
    error = kept_error;
  }

  curve[0] = samples[0];
  curve[3] = samples[n - 1];
  if (!is_finite(curve) || !std::isfinite(error)) {
    error = 0.0;
    return false;
  }

  if (params) {
    t[0] = 0.0;
    t[m - 1] = 1.0;
    if (n == 3)
      *params = {0.0, t[2], 1.0};
    else
      *params = t;
  }
  p = curve;
  return true;
}

bool Bezier3D::solve_bezier1(BezierPolygon& p, const BezierSamples& samples,
                             const std::vector<double>& t) {
  for (int c = 0; c < 3; ++c) solve_control_points(samples, t, c, p);
  return true;
}

void Bezier3D::solve_control_points(const BezierSamples& samples, const std::vector<double>& t,
                                    int c, BezierPolygon& p) {
  const unsigned n = samples.size();
  const double first = coordinate(samples[0], c);
  const double last = coordinate(samples[n - 1], c);
  double a[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
  double b[2] = {0.0, 0.0};
  for (unsigned i = 1; i + 1 < n; ++i) {
    const double ti = t[i];
    const double u = 1.0 - ti;
    const double b1 = 3.0 * ti * u * u;
    const double b2 = 3.0 * ti * ti * u;
    const double g = coordinate(samples[i], c) - u * u * u * first - ti * ti * ti * last;
    a[0][0] += b1 * b1;
    a[0][1] += b1 * b2;
    a[1][1] += b2 * b2;
    b[0] += b1 * g;
    b[1] += b2 * g;
  }
  a[1][0] = a[0][1];
  double x[2];
  solve_with_pivot_floor<2>(a, b, x);
  coordinate(p[0], c) = first;
  coordinate(p[1], c) = x[0];
  coordinate(p[2], c) = x[1];
  coordinate(p[3], c) = last;
}

double Bezier3D::compute_average_error(const BezierPolygon& p, const BezierSamples& samples,
                                       const std::vector<double>& t) {
  const unsigned n = samples.size();
  if (n <= 2) return 0.0;
  double sum = 0.0;
  for (unsigned i = 1; i + 1 < n; ++i) {
    const BezierPoint d = samples[i] - value(p, t[i]);
    sum += d * d;
  }
  return std::sqrt(sum / double(n - 2));
}

bool Bezier3D::solve_bezier_iterate2(BezierPolygon& p, const BezierSamples& samples,
                                     double& error, std::vector<double>& t, double lambda0) {
  const unsigned n = samples.size();
  if (n <= 4) return true;  // four samples are interpolated by the linear solve
  double lambda = lambda0;
  std::vector<BezierPoint> residuals(n);
  // The damped steps accept a curve up to five times worse than the current
  // one, so the rounds wander around the minimum; the best curve they reached
  // is the one kept, not wherever the last round happened to land.
  BezierPolygon best_p = p;
  std::vector<double> best_t = t;
  double best_error = error;
  bool have_best = false;
  bool accepted = true;
  for (int k = 1; k <= 300; ++k) {
    double sum = 0.0;
    for (unsigned i = 1; i + 1 < n; ++i) {
      BezierPoint q;
      sum += refine_closest_point(p, samples[i], t[i], q, t[i]);
      residuals[i] = samples[i] - q;
    }
    error = std::sqrt(sum / double(n - 2));
    accepted = solve_bezier2_stable(p, error, lambda, samples, t, residuals);
    if (!have_best || error < best_error) {
      best_p = p;
      best_t = t;
      best_error = error;
      have_best = true;
    }
    if (!accepted || !(error > kErrorGoal)) break;
  }
  p = best_p;
  t = best_t;
  error = best_error;
  return accepted;
}

bool Bezier3D::solve_bezier2_stable(BezierPolygon& p, double& error, double& lambda,
                                    const BezierSamples& samples, const std::vector<double>& t,
                                    const std::vector<BezierPoint>& residuals) {
  const unsigned n = samples.size();
  NormalEquations eq;
  for (unsigned i = 1; i + 1 < n; ++i) {
    const double ti = t[i];
    const double u = 1.0 - ti;
    const double b1 = 3.0 * ti * u * u;
    const double b2 = 3.0 * ti * ti * u;
    const BezierPoint target = samples[i] - (u * u * u) * samples[0] - (ti * ti * ti) * samples[n - 1];

    // D points from the curve to the sample, N1 is the second direction
    // across the curve and N2 lies along it.
    const BezierPoint tangent = unit(first_derivative(p, ti));
    const BezierPoint d = unit(residuals[i]);
    const BezierPoint n1 = unit(cross(tangent, d));
    const BezierPoint n2 = unit(cross(d, n1));

    const BezierPoint* directions[3] = {&d, &n1, &n2};
    for (int k = 0; k < 3; ++k) {
      const BezierPoint& e = *directions[k];
      const double row[6] = {b1 * e.x, b2 * e.x, b1 * e.y, b2 * e.y, b1 * e.z, b2 * e.z};
      const double rhs = e * target;
      double(&m)[6][6] = k < 2 ? eq.across : eq.along;
      double(&r)[6] = k < 2 ? eq.across_rhs : eq.along_rhs;
      for (int a = 0; a < 6; ++a) {
        for (int b = 0; b < 6; ++b) m[a][b] += row[a] * row[b];
        r[a] += row[a] * rhs;
      }
    }
  }
  return stable_update(p, error, lambda, samples, t, eq);
}
