// Exponential-map rotations; see exp_map.h.
//
// The quaternion of v is (s * v, cos(theta / 2)) with s = sin(theta / 2) /
// theta; near zero s takes its series 1/2 - theta^2 / 48 so that the
// identity and its neighbourhood stay exact.
#include "camera/exp_map.h"

#include <cmath>
#include <iostream>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2.0 * kPi;

void scale3(double v[3], double s) {
  v[0] *= s;
  v[1] *= s;
  v[2] *= s;
}

void header_line(const std::string& name) { std::cout << "************ " << name << " ************" << std::endl; }

}  // namespace

double V3Magnitude(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Returns the squared length; callers that need the length take the root themselves.
double V4Magnitude2(const double q[4]) { return q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]; }

// Expects a unit quaternion: one of length L gives the rotation multiplied by L^2. Fills just the
// 3x3 block. A quarter turn about z has z = w = 0.7071, so R[0][0] is 0 and R[1][0] is 1.
void Q_To_Matrix(const double q[4], double R[4][4]) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  const double xx = x * x, yy = y * y, zz = z * z, ww = w * w;
  R[0][0] = xx - yy - zz + ww;
  R[1][1] = yy - xx - zz + ww;
  R[2][2] = ww + zz - xx - yy;
  R[0][1] = 2.0 * (x * y - z * w);
  R[1][0] = 2.0 * (x * y + z * w);
  R[0][2] = 2.0 * (x * z + y * w);
  R[2][0] = 2.0 * (x * z - y * w);
  R[1][2] = 2.0 * (y * z - x * w);
  R[2][1] = 2.0 * (y * z + x * w);
}

void Matrix_To_Q(const double R[4][4], double q[4]) {
  // Near a half turn the trace branch loses its digits; the branches on the
  // largest diagonal entry take over. Their square root is taken in single
  // precision, which the final normalisation absorbs.
  const double t = R[0][0] + R[1][1] + R[2][2] + 1.0;
  double x, y, z, w;
  if (t > 1e-10) {
    // For a rotation t equals 4 * w^2, so s is 1 / (4 * w), and the differences of opposite
    // entries, such as 4 * x * w, reduce to the components. This branch gives w > 0.
    const double s = 0.5 / std::sqrt(t);
    w = 0.25 / s;
    x = (R[2][1] - R[1][2]) * s;
    y = (R[0][2] - R[2][0]) * s;
    z = (R[1][0] - R[0][1]) * s;
  } else if (R[0][0] > R[1][1] && R[0][0] > R[2][2]) {
    // S is 4 times the magnitude of x, the largest component here, so the divisions stay well away
    // from zero. A half turn about x, diagonal (1, -1, -1), has t = 0 and S = 4, giving x = 1 and
    // the rest 0.
    const double S = 2.0 * static_cast<double>(std::sqrt(static_cast<float>(1.0 + R[0][0] - R[1][1] - R[2][2])));
    w = (R[2][1] - R[1][2]) / S;
    x = S / 4.0;
    y = (R[0][1] + R[1][0]) / S;
    z = (R[0][2] + R[2][0]) / S;
  } else if (R[1][1] > R[2][2]) {
    const double S = 2.0 * static_cast<double>(std::sqrt(static_cast<float>(1.0 + R[1][1] - R[0][0] - R[2][2])));
    w = (R[0][2] - R[2][0]) / S;
    x = (R[0][1] + R[1][0]) / S;
    y = S / 4.0;
    z = (R[1][2] + R[2][1]) / S;
  } else {
    const double S = 2.0 * static_cast<double>(std::sqrt(static_cast<float>(1.0 + R[2][2] - R[0][0] - R[1][1])));
    w = (R[1][0] - R[0][1]) / S;
    x = (R[0][2] + R[2][0]) / S;
    y = (R[1][2] + R[2][1]) / S;
    z = S / 4.0;
  }
  const double n = std::sqrt(x * x + y * y + z * z + w * w);
  q[0] = x / n;
  q[1] = y / n;
  q[2] = z / n;
  q[3] = w / n;
}

// Shortens v in place to the same rotation with an angle of at most pi, stores that angle in theta
// and returns 1 if v changed. Both steps can run: length 10 first drops to about 3.717, then flips
// to about 2.566 in the opposite direction. A vector of length exactly pi is left alone.
int Check_Parameterization(double v[3], double* theta) {
  double angle = V3Magnitude(v);
  int changed = 0;
  if (angle > kPi) {
    if (angle > kTwoPi) {
      const double reduced = std::fmod(angle, kTwoPi);
      // Whole turns are dropped without changing direction, so length 7 becomes about 0.717.
      scale3(v, reduced / angle);
      angle = reduced;
      changed = 1;
    }
    if (angle > kPi) {
      // The same rotation the other way round, by 2 pi - angle.
      scale3(v, 1.0 - kTwoPi / angle);
      // Updated only after v was scaled, because the scale factor needs the old angle.
      angle = kTwoPi - angle;
      changed = 1;
    }
  }
  *theta = angle;
  return changed;
}

// With reparam set, v may be rewritten, and q then belongs to the new v; its w is never negative
// beyond rounding, as half the angle is at most pi / 2. With reparam 0, v is only read and the
// result is 0.
int EM_To_Q(double v[3], double q[4], int reparam) {
  double theta;
  int changed = 0;
  if (reparam) {
    changed = Check_Parameterization(v, &theta);
  } else {
    theta = V3Magnitude(v);
  }
  q[3] = std::cos(0.5 * theta);
  // The direct quotient would be 0 / 0 for the zero vector; the series gives 0.5 there.
  const double s = theta < kExpMapMinAngle ? 0.5 - theta * theta / 48.0 : std::sin(0.5 * theta) / theta;
  q[0] = s * v[0];
  q[1] = s * v[1];
  q[2] = s * v[2];
  return changed;
}

// The result is at most pi long: with w >= 0 the half angle lies between 0 and pi / 2, the range
// that asin returns here.
void R_To_EM3(const double R[4][4], double v[3]) {
  double q[4];
  Matrix_To_Q(R, q);
  // q and -q are one rotation; with w < 0 the vector below would describe
  // the inverse, so take the half with w >= 0.
  if (q[3] < 0.0) {
    for (double& c : q) c = -c;
  }
  // Rounding can push w a hair above 1 next to the identity.
  const double s = std::sqrt(std::fmax(0.0, 1.0 - q[3] * q[3]));
  const double theta = 2.0 * std::asin(s);
  // The reciprocal of the factor that EM_To_Q applies, so the two functions undo each other. The
  // series again avoids 0 / 0, here at the identity.
  const double k = theta < kExpMapMinAngle ? 1.0 / (0.5 - theta * theta / 48.0) : theta / s;
  v[0] = k * q[0];
  v[1] = k * q[1];
  v[2] = k * q[2];
}

void EM3_To_R(const double v[3], double R[4][4]) {
  // Works on a copy because EM_To_Q takes a modifiable vector, while v is const here.
  double w[3] = {v[0], v[1], v[2]};
  double q[4];
  EM_To_Q(w, q, 0);
  Q_To_Matrix(q, R);
}

// Restricts the rotation vector to the plane spanned by a and b, which leaves two free parameters.
void EM2_To_EM3(const double p[2], const double a[3], const double b[3], double out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = p[0] * a[k] + p[1] * b[k];
}

void EM2_To_R(const double p[2], const double a[3], const double b[3], double R[4][4]) {
  double r[3];
  EM2_To_EM3(p, a, b, r);
  EM3_To_R(r, R);
}

// Differentiates q = (s(theta) * v, cos(theta / 2)) along v[i], using the fact that theta changes
// by v[i] / theta. Each vector part gets v[j] times the change of s, and component i also gets s
// itself.
void Partial_Q_Partial_3V(const double v[3], int i, double dq[4]) {
  const double theta = V3Magnitude(v);
  // The two other axes in cyclic order: i = 1 gives 2 and 0.
  const int i2 = (i + 1) % 3;
  const int i3 = (i + 2) % 3;
  if (theta < kExpMapMinAngle) {
    const double T = 0.5 - theta * theta / 48.0;
    // Series of v[i] * s'(theta) / theta, where the closed form would divide by theta^2. At the
    // zero vector dq[i] is 0.5 and the other three are 0.
    const double u = v[i] * (theta * theta / 40.0 - 1.0) / 24.0;
    dq[3] = -0.5 * v[i] * T;
    dq[i] = v[i] * u + T;
    dq[i2] = v[i2] * u;
    dq[i3] = v[i3] * u;
  } else {
    const double c = std::cos(0.5 * theta);
    const double s = std::sin(0.5 * theta);
    const double sc = s / theta;
    const double k = v[i] * (0.5 * c - sc) / (theta * theta);
    dq[i] = k * v[i] + sc;
    dq[i2] = k * v[i2];
    dq[i3] = k * v[i3];
    dq[3] = -0.5 * v[i] * sc;
  }
}

// The product rule applied to the entries of Q_To_Matrix, with the diagonal taken in the form 1 -
// 2 * (y^2 + z^2), which equals the form used there only for a unit q. The same q must be the one
// at which dq was computed.
void Partial_R_Partial_Vi(const double q[4], const double dq[4], double dR[4][4]) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  const double dx = dq[0], dy = dq[1], dz = dq[2], dw = dq[3];
  const double p0 = -4.0 * x * dx;
  const double p1 = -4.0 * y * dy;
  const double p2 = -4.0 * z * dz;
  const double p3 = 2.0 * (y * dx + x * dy);
  const double p4 = 2.0 * (w * dz + z * dw);
  const double p5 = 2.0 * (z * dx + x * dz);
  const double p6 = 2.0 * (w * dy + y * dw);
  const double p7 = 2.0 * (z * dy + y * dz);
  const double p8 = 2.0 * (w * dx + x * dw);
  dR[0][0] = p1 + p2;
  dR[0][1] = p3 - p4;
  dR[0][2] = p5 + p6;
  dR[1][0] = p3 + p4;
  dR[1][1] = p0 + p2;
  dR[1][2] = p7 - p8;
  dR[2][0] = p5 - p6;
  dR[2][1] = p7 + p8;
  dR[2][2] = p0 + p1;
  // Unlike Q_To_Matrix, this also clears the fourth row and column.
  dR[0][3] = dR[1][3] = dR[2][3] = 0.0;
  dR[3][0] = dR[3][1] = dR[3][2] = dR[3][3] = 0.0;
}

// The derivative is taken at the shortened v, so a caller that gets 1 back must go on with the
// changed v. Shortening comes first so that q and dq belong to the same vector.
int Partial_R_Partial_EM3(double v[3], int i, double dR[4][4]) {
  double q[4];
  double dq[4];
  const int changed = EM_To_Q(v, q, 1);
  Partial_Q_Partial_3V(v, i, dq);
  Partial_R_Partial_Vi(q, dq, dR);
  return changed;
}

namespace {

// dq of r = p[0] * a + p[1] * b along p[i], by the chain rule over r.
void partial_q_along(const double r[3], const double u[3], double dq[4]) {
  // Row k is the derivative of q along r[k]. Since r is linear in p, its derivative along p[i] is
  // simply u, the matching axis.
  double d[3][4];
  for (int k = 0; k < 3; ++k) Partial_Q_Partial_3V(r, k, d[k]);
  for (int j = 0; j < 4; ++j) dq[j] = d[0][j] * u[0] + d[1][j] * u[1] + d[2][j] * u[2];
}

}  // namespace

void Partial_Q_Partial_2V(const double p[2], const double a[3], const double b[3], int i, double dq[4]) {
  double r[3];
  EM2_To_EM3(p, a, b, r);
  partial_q_along(r, i == 0 ? a : b, dq);
}

// Keeping p and r in step needs a and b to be perpendicular unit vectors, because only then do p
// and r have the same length and shorten by the same factor.
int Partial_R_Partial_EM2(double p[2], const double a[3], const double b[3], int i, double dR[4][4]) {
  double r[3];
  EM2_To_EM3(p, a, b, r);
  double q[4];
  const int changed = EM_To_Q(r, q, 1);
  if (changed) {
    // The zero third component lets the three-vector routine shorten p. For p = (3, 4), of length
    // 5, the factor is about -0.257, giving about (-0.770, -1.026).
    double pp[3] = {p[0], p[1], 0.0};
    double theta;
    Check_Parameterization(pp, &theta);
    p[0] = pp[0];
    p[1] = pp[1];
  }
  // Recomputed from the possibly changed p, so that the derivative is taken at the vector p now
  // describes.
  EM2_To_EM3(p, a, b, r);
  double dq[4];
  partial_q_along(r, i == 0 ? a : b, dq);
  Partial_R_Partial_Vi(q, dq, dR);
  return changed;
}

// Converts an angular velocity omega into the rate of change of v. At v = 0, eta is 2 and the
// other terms vanish, so vdot equals omega.
void Vdot(const double v[3], const double omega[3], double vdot[3]) {
  const double theta = V3Magnitude(v);
  const double c = std::cos(0.5 * theta);
  const double s = std::sin(0.5 * theta);
  const double p = v[0] * omega[0] + v[1] * omega[1] + v[2] * omega[2];
  double gamma, eta;
  if (theta >= kExpMapMinAngle) {
    gamma = (p / theta) * (c / s - 2.0 / theta);
    // The cotangent grows without bound as theta nears 2 pi, so v should be kept short, for
    // instance with Check_Parameterization.
    eta = theta * c / s;
  } else {
    // Series of the two expressions above, whose quotients c / s and 2 / theta both blow up at
    // zero though their difference tends to zero.
    gamma = -p * (theta * theta + 60.0) / 360.0;
    eta = (12.0 - theta * theta) / 6.0;
  }
  const double cross[3] = {omega[1] * v[2] - omega[2] * v[1], omega[2] * v[0] - omega[0] * v[2],
                           omega[0] * v[1] - omega[1] * v[0]};
  for (int k = 0; k < 3; ++k) vdot[k] = 0.5 * (eta * omega[k] - gamma * v[k] + cross[k]);
}

void dump_quat(const double q[4], const std::string& name) {
  header_line(name);
  std::cout << q[0] << " " << q[1] << " " << q[2] << " " << q[3] << " " << std::endl;
  std::cout << " mag= " << std::sqrt(V4Magnitude2(q)) << std::endl;
}

void dump_rotation4(const double R[4][4], const std::string& name) {
  header_line(name);
  // Changes the shared std::cout, so the earlier precision has to be put back after the rows.
  const std::streamsize previous = std::cout.precision(2);
  for (int i = 0; i < 3; ++i) std::cout << R[i][0] << " " << R[i][1] << " " << R[i][2] << " " << std::endl;
  std::cout.precision(previous);
}

void CExpMap::SetValue(const double* v) {
  v_[0] = v[0];
  v_[1] = v[1];
  v_[2] = v[2];
}

void CExpMap::GetValue(double* v) const {
  v[0] = v_[0];
  v[1] = v_[1];
  v[2] = v_[2];
}

void CExpMap::SetRotation(const double R[4][4]) { R_To_EM3(R, v_); }

// Leaves v_ as it is, even when longer than pi; only the derivative call below shortens it.
void CExpMap::GetRotation(double R[4][4]) const { EM3_To_R(v_, R); }

// The leading :: selects the free function, which the member of the same name would otherwise
// hide. It may rewrite v_, so read the value again afterwards.
int CExpMap::Partial_R_Partial_EM3(int i, double dR[4][4]) { return ::Partial_R_Partial_EM3(v_, i, dR); }

// Replaces the stored vector with that of R; the quaternion stays local.
void CExpMap::TestEM(const double R[4][4]) {
  SetRotation(R);
  double v[3] = {v_[0], v_[1], v_[2]};
  double q[4];
  EM_To_Q(v, q, 0);
}

void CExpMap::TestQ(const double R[4][4]) const {
  double q[4];
  Matrix_To_Q(R, q);
}

// Stores the four numbers without normalising them, so a quaternion of length 2 makes GetRotation
// return the rotation times 4.
void CQuaternion::SetValue(const double* q) {
  for (int k = 0; k < 4; ++k) q_[k] = q[k];
}

void CQuaternion::GetValue(double* q) const {
  for (int k = 0; k < 4; ++k) q[k] = q_[k];
}

void CQuaternion::SetRotation(const double R[4][4]) { Matrix_To_Q(R, q_); }

void CQuaternion::GetRotation(double R[4][4]) const { Q_To_Matrix(q_, R); }

// Takes the derivative along one quaternion component by setting that entry of dq to 1. An index
// outside 0 to 3 leaves dq zero and yields a zero matrix. The result is 0 because the stored
// quaternion is never changed here.
int CQuaternion::Partial_R_Partial_Q(int i, double dR[4][4]) const {
  double dq[4] = {0.0, 0.0, 0.0, 0.0};
  if (i >= 0 && i < 4) dq[i] = 1.0;
  Partial_R_Partial_Vi(q_, dq, dR);
  return 0;
}
