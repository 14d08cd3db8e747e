#include "bezier/bezier_curve.h"

#include <utility>

#include "vesk/assert.h"

namespace {

constexpr const char* kSource = "ruby_plugin/Bezier3D";

// The exchange of entries i and sz - 1 - i, with the index checks reported
// the way the rest of the program reports them.
template <typename Container>
void exchange_mirrored(Container& c, long i, long sz, int line) {
  ASSERT_AT(i >= 0 && i < sz, kSource, line, "i >= 0 && i < sz");
  ASSERT_AT((sz - 1 - i) >= 0 && (sz - 1 - i) < sz, kSource, line + 1, "(sz - 1 - i) >= 0 && (sz - 1 - i) < sz");
  std::swap(c[i], c[sz - 1 - i]);
}

}  // namespace

void bernstein_basis(double x, double basis[4]) {
  const double s = 1.0 - x;
  basis[0] = s * s * s;
  basis[1] = 3.0 * x * s * s;
  basis[2] = 3.0 * x * x * s;
  basis[3] = x * x * x;
}

bool BezierCurve3D::create(const BezierSamples& list) {
  Bezier3D::reset_sample_limit_exceeded();
  error = DBL_MAX;
  fitted = false;
  epsilon = false;
  params.clear();
  samples = list;
  fitted = Bezier3D::fit_to_points(control_points_, samples, error, &params);
  if (!fitted) return false;
  Bezier3D::reset_sample_limit_exceeded();
  return true;
}

void BezierCurve3D::invert() {
  const long sample_count = long(samples.size());
  for (long i = 0; i < sample_count / 2; ++i) exchange_mirrored(samples, i, sample_count, 160);

  const long param_count = long(params.size());
  for (long i = 0; i < param_count / 2; ++i) exchange_mirrored(params, i, param_count, 168);
  for (double& t : params) t = 1.0 - t;

  std::swap(control_points_[0], control_points_[3]);
  std::swap(control_points_[1], control_points_[2]);
}

void Bezier3DBase::replace_epsilon_curve(BezierCurve3D& curve, const BezierCurve3D& reference) {
  if (curve.samples.size() != 2 || curve.samples[0] != curve.samples[1]) return;
  const BezierPoint point = curve.samples[0];
  // Copied first: the reference may be the curve itself.
  const std::vector<double> reference_params = reference.params;
  const uint32_t reference_count = reference.samples.size();

  for (int k = 0; k < 4; ++k) curve.cpts()[k] = point;
  curve.samples = BezierSamples(reference_count);
  for (BezierPoint& s : curve.samples) s = point;
  const size_t n = reference_params.size();
  curve.params.assign(n, 0.0);
  for (size_t i = 0; i < n; ++i) curve.params[n - 1 - i] = 1.0 - reference_params[i];
  curve.fitted = true;
  curve.error = 0.0;
  curve.epsilon = true;
}

void BezierQuad3D::compute_control_points() {
  const BezierPolygon& c0 = curves[0].cpts();
  const BezierPolygon& c1 = curves[1].cpts();
  const BezierPolygon& c2 = curves[2].cpts();
  const BezierPolygon& c3 = curves[3].cpts();
  vesk::StaticArray<BezierPoint, 16>& b = control_points;
  b[4] = c0[0];   // b00
  b[5] = c0[3];   // b03
  b[6] = c2[3];   // b30
  b[7] = c2[0];   // b33
  b[8] = c3[2];   // b10
  b[9] = c1[1];   // b13
  b[10] = c3[1];  // b20
  b[11] = c1[2];  // b23
  b[12] = c0[1];  // b01
  b[13] = c0[2];  // b02
  b[14] = c2[2];  // b31
  b[15] = c2[1];  // b32
  // Each inner point completes the parallelogram of its corner and the
  // corner's two neighbours on the border.
  b[0] = b[12] + b[8] - b[4];   // b11 = b01 + b10 - b00
  b[1] = b[14] + b[10] - b[6];  // b21 = b31 + b20 - b30
  b[2] = b[13] + b[9] - b[5];   // b12 = b02 + b13 - b03
  b[3] = b[15] + b[11] - b[7];  // b22 = b32 + b23 - b33
}

BezierPoint BezierQuad3D::value(double u, double v) const {
  static constexpr int kSlot[4][4] = {
      {4, 12, 13, 5},  // b00 b01 b02 b03
      {8, 0, 2, 9},    // b10 b11 b12 b13
      {10, 1, 3, 11},  // b20 b21 b22 b23
      {6, 14, 15, 7},  // b30 b31 b32 b33
  };
  double bu[4];
  double bv[4];
  bernstein_basis(u, bu);
  bernstein_basis(v, bv);
  BezierPoint sum;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) sum += (bu[i] * bv[j]) * control_points[kSlot[i][j]];
  return sum;
}
