// The process-wide source of the ids the plug-in tags its curves with: one
// KISS generator, seeded from the calendar time when the module loads and
// again whenever the plug-in asks. Only z, w, jsr and jcong take part in ids.
#pragma once

#include <cstdint>

#include "vesk/rnd.h"

struct CurveIdGenerator {
  static vesk::Rnd rng;

  // The seconds since the epoch, low 32 bits, that seeding reads. Tests swap
  // in a fixed clock so that a seeding is repeatable.
  using Clock = uint32_t (*)();
  static Clock clock;
  static uint32_t system_clock();
};
