// The homogeneous point; see homogeneous_point.h.
#include "bundle_adjustment/homogeneous_point.h"

#include <cmath>
#include <cstdlib>
#include <iostream>

namespace {

// Pinhole projection of (X, Y, Z, W) through C, without distortion.
void project_h(const BACameraModel& C, const double P[4], double& u, double& v) {
  // W multiplies the translation, so W = 0 drops it and projects a pure direction. Scaling all
  // four coordinates by one nonzero factor leaves u and v unchanged.
  const double* R0 = C.rotation[0];
  const double* R1 = C.rotation[1];
  const double* R2 = C.rotation[2];
  const double xc = R0[0] * P[0] + R0[1] * P[1] + R0[2] * P[2] + C.tx * P[3];
  const double yc = R1[0] * P[0] + R1[1] * P[1] + R1[2] * P[2] + C.ty * P[3];
  const double zc = R2[0] * P[0] + R2[1] * P[1] + R2[2] * P[2] + C.tz * P[3];
  u = C.f * xc / zc + C.px;
  v = C.ar * C.f * yc / zc + C.py;
}

// Uniform noise of half-width h, one rand() draw.
double uniform_noise(float h) {
  // The full width is 2h: a draw of 0 gives -h and a draw of 2147483647 gives +h.
  const float s = h + h;
  return (static_cast<double>(rand()) / 2147483647.0 - 0.5) * static_cast<double>(s);
}

}  // namespace

void BAPointH::jacobian(const BACameraModel& C, vesk::FixedMatrix<double, 2, 4>& J) const {
  // A = [R | t]: the point's camera coordinates are A * (X, Y, Z, W).
  double A[3][4];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) A[i][j] = C.rotation[i][j];
  }
  A[0][3] = C.tx;
  A[1][3] = C.ty;
  A[2][3] = C.tz;
  const double P[4] = {X, Y, Z, W};
  double c[3];
  for (int i = 0; i < 3; ++i) c[i] = A[i][0] * P[0] + A[i][1] * P[1] + A[i][2] * P[2] + A[i][3] * P[3];
  const double xc = c[0], yc = c[1], zc = c[2];
  const double zc2 = zc * zc;
  for (int k = 0; k < 4; ++k) {
    // Quotient rule on xc / zc; C.px and C.py are constants and drop out. With f = 1000, xc = 1,
    // zc = 2, A[0][k] = 1 and A[2][k] = 0 the entry is 1000 * 2 / 4 = 500.
    J[0][k] = C.f * (zc * A[0][k] - xc * A[2][k]) / zc2;
    J[1][k] = C.ar * C.f * (zc * A[1][k] - yc * A[2][k]) / zc2;
  }
}

// J must already hold the analytic derivative, since each column is compared before it is
// overwritten. The steps are made on a local copy, so the point itself stays put.
void BAPointH::jacobian_diff(const BACameraModel& C, vesk::FixedMatrix<double, 2, 4>& J) {
  double P[4] = {X, Y, Z, W};
  double u_ref, v_ref;
  project_h(C, P, u_ref, v_ref);
  for (int p = 0; p < 4; ++p) {
    const double old_vp = P[p];
    // The step follows the coordinate's size: 0.5 is stepped by 0.00005.
    const double delta = old_vp != 0.0 ? std::fabs(old_vp) * 1e-4 : 1e-4;
    P[p] = old_vp + delta;
    double u, v;
    project_h(C, P, u, v);
    const double du = (u - u_ref) / delta;
    const double dv = (v - v_ref) / delta;
    const double a = J[0][p] - du;
    const double b = J[1][p] - dv;
    std::cout << "BAPointH " << " p= " << p << " norm(jac_diff)= " << std::sqrt(a * a + b * b)
              << " result(0,p)= " << J[0][p] << " diff.x()= " << du << " result(1,p)= " << J[1][p]
              << " diff.y()= " << dv << " old_vp= " << old_vp << " delta= " << delta << "\n";
    J[0][p] = du;
    J[1][p] = dv;
    // Restored so that the next column differs from the reference in one coordinate only.
    P[p] = old_vp;
  }
}

void BAPointH::normalize() {
  const double n = std::sqrt(((X * X + Y * Y) + Z * Z) + W * W);
  // Written as a negated test so that a NaN norm, which fails every comparison, also returns here.
  if (!(n > 0.0) || !std::isfinite(n)) return;
  X /= n;
  Y /= n;
  Z /= n;
  W /= n;
}

void BAPointH::debug_noise(float noise) {
  // Dividing by W first puts the noise in Euclidean units, whatever the homogeneous scale was.
  X /= W;
  Y /= W;
  Z /= W;
  X += uniform_noise(noise);
  Y += uniform_noise(noise);
  Z += uniform_noise(noise);
  W = 1.0;
  // With W = 1 the norm of finite coordinates is at least 1.
  const double n = std::sqrt(((X * X + Y * Y) + Z * Z) + W * W);
  X /= n;
  Y /= n;
  Z /= n;
  W /= n;
}
