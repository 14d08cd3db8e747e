// Two-view triangulation; see two_view_triangulation.h.
#include "bundle_adjustment/two_view_triangulation.h"

#include <cmath>

#include "solvers/linear_solvers.h"
#include "vesk/matrix.h"

namespace {

struct Vector3 {
  double x, y, z;
};

Vector3 cross(const Vector3& a, const Vector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Vector3 unit(const Vector3& a) {
  const double n = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  return {a.x / n, a.y / n, a.z / n};
}

// World direction (not normalised) of the viewing ray through the observed
// position (u, v), after the radial correction of the observation.
Vector3 ray_direction(const BACameraModel& C, double u, double v) {
  const double du = u - C.px, dv = v - C.py;
  const double r2 = du * du + dv * dv;
  const double F = (C.k1 * r2 + (1.0 + C.k0)) + r2 * (C.k2 * r2);
  const double uc = du * F + C.px, vc = dv * F + C.py;
  const double xn = (uc - C.px) / C.f;
  const double yn = (vc - C.py) / (C.ar * C.f);
  const double (*R)[4] = C.rotation;
  return {R[0][0] * xn + R[1][0] * yn + R[2][0], R[0][1] * xn + R[1][1] * yn + R[2][1],
          R[0][2] * xn + R[1][2] * yn + R[2][2]};
}

// Adds the two planes through the viewing ray of (u, v) to A X = b: one
// through the ray and its neighbour half a pixel away, one perpendicular to
// it; their unit normals are both perpendicular to the ray.
void add_ray(const BACameraModel& C, const vesk::Coordinate2D<double>& x, vesk::FixedMatrix<double, 3, 3>& A,
             vesk::FixedMatrix<double, 3, 1>& b) {
  const Vector3 d = ray_direction(C, x.x, x.y);
  const Vector3 d2 = ray_direction(C, x.x, x.y - 0.5);
  const double (*R)[4] = C.rotation;
  const Vector3 centre = {-(R[0][0] * C.tx + R[1][0] * C.ty + R[2][0] * C.tz),
                          -(R[0][1] * C.tx + R[1][1] * C.ty + R[2][1] * C.tz),
                          -(R[0][2] * C.tx + R[1][2] * C.ty + R[2][2] * C.tz)};
  const Vector3 P = {centre.x + d.x, centre.y + d.y, centre.z + d.z};
  const Vector3 w1 = cross(d, d2);
  const Vector3 normals[2] = {unit(w1), unit(cross(d, w1))};
  for (const Vector3& w : normals) {
    const double n[3] = {w.x, w.y, w.z};
    const double wp = w.x * P.x + w.y * P.y + w.z * P.z;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) A[i][j] += n[i] * n[j];
      b[i][0] += wp * n[i];
    }
  }
}

}  // namespace

bool triangulate_pair(const BACameraModel& camera1, const vesk::Coordinate2D<double>& x1,
                      const BACameraModel& camera2, const vesk::Coordinate2D<double>& x2,
                      vesk::Coordinate3D<double>& result) {
  vesk::FixedMatrix<double, 3, 3> A;
  vesk::FixedMatrix<double, 3, 1> b;
  add_ray(camera1, x1, A, b);
  add_ray(camera2, x2, A, b);
  vesk::FixedMatrix<double, 3, 1> X;
  if (!solve(A, b, X)) return false;
  result = vesk::Coordinate3D<double>(X[0][0], X[1][0], X[2][0]);
  return true;
}
