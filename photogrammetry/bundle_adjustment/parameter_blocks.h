// Camera parameter blocks: a camera model that knows which of its
// parameters an adjustment moves. Each block is a BACameraModel followed by
// cached derivative terms (BAJacobian `jac`); it gives the 2 x N Jacobian of
// one observation with respect to its N parameters and applies a solved
// step under the library's rules (focal limit, radial bound, rotation
// rebuild). The camera mode picks the block (ba_block_for_mode).
//
// Sign contract: J is the derivative of (projection - corrected
// observation). The residual r is corrected observation - projection, the
// adjuster solves (sum w J^T J + damping) delta = sum w J^T r, and update
// adds scale * delta.
//
// Parameter order in steps and Jacobian columns (em = emx, emy, emz and
// t = tx, ty, tz):
//   BAFullEstimator   11  k1 k2 f px py em t   mode 0
//   BAFixedInternal    8  k1 k2 em t           mode 1
//   BAIntRadOnly       5  k1 k2 f px py        mode 2
//   BARadialOnly       2  k1 k2                mode 3
//   BAIntExtOnly       9  f px py em t         mode 4
//   BAExternalOnly     6  em t                 mode 5
//   BAInternalOnly     3  f px py              mode 6
//   BAFreezePrincipal  9  k1 k2 f em t         mode 8
//   BAFreezePrinExt    3  k1 k2 f              mode 10
//   BAFocExtOnly       7  f em t               mode 12
//   BAFocalOnly        1  f                    mode 14
//   BAPrincExt         8  px py em t           mode 20
// Mode 7 fixes everything (the camera is skipped); any other mode has no
// block and counts as a failure.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>

#include "bundle_adjustment/adjustment_settings.h"
#include "bundle_adjustment/homogeneous_point.h"
#include "camera/camera_model.h"
#include "vesk/geometry.h"
#include "vesk/matrix.h"

// One free camera parameter; the bit (1 << value) marks it in a set.
enum BAParameter : uint8_t {
  kParamK1,
  kParamK2,
  kParamF,
  kParamPX,
  kParamPY,
  kParamEMX,
  kParamEMY,
  kParamEMZ,
  kParamTX,
  kParamTY,
  kParamTZ,
};

// Factor by which a radial step that breaks the radial bound is shrunk
// before it is tried again.
constexpr double kRadialAlphaRate = 0.5;

// Cached terms of the current observation and point, shared by all columns
// of one Jacobian. The flags ask the next Jacobian to recompute them; the
// library never clears them, so every call recomputes both sets.
struct BAJacobian {
  bool refresh_observation = true;
  double dx = 0.0, dy = 0.0;  // observation minus principal point (pixels)
  double dx2 = 0.0, dy2 = 0.0;
  double r2 = 0.0;  // dx2 + dy2
  double r4 = 0.0;  // r2 * r2
  bool refresh_point = true;
  double xc = 0.0, yc = 0.0, zc = 0.0;  // camera coordinates of the point
  double zc2 = 0.0;
  // The block and point of the last Jacobian call.
  const BACameraModel* camera = nullptr;
  const BAPointH* point = nullptr;

  // Derivatives (du, dv) of the projection with respect to emx, emy, emz,
  // from camera->rotation_derivative and the cached xc, yc, zc, zc2.
  void dEdEMX(double& du, double& dv) const { dEdEM(0, du, dv); }
  void dEdEMY(double& du, double& dv) const { dEdEM(1, du, dv); }
  void dEdEMZ(double& du, double& dv) const { dEdEM(2, du, dv); }

  // Recomputes the terms that the flags ask for, for camera C, point P and
  // observation o, and records C and P.
  void refresh(const BACameraModel& C, const BAPointH& P, const vesk::Coordinate2D<float>& o);
  // Column `parameter` of the Jacobian: (row 0, row 1).
  void column(BAParameter parameter, double& du, double& dv) const;

 private:
  void dEdEM(int k, double& du, double& dv) const;
};

// Inline: every Jacobian of every adjustment passes through these, one
// column at a time.
inline void BAJacobian::refresh(const BACameraModel& C, const BAPointH& P, const vesk::Coordinate2D<float>& o) {
  camera = &C;
  point = &P;
  if (refresh_observation) {
    dx = static_cast<double>(o.x) - C.px;
    dy = static_cast<double>(o.y) - C.py;
    dx2 = dx * dx;
    dy2 = dy * dy;
    r2 = dx2 + dy2;
    r4 = r2 * r2;
  }
  if (refresh_point) {
    const double (*R)[4] = C.rotation;
    xc = R[0][0] * P.X + R[0][1] * P.Y + R[0][2] * P.Z + C.tx * P.W;
    yc = R[1][0] * P.X + R[1][1] * P.Y + R[1][2] * P.Z + C.ty * P.W;
    zc = R[2][0] * P.X + R[2][1] * P.Y + R[2][2] * P.Z + C.tz * P.W;
    zc2 = zc * zc;
  }
}

__attribute__((always_inline)) inline void BAJacobian::dEdEM(int k, double& du, double& dv) const {
  const double (*D)[4] = camera->rotation_derivative[k];
  const BAPointH& P = *point;
  const double a = D[0][0] * P.X + D[0][1] * P.Y + D[0][2] * P.Z;
  const double b = D[1][0] * P.X + D[1][1] * P.Y + D[1][2] * P.Z;
  const double g = D[2][0] * P.X + D[2][1] * P.Y + D[2][2] * P.Z;
  du = (a * zc - g * xc) * camera->f / zc2;
  dv = camera->ar * camera->f * (b * zc - g * yc) / zc2;
}

__attribute__((always_inline)) inline void BAJacobian::column(BAParameter parameter, double& du, double& dv) const {
  const BACameraModel& C = *camera;
  const double W = point->W;
  switch (parameter) {
    case kParamK1:
      // k0 = a1 k1 + a2 k2 moves with k1, so a1 belongs to the derivative.
      du = -dx * (r2 + C.a1);
      dv = -dy * (r2 + C.a1);
      break;
    case kParamK2:
      du = -dx * (r4 + C.a2);
      dv = -dy * (r4 + C.a2);
      break;
    case kParamF:
      du = xc / zc;
      dv = C.ar * yc / zc;
      break;
    case kParamPX:
      // The principal point moves the corrected observation too; a1 and a2
      // are held constant.
      du = 1 + C.k0 + C.k1 * (3 * dx2 + dy2) + C.k2 * r2 * (5 * dx2 + dy2);
      dv = 2 * C.k1 * dx * dy + 4 * C.k2 * r2 * dx * dy;
      break;
    case kParamPY:
      du = 2 * C.k1 * dx * dy + 4 * C.k2 * r2 * dx * dy;
      dv = 1 + C.k0 + C.k1 * (3 * dy2 + dx2) + C.k2 * r2 * (5 * dy2 + dx2);
      break;
    case kParamEMX:
      dEdEMX(du, dv);
      break;
    case kParamEMY:
      dEdEMY(du, dv);
      break;
    case kParamEMZ:
      dEdEMZ(du, dv);
      break;
    case kParamTX:
      du = C.f * W / zc;
      dv = 0.0;
      break;
    case kParamTY:
      du = 0.0;
      dv = C.ar * C.f * W / zc;
      break;
    case kParamTZ:
      du = -C.f * xc * W / zc2;
      dv = -C.ar * C.f * yc * W / zc2;
      break;
  }
}

// A block over the parameters of Layout (count, mode, parameter list, and
// the parameters whose relative change decides convergence).
template <typename Layout>
class BACameraBlock : public BACameraModel {
 public:
  static constexpr int N = Layout::count;

  BAJacobian jac;

  // The parameter of step component and Jacobian column i (0 <= i < N).
  static constexpr BAParameter parameter(int i) { return Layout::parameters[i]; }

  // A default camera with the block's own mode.
  BACameraBlock() : BACameraModel(Layout::mode) {}

  // J of observation o of point P: row 0 the x residual, row 1 the y
  // residual, columns in the block's parameter order. Records this block and
  // P in `jac`.
  void jacobian(const BAPointH& P, const vesk::Coordinate2D<float>& o, vesk::FixedMatrix<double, 2, N>& J) {
    jac.refresh(*this, P, o);
    fill_columns(J, std::make_integer_sequence<int, N>());
  }

  // Applies step (N values, block order) times scale: focal limit, radial
  // rule (bounded by params.radial_bound), f, px, py, then the pose with
  // the rotation rebuilt. True when every relative change the block tests
  // is below tolerance.
  bool update(const double* step, double scale, const BAParameters& params, double tolerance);

 private:
  // One call per column with its parameter known when compiling, so each
  // column is its own straight-line code.
  template <int... I>
  void fill_columns(vesk::FixedMatrix<double, 2, N>& J, std::integer_sequence<int, I...>) const {
    (jac.column(Layout::parameters[I], J[0][I], J[1][I]), ...);
  }
};

namespace ba_detail {

// The block update for any parameter list; see BACameraBlock::update.
bool update_block(BACameraModel& camera, const BAParameter* parameters, int count, uint32_t tested,
                  const double* step, double scale, const BAParameters& params, double tolerance);

constexpr uint32_t bit(BAParameter p) { return 1u << p; }

}  // namespace ba_detail

template <typename Layout>
bool BACameraBlock<Layout>::update(const double* step, double scale, const BAParameters& params, double tolerance) {
  return ba_detail::update_block(*this, Layout::parameters, N, Layout::tested, step, scale, params, tolerance);
}

#define KORVU_BA_LAYOUT(Name, Mode, Tested, ...)                          \
  struct Name##Layout {                                                   \
    static constexpr BAParameter parameters[] = {__VA_ARGS__};            \
    static constexpr int count = sizeof(parameters) / sizeof(parameters[0]); \
    static constexpr uint16_t mode = Mode;                                \
    static constexpr uint32_t tested = Tested;                            \
  }

namespace ba_detail {
using P = BAParameter;
constexpr uint32_t kFocal = bit(kParamF);
constexpr uint32_t kInternal = bit(kParamF) | bit(kParamPX) | bit(kParamPY);
constexpr uint32_t kPrincipal = bit(kParamPX) | bit(kParamPY);
constexpr uint32_t kRadial = bit(kParamK1) | bit(kParamK2);
constexpr uint32_t kPose = bit(kParamEMX) | bit(kParamEMY) | bit(kParamEMZ) | bit(kParamTX) | bit(kParamTY) |
                           bit(kParamTZ);

KORVU_BA_LAYOUT(BAFullEstimator, 0, kInternal, kParamK1, kParamK2, kParamF, kParamPX, kParamPY, kParamEMX,
                kParamEMY, kParamEMZ, kParamTX, kParamTY, kParamTZ);
KORVU_BA_LAYOUT(BAFixedInternal, 1, 0, kParamK1, kParamK2, kParamEMX, kParamEMY, kParamEMZ, kParamTX, kParamTY,
                kParamTZ);
KORVU_BA_LAYOUT(BAIntRadOnly, 2, kInternal, kParamK1, kParamK2, kParamF, kParamPX, kParamPY);
KORVU_BA_LAYOUT(BARadialOnly, 3, kRadial, kParamK1, kParamK2);
KORVU_BA_LAYOUT(BAIntExtOnly, 4, kInternal, kParamF, kParamPX, kParamPY, kParamEMX, kParamEMY, kParamEMZ,
                kParamTX, kParamTY, kParamTZ);
KORVU_BA_LAYOUT(BAExternalOnly, 5, kPose, kParamEMX, kParamEMY, kParamEMZ, kParamTX, kParamTY, kParamTZ);
KORVU_BA_LAYOUT(BAInternalOnly, 6, kInternal, kParamF, kParamPX, kParamPY);
KORVU_BA_LAYOUT(BAFreezePrincipal, 8, kFocal, kParamK1, kParamK2, kParamF, kParamEMX, kParamEMY, kParamEMZ,
                kParamTX, kParamTY, kParamTZ);
KORVU_BA_LAYOUT(BAFreezePrinExt, 10, kFocal, kParamK1, kParamK2, kParamF);
KORVU_BA_LAYOUT(BAFocExtOnly, 12, kFocal, kParamF, kParamEMX, kParamEMY, kParamEMZ, kParamTX, kParamTY, kParamTZ);
KORVU_BA_LAYOUT(BAFocalOnly, 14, kFocal, kParamF);
KORVU_BA_LAYOUT(BAPrincExt, 20, kPrincipal, kParamPX, kParamPY, kParamEMX, kParamEMY, kParamEMZ, kParamTX, kParamTY,
                kParamTZ);
}  // namespace ba_detail

#undef KORVU_BA_LAYOUT

// Every parameter of a single camera but the aspect ratio.
class BAFullEstimator : public BACameraBlock<ba_detail::BAFullEstimatorLayout> {};
// Radial terms and pose; f, px, py fixed. Only the absolute test ends it.
class BAFixedInternal : public BACameraBlock<ba_detail::BAFixedInternalLayout> {};
// Radial terms, f and principal point; pose fixed.
class BAIntRadOnly : public BACameraBlock<ba_detail::BAIntRadOnlyLayout> {};
// Radial terms only; converged when the accepted radial try changed k1 and
// k2 by less than the tolerance relative to their new values.
class BARadialOnly : public BACameraBlock<ba_detail::BARadialOnlyLayout> {};
// f, principal point and pose; radial terms fixed.
class BAIntExtOnly : public BACameraBlock<ba_detail::BAIntExtOnlyLayout> {};
// Pose only; every pose component takes part in the relative test.
class BAExternalOnly : public BACameraBlock<ba_detail::BAExternalOnlyLayout> {
 public:
  // Does nothing: kept for callers that check a Jacobian by hand.
  void test_jacobian(const BAPointH&, const vesk::FixedMatrix<double, 2, 6>&) {}
  // Adds uniform noise (rand) of the given half-widths to px and py, and
  // with pose set to emx, emy, emz, then tx, ty, tz. `unused` has no effect.
  // The rotation matrices are not rebuilt: call refresh_rotation.
  void debug_noise(float unused, float principal_noise, float rotation_noise, float translation_noise, bool pose);
};
// f and principal point only.
class BAInternalOnly : public BACameraBlock<ba_detail::BAInternalOnlyLayout> {
 public:
  // Does nothing: kept for callers that check a Jacobian by hand.
  void test_jacobian(const BAPointH&, const vesk::FixedMatrix<double, 2, 3>&) {}
};
// Radial terms, f and pose; principal point fixed.
class BAFreezePrincipal : public BACameraBlock<ba_detail::BAFreezePrincipalLayout> {};
// Radial terms and f.
class BAFreezePrinExt : public BACameraBlock<ba_detail::BAFreezePrinExtLayout> {};
// f and pose.
class BAFocExtOnly : public BACameraBlock<ba_detail::BAFocExtOnlyLayout> {};
// f only.
class BAFocalOnly : public BACameraBlock<ba_detail::BAFocalOnlyLayout> {};
// Principal point and pose.
class BAPrincExt : public BACameraBlock<ba_detail::BAPrincExtLayout> {};

// The camera of the single-point adjuster: fixed, no parameters.
template <int Dimension>
class BAFixedCamera : public BACameraModel {
 public:
  static constexpr int N = 0;
  BAFixedCamera() = default;
};

// Which block a camera mode selects.
enum class BABlockKind {
  kFullEstimator,
  kFixedInternal,
  kIntRadOnly,
  kRadialOnly,
  kIntExtOnly,
  kExternalOnly,
  kInternalOnly,
  kFreezePrincipal,
  kFreezePrinExt,
  kFocExtOnly,
  kFocalOnly,
  kPrincExt,
  kSkipped,  // mode 7: nothing is free; not a failure
  kNone,     // no block: the camera counts as failed
};

// The block of `mode` (bits of BACameraModeBits); see the table above.
BABlockKind ba_block_for_mode(unsigned int mode);
