// Calibration groups whose members start apart on the value they share:
// the sweep the group and full adjustment tests run. A case moves one
// member's focal length, principal point, radial term or aspect ratio;
// first_members_value gives every member the first member's value the way
// the adjusters convert it (through the focal length in millimetres and
// the radial terms over the radial scale), so that a group started from it
// is the group an adjuster makes of the disagreeing one.
#pragma once

#include <string>
#include <vector>

#include "ba_scene.h"
#include "ring_scene.h"

namespace ba_test {

enum class SharedValue { kFocal, kPrincipal, kRadial, kAspect };

struct DisagreementCase {
  SharedValue value;
  double amount;  // focal: relative; principal: pixels; radial: k1 / s^2; aspect: the ratio
  std::string name() const {
    const char* names[] = {"focal length", "principal point", "radial term", "aspect ratio"};
    return std::string(names[static_cast<int>(value)]) + " " + std::to_string(amount);
  }
};

inline std::vector<DisagreementCase> disagreement_cases() {
  std::vector<DisagreementCase> cases;
  for (double a : {0.01, 0.05, 0.1, 0.2, 0.3, -0.1}) cases.push_back({SharedValue::kFocal, a});
  for (double a : {30.0, 60.0, 100.0}) cases.push_back({SharedValue::kPrincipal, a});
  for (double a : {1e-9, 5e-9, 2e-8}) cases.push_back({SharedValue::kRadial, a});
  for (double a : {1.01, 1.05, 0.97}) cases.push_back({SharedValue::kAspect, a});
  return cases;
}

// The mode that makes the group (and the full adjustment) share the value.
inline uint16_t sharing_mode(SharedValue v) {
  switch (v) {
    case SharedValue::kFocal:
      return 4;
    case SharedValue::kPrincipal:
      return 20;
    case SharedValue::kRadial:
      return 16;
    case SharedValue::kAspect:
      return 0;
  }
  return 0;
}

// Three cameras of the ring (group 1, pixel size 0.01, radial scale 0.8,
// radial terms tied by a1, a2), 100 points with 1 pixel of noise, the
// second and third camera moved (but where the aspect ratio is refined
// alone: then no pose moves, and every ratio starts at 1.02 instead of the
// true 1).
inline Scene group_scene(SharedValue v, unsigned seed = 17) {
  Scene s = ba_bench::make_ring_scene(seed, 3, 100, 1.0, 0.0, sharing_mode(v));
  for (BACameraModel& c : s.cameras) {
    c.pixel_size = 0.01;
    c.radial_scale = 0.8;
    c.a1 = -3e-7;
    c.a2 = 2e-13;
  }
  if (v != SharedValue::kAspect) {
    ba_bench::disturb_ring_scene(s, 0.001, 0.02, 0.0, 0.0);
  } else {
    for (BACameraModel& c : s.cameras) c.ar = 1.02;
  }
  return s;
}

// Moves the shared value of camera `member` by the case.
inline void move_member(Scene& s, int member, const DisagreementCase& k) {
  BACameraModel& c = s.cameras[member];
  switch (k.value) {
    case SharedValue::kFocal:
      c.f *= 1.0 + k.amount;
      break;
    case SharedValue::kPrincipal:
      c.px += k.amount;
      c.py -= 0.5 * k.amount;
      break;
    case SharedValue::kRadial: {
      const double s2 = c.radial_scale * c.radial_scale;
      c.k1 = k.amount * s2;
      c.k0 = c.a1 * c.k1 + c.a2 * c.k2;
      break;
    }
    case SharedValue::kAspect:
      c.ar = k.amount;
      break;
  }
}

// The shared value of a camera, in the units the group shares.
inline double shared_value_of(const BACameraModel& c, SharedValue v) {
  switch (v) {
    case SharedValue::kFocal:
      return c.f * c.pixel_size;
    case SharedValue::kPrincipal:
      return c.px;
    case SharedValue::kRadial:
      return c.k1 / (c.radial_scale * c.radial_scale);
    case SharedValue::kAspect:
      return c.ar;
  }
  return 0.0;
}

// Every member whose shared value is not camera 0's takes camera 0's,
// converted as the adjusters do.
inline void first_members_value(Scene& s, SharedValue v) {
  const BACameraModel& first = s.cameras[0];
  const double focal_mm = first.f * first.pixel_size;
  const double s2 = first.radial_scale * first.radial_scale;
  const double K1 = first.k1 / s2, K2 = first.k2 / (s2 * s2);
  for (size_t i = 1; i < s.cameras.size(); ++i) {
    BACameraModel& c = s.cameras[i];
    const bool same = v == SharedValue::kPrincipal ? c.px == first.px && c.py == first.py
                                                   : shared_value_of(c, v) == shared_value_of(first, v);
    if (same) continue;
    switch (v) {
      case SharedValue::kFocal:
        c.f = focal_mm / c.pixel_size;
        break;
      case SharedValue::kPrincipal:
        c.px = first.px;
        c.py = first.py;
        break;
      case SharedValue::kRadial: {
        const double t2 = c.radial_scale * c.radial_scale;
        c.k1 = K1 * t2;
        c.k2 = K2 * (t2 * t2);
        c.k0 = c.a1 * c.k1 + c.a2 * c.k2;
        break;
      }
      case SharedValue::kAspect:
        c.ar = first.ar;
        break;
    }
  }
}

}  // namespace ba_test
