// Curve ids: positive 32-bit integers drawn from the shared generator.
#include "bezier/curve_id_generator.h"

#include <ctime>

#include "bezier/bezier3d.h"

CurveIdGenerator::Clock CurveIdGenerator::clock = &CurveIdGenerator::system_clock;

uint32_t CurveIdGenerator::system_clock() { return static_cast<uint32_t>(std::time(nullptr)); }

// Seeded at load exactly as initialize_curve_id_generator seeds it.
vesk::Rnd CurveIdGenerator::rng(CurveIdGenerator::system_clock());

int Bezier3D::new_curve_id() {
  for (;;) {
    const int32_t draw = static_cast<int32_t>(CurveIdGenerator::rng.Kiss());
    // 0 is no id, and -2^31 has no positive counterpart: draw again.
    if (draw == 0 || draw == INT32_MIN) continue;
    return draw < 0 ? -draw : draw;
  }
}

void Bezier3D::initialize_curve_id_generator() {
  CurveIdGenerator::rng = vesk::Rnd(CurveIdGenerator::clock());
}
