// Synthetic cameras; see synthetic_cameras.h.
#include "bundle_adjustment/synthetic_cameras.h"

#include <cmath>
#include <cstdlib>

#include "camera/affine_transform.h"
#include "camera/exp_map.h"

namespace {

// Dividing a length in millimetres by this pitch gives pixels: the 20.7 mm sensor width comes to
// 2268 pixels and the 13.8 mm height to 1512, so one pitch serves both axes.
constexpr double kPixelPitch = 0.009126984126984128;  // mm

// The sine is positive above the diagonal, so a positive angle turns +z towards +y: at a quarter
// turn (0, 0, 1) becomes (0, 1, 0). Swapping the two signs would reverse the sense of angle1 and
// angle3.
AffineTransform3D<double> rotation_x(double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  AffineTransform3D<double> r = AffineTransform3D<double>::identity();
  r.M[1][1] = c;
  r.M[1][2] = s;
  r.M[2][1] = -s;
  r.M[2][2] = c;
  return r;
}

// Here too the positive sine stands above the diagonal, and a quarter turn takes (0, 0, 1) to (1,
// 0, 0). Measured by the right-hand rule this is the opposite sense to rotation_x, so the signs of
// the two helpers can't be carried over from one to the other.
AffineTransform3D<double> rotation_y(double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  AffineTransform3D<double> r = AffineTransform3D<double>::identity();
  r.M[0][0] = c;
  r.M[0][2] = s;
  r.M[2][0] = -s;
  r.M[2][2] = c;
  return r;
}

}  // namespace

void initialize_sigma(vesk::Coordinate3D<float> centre, float angle1, float angle2, float angle3, float focal_mm,
                      BACameraModel& camera, double aspect) {
  // A focal length of 20.7 mm, as long as the sensor is wide, gives f = 2268 pixels.
  const double f = static_cast<double>(focal_mm) / kPixelPitch;
  camera.f = f;
  camera.px = 1134.0;
  camera.py = 756.0;
  // This equals aspect up to rounding. It needs a non-zero focal_mm, since with f at zero the
  // quotient is 0 / 0 and ar is not a number.
  camera.ar = (aspect * f) / f;

  // The product acts from right to left: a point is turned about y by angle2 first, then about x
  // by angle3 and angle1. The two x turns are adjacent, so only their sum matters: 0.1 and 0.2
  // give the same pose as 0.3 and 0, up to rounding.
  const AffineTransform3D<double> R = ((rotation_x(static_cast<double>(angle1)) *
                                        rotation_x(static_cast<double>(angle3))) *
                                       rotation_y(static_cast<double>(angle2))) *
                                      AffineTransform3D<double>::identity();
  const vesk::Coordinate3D<double> c(centre.x, centre.y, centre.z);
  // Negating R * centre makes R * centre + t zero, which puts the camera's origin at centre. With
  // all angles zero, a centre of (1, 2, 3) gives t = (-1, -2, -3).
  const vesk::Coordinate3D<double> Rc = R * c;
  camera.tx = -Rc.x;
  camera.ty = -Rc.y;
  camera.tz = -Rc.z;

  // The exponential map takes a 4 x 4 matrix, so the rotation is set in its upper left block with
  // no translation and a 1 in the corner.
  double M[4][4] = {};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) M[i][j] = R.M[i][j];
  }
  M[3][3] = 1.0;
  CExpMap map;
  map.SetRotation(M);
  double v[3];
  map.GetValue(v);
  camera.emx = v[0];
  camera.emy = v[1];
  camera.emz = v[2];
  // Must follow the three assignments above, because the camera's rotation matrices have to match
  // the new rotation vector; before them it would work from the old one.
  camera.refresh_rotation();
}

// Both ends can occur, and 1 is reached only where RAND_MAX is 2147483647. The generator's state
// is shared with every other caller of rand, so a repeatable sequence needs the same seed and the
// same order of calls.
double drand() { return static_cast<double>(rand()) / 2147483647.0; }
