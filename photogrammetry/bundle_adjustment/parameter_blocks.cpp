// Parameter blocks: Jacobian columns and the block update; see
// parameter_blocks.h.
#include "bundle_adjustment/parameter_blocks.h"

#include <cmath>
#include <cstdlib>

#include "camera/exp_map.h"

namespace ba_detail {

namespace {

// |change / new value| < tolerance; a new value of 0 or a ratio that is not
// a number fails.
bool relative_ok(double change, double new_value, double tolerance) {
  return std::fabs(change / new_value) < tolerance;
}

int index_of(const BAParameter* parameters, int count, BAParameter p) {
  for (int i = 0; i < count; ++i) {
    if (parameters[i] == p) return i;
  }
  return -1;
}

}  // namespace

bool update_block(BACameraModel& c, const BAParameter* parameters, int count, uint32_t tested, const double* step,
                  double scale, const BAParameters& params, double tolerance) {
  const int fi = index_of(parameters, count, kParamF);
  const int k1i = index_of(parameters, count, kParamK1);
  const int k2i = index_of(parameters, count, kParamK2);
  const int pxi = index_of(parameters, count, kParamPX);
  const int pyi = index_of(parameters, count, kParamPY);
  const int emi = index_of(parameters, count, kParamEMX);
  const int ti = index_of(parameters, count, kParamTX);

  double s = scale;
  // Focal limit: no step moves f by more than 30 % of its value; the whole
  // step shrinks with it.
  if (fi >= 0 && std::fabs(s * step[fi]) / c.f > 0.3) s = 0.3 * c.f / std::fabs(step[fi]);

  bool flag = tested != 0;

  if (k1i >= 0 && k2i >= 0) {
    // Radial rule: a step that pushes the normalised radial figure past the
    // bound is undone and tried again from the entry values at half size.
    const double k1_entry = c.k1;
    const double k2_entry = c.k2;
    double t = s;
    bool radial_flag = true;
    do {
      c.k1 = c.k1 + t * step[k1i];
      c.k2 = c.k2 + t * step[k2i];
      c.k0 = (c.a1 * c.k1) + (c.a2 * c.k2);
      const double sigma2 = c.radial_scale * c.radial_scale;
      const double figure = 1000.0 * (((1e6 * (c.k1 / sigma2)) + c.k0) + 1e12 * (c.k2 / (sigma2 * sigma2)));
      if (std::fabs(figure) > params.radial_bound) {
        c.k1 = k1_entry;
        c.k2 = k2_entry;
        c.k0 = (c.a1 * k1_entry) + (c.a2 * k2_entry);
        radial_flag = true;
      } else if (tested & bit(kParamK1)) {
        radial_flag = radial_flag && relative_ok(t * step[k1i], c.k1, tolerance) &&
                      relative_ok(t * step[k2i], c.k2, tolerance);
      }
      t = t * kRadialAlphaRate;
    } while (c.k1 == k1_entry && c.k2 == k2_entry && t > 0);
    if (tested & bit(kParamK1)) flag = flag && radial_flag;
  }

  const auto add = [&](int index, BAParameter p, double& value) {
    if (index < 0) return;
    const double change = s * step[index];
    value = value + change;
    if (tested & bit(p)) flag = flag && relative_ok(change, value, tolerance);
  };
  add(fi, kParamF, c.f);
  add(pxi, kParamPX, c.px);
  add(pyi, kParamPY, c.py);

  if (emi >= 0) {
    double v[3] = {c.emx + s * step[emi], c.emy + s * step[emi + 1], c.emz + s * step[emi + 2]};
    for (int k = 0; k < 3; ++k) {
      if (tested & bit(static_cast<BAParameter>(kParamEMX + k))) {
        flag = flag && relative_ok(s * step[emi + k], v[k], tolerance);
      }
    }
    // The matrix from v itself, the derivatives and the stored vector from
    // its re-parametrised form (the same rotation).
    CExpMap map(v[0], v[1], v[2]);
    map.GetRotation(c.rotation);
    for (int k = 0; k < 3; ++k) map.Partial_R_Partial_EM3(k, c.rotation_derivative[k]);
    map.GetValue(v);
    c.emx = v[0];
    c.emy = v[1];
    c.emz = v[2];
  }
  if (ti >= 0) {
    add(ti, kParamTX, c.tx);
    add(ti + 1, kParamTY, c.ty);
    add(ti + 2, kParamTZ, c.tz);
  }
  return flag;
}

}  // namespace ba_detail

namespace {

double uniform_noise(float h) {
  const float s = h + h;
  return (static_cast<double>(rand()) / 2147483647.0 - 0.5) * static_cast<double>(s);
}

}  // namespace

void BAExternalOnly::debug_noise(float, float principal_noise, float rotation_noise, float translation_noise,
                                 bool pose) {
  px += uniform_noise(principal_noise);
  py += uniform_noise(principal_noise);
  if (!pose) return;
  emx += uniform_noise(rotation_noise);
  emy += uniform_noise(rotation_noise);
  emz += uniform_noise(rotation_noise);
  tx += uniform_noise(translation_noise);
  ty += uniform_noise(translation_noise);
  tz += uniform_noise(translation_noise);
}

BABlockKind ba_block_for_mode(unsigned int mode) {
  switch (mode) {
    case 0: return BABlockKind::kFullEstimator;
    case 1: return BABlockKind::kFixedInternal;
    case 2: return BABlockKind::kIntRadOnly;
    case 3: return BABlockKind::kRadialOnly;
    case 4: return BABlockKind::kIntExtOnly;
    case 5: return BABlockKind::kExternalOnly;
    case 6: return BABlockKind::kInternalOnly;
    case 7: return BABlockKind::kSkipped;
    case 8: return BABlockKind::kFreezePrincipal;
    case 10: return BABlockKind::kFreezePrinExt;
    case 12: return BABlockKind::kFocExtOnly;
    case 14: return BABlockKind::kFocalOnly;
    case 20: return BABlockKind::kPrincExt;
    default: return BABlockKind::kNone;
  }
}
