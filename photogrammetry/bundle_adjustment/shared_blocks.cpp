// Shared intrinsic blocks; see shared_blocks.h.
#include "bundle_adjustment/shared_blocks.h"

#include <cmath>

namespace {

// Tells whether a step was small relative to the value it led to: a change of 0.001 to reach 100
// gives 1e-5, which passes a tolerance of 1e-4. A new value of 0 gives infinity or NaN, and both
// compare as false, so the parameter counts as not settled.
bool relative_ok(double change, double new_value, double tolerance) {
  return std::fabs(change / new_value) < tolerance;
}

// Divides the camera's k1 by s^2 and k2 by s^4 (s = radial_scale) and
// multiplies a1, a2 by them, so that images of different scales share one
// pair of radial terms; k0 follows.
void scale_radial_to_shared(BACameraModel& c) {
  // The scale must not be 0, as it divides below. With radial_scale = 2, k1 is divided by 4 and k2
  // by 16, while a1 and a2 grow by the same factors. The products k1 * a1 and k2 * a2, and so
  // their sum k0, keep their values up to rounding.
  const double s2 = c.radial_scale * c.radial_scale;
  const double s4 = s2 * s2;
  c.k1 = c.k1 / s2;
  c.k2 = c.k2 / s4;
  c.a1 = c.a1 * s2;
  c.a2 = c.a2 * s4;
  c.k0 = c.k1 * c.a1 + c.k2 * c.a2;
}

// The k1 and k2 columns of J, starting at column first. The camera's k1 is
// the shared k1 times s^2 (k2 times s^4), so each column is the pixel
// derivative times that power of s.
template <int N>
void shared_radial_columns(const BACameraModel& c, const BAJacobian& jac, int first,
                           vesk::FixedMatrix<double, 2, N>& J) {
  // Expects a block that went through load: c.a1 already carries s^2 and c.a2 carries s^4. The sum
  // s2 * r2 + a1 is therefore s^2 times (r2 + the camera's own a1), and the second column works
  // the same way with s^4.
  const double s2 = c.radial_scale * c.radial_scale;
  const double s4 = s2 * s2;
  J[0][first] = -jac.dx * (s2 * jac.r2 + c.a1);
  J[1][first] = -jac.dy * (s2 * jac.r2 + c.a1);
  J[0][first + 1] = -jac.dx * (s4 * jac.r4 + c.a2);
  J[1][first + 1] = -jac.dy * (s4 * jac.r4 + c.a2);
}

}  // namespace

void BAPrincipalOnly::jacobian(const BAPointH& P, const vesk::Coordinate2D<float>& o,
                               vesk::FixedMatrix<double, 2, 2>& J) {
  // The refresh must come first, since the columns are read from the state it leaves in jac.
  // Column 0 is px and column 1 is py, the order in which the updater reads x.
  jac.refresh(*this, P, o);
  jac.column(kParamPX, J[0][0], J[1][0]);
  jac.column(kParamPY, J[0][1], J[1][1]);
}

void BAScaledRadialOnly::load(const BACameraModel& camera) {
  copy(camera);
  scale_radial_to_shared(*this);
}

// Undoes the scaling with the target camera's radial_scale, not the block's, so one shared pair
// gives each image its own terms. A shared k1 of 0.2 becomes 0.8 for a camera of scale 2. k0 is
// formed from the camera's own a1 and a2, because the block's are scaled.
void BAScaledRadialOnly::store(BACameraModel& camera) const {
  const double s2 = camera.radial_scale * camera.radial_scale;
  camera.k1 = k1 * s2;
  camera.k2 = k2 * (s2 * s2);
  camera.k0 = camera.a1 * camera.k1 + camera.a2 * camera.k2;
}

void BAScaledRadialOnly::jacobian(const BAPointH& P, const vesk::Coordinate2D<float>& o,
                                  vesk::FixedMatrix<double, 2, 2>& J) {
  jac.refresh(*this, P, o);
  shared_radial_columns(*this, jac, 0, J);
}

void BACCDFocalOnly::load(const BACameraModel& camera) {
  copy(camera);
  // Takes the focal length from pixels to the unit of pixel_size, so images with different pixel
  // sizes can share it: 5000 pixels of size 0.004 give 20.
  f = f * pixel_size;
}

void BACCDFocalOnly::jacobian(const BAPointH& P, const vesk::Coordinate2D<float>& o,
                              vesk::FixedMatrix<double, 2, 1>& J) {
  jac.refresh(*this, P, o);
  // The shared f is the pixel focal length times pixel_size, so the chain rule divides the pixel
  // derivative by pixel_size.
  J[0][0] = jac.xc / jac.zc / pixel_size;
  J[1][0] = ar * jac.yc / jac.zc / pixel_size;
}

bool BAPrincipalOnlyUpdater::apply(BAPrincipalOnly& shared, const double* x, ReferenceVector<BAExternalOnly>& cameras,
                                   const BAParameters& settings) {
  const double d1 = settings.step_factor * x[0];
  const double d2 = settings.step_factor * x[1];
  shared.px = shared.px + d1;
  shared.py = shared.py + d2;
  const bool flag = relative_ok(d1, shared.px, settings.relative_tolerance) &&
                    relative_ok(d2, shared.py, settings.relative_tolerance);
  // The new values reach the cameras whether or not the step was small; the flag only reports that
  // both relative changes were under the tolerance.
  for (BAExternalOnly* camera : cameras) shared.store(*camera);
  return flag;
}

bool BAScaledRadialOnlyUpdater::apply(BAScaledRadialOnly& shared, const double* x,
                                      ReferenceVector<BAExternalOnly>& cameras, const BAParameters& settings) {
  const double k1_entry = shared.k1;
  const double k2_entry = shared.k2;
  const double kept_scale = shared.radial_scale;
  shared.radial_scale = 1.0;
  double h = settings.step_factor;
  bool flag = true;
  // Tries the step at full length, then at lengths multiplied by kRadialAlphaRate, until at least
  // one of k1 and k2 differs from its entry value or h reaches 0. A refused step restores both
  // entry values, and that is what makes the loop go round again.
  do {
    const double d1 = h * x[0];
    const double d2 = h * x[1];
    shared.k1 = shared.k1 + d1;
    shared.k2 = shared.k2 + d2;
    flag = relative_ok(d1, shared.k1, settings.relative_tolerance) &&
           relative_ok(d2, shared.k2, settings.relative_tolerance);
    shared.k0 = shared.a1 * shared.k1 + shared.a2 * shared.k2;
    // Size of the radial terms, held against radial_bound. With k0 = 0, k1 = 1e-8 and k2 = 0 it is
    // 1000 * 0.01 = 10.
    const double figure = 1000.0 * (shared.k0 + shared.k1 * 1e6 + shared.k2 * 1e12);
    if (std::fabs(figure) > settings.radial_bound) {
      shared.k1 = k1_entry;
      shared.k2 = k2_entry;
      shared.k0 = shared.a1 * shared.k1 + shared.a2 * shared.k2;
      // Stays true only if this was the last attempt, since a further round computes the flag
      // afresh. A block whose steps were all refused thus reports itself as settled.
      flag = true;
    }
    h = h * kRadialAlphaRate;
  } while (shared.k1 == k1_entry && shared.k2 == k2_entry && h > 0);
  shared.radial_scale = kept_scale;
  for (BAExternalOnly* camera : cameras) shared.store(*camera);
  return flag;
}

bool BACCDFocalOnlyUpdater::apply(BACCDFocalOnly& shared, const double* x, ReferenceVector<BAExternalOnly>& cameras,
                                  const BAParameters& settings) {
  double d = settings.step_factor * x[0];
  // Limits one step to 30 percent of the current focal length, in the direction of x[0]. With f =
  // 20 a step of 10 is cut to 6, giving 26. The division by |x[0]| is sound because a nonzero d
  // implies a nonzero x[0].
  if (std::fabs(d) / shared.f > 0.3) d = 0.3 * shared.f * x[0] / std::fabs(x[0]);
  shared.f = shared.f + d;
  const bool flag = relative_ok(d, shared.f, settings.relative_tolerance);
  for (BAExternalOnly* camera : cameras) shared.store(*camera);
  return flag;
}

void BACCDFocalScaledRadialOnly::load(const BACameraModel& camera) {
  copy(camera);
  f = f * pixel_size;
  scale_radial_to_shared(*this);
}

void BACCDFocalScaledRadialOnly::store(BACameraModel& camera) const {
  BAScaledRadialOnly radial;
  // copy and not load: the values here are already in shared form, and load would scale them a
  // second time.
  radial.copy(*this);
  radial.store(camera);
  camera.f = f / camera.pixel_size;
}

void BACCDFocalScaledRadialOnly::jacobian(const BAPointH& P, const vesk::Coordinate2D<float>& o,
                                          vesk::FixedMatrix<double, 2, 3>& J) {
  jac.refresh(*this, P, o);
  // Column 0 is the focal length and columns 1 and 2 are k1 and k2; the updater splits x in the
  // same order.
  J[0][0] = jac.xc / jac.zc / pixel_size;
  J[1][0] = ar * jac.yc / jac.zc / pixel_size;
  shared_radial_columns(*this, jac, 1, J);
}

bool BACCDFocalScaledRadialOnlyUpdater::apply(BACCDFocalScaledRadialOnly& shared, const double* x,
                                              ReferenceVector<BAExternalOnly>& cameras,
                                              const BAParameters& settings) {
  // The radial part through a scaled-radial block holding the same values.
  BAScaledRadialOnly radial;
  radial.copy(shared);
  const bool radial_flag = BAScaledRadialOnlyUpdater::apply(radial, x + 1, cameras, settings);
  shared.k1 = radial.k1;
  shared.k2 = radial.k2;
  shared.k0 = radial.k0;
  BACCDFocalOnly focal;
  // Copied after the new radial terms were put into shared, so the focal block starts from them
  // and not from the old ones.
  focal.copy(shared);
  const bool focal_flag = BACCDFocalOnlyUpdater::apply(focal, x, cameras, settings);
  shared.f = focal.f;
  // Both steps have already run by now, so a false radial flag cannot cause the focal step to be
  // skipped.
  return radial_flag && focal_flag;
}
