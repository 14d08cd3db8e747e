// Search intervals of the face matcher: regular grids of candidate values.
// SearchInterval is a symmetric range of additive offsets; a
// ScaleSearchInterval is a symmetric range of integer levels, level k
// standing for the factor scale_base^k (AlphaSearchInterval is the name the
// scale searches use for it). Plain values. Broken preconditions are
// reported as assertions and the operation goes on with what it computed.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "vesk/assert.h"

// The checks below report under this source name, each at the line it has
// always been reported at.
inline constexpr const char* kSearchIntervalSource = "mesh/SearchInterval";

template <typename T>
struct SearchInterval {
  // The samples are min, min + step, ..., count values in all; intervals
  // built here are symmetric (max = -min) with 0 as the middle sample.
  T min = T(0);
  T max = T(0);
  T spacing = T(0);
  uint32_t count = 0;

  T step() const { return spacing; }
  T step_size() const { return spacing; }

  // The grid -delta..delta with n_half samples on each side of 0; n_half 0
  // gives the single sample 0 and keeps the step. For integers the step is
  // an unsigned division.
  void set_interval(T delta, unsigned int n_half) {
    ASSERT_AT(delta >= T(0), kSearchIntervalSource, 23, "delta >= 0");
    if (n_half == 0) {
      min = -T(0);
      max = T(0);
      count = 1;
    } else {
      min = -delta;
      max = delta;
      count = 2 * n_half + 1;
      spacing = divide(max, min, n_half);
    }
    ASSERT_AT(step_size() >= T(0), kSearchIntervalSource, 15, "step_size() >= 0");
  }

  // The same range with about half as many samples on each side (about
  // twice the step); 3 samples or fewer collapse to the single sample 0. A
  // step that is not positive changes nothing.
  void twice_step_new() {
    if (!(spacing > T(0))) return;
    if (count <= 3) {
      min = -T(0);
      max = T(0);
      count = 1;
      return;
    }
    const T delta = max;
    const float quotient = static_cast<float>(delta / (T(2) * spacing));
    const unsigned int n_half = static_cast<unsigned int>(static_cast<double>(quotient) + 0.5);
    ASSERT_AT(delta >= T(0), kSearchIntervalSource, 23, "delta >= 0");
    set_interval(delta, n_half);
  }

 private:
  static T divide(T high, T low, unsigned int n_half) {
    if constexpr (std::is_integral<T>::value) {
      // In 64 bits: neither the span nor 2 * n_half may wrap.
      return static_cast<T>(static_cast<uint64_t>(static_cast<int64_t>(high) - static_cast<int64_t>(low)) /
                            (2 * static_cast<uint64_t>(n_half)));
    } else {
      return (high - low) / (T(2) * static_cast<T>(n_half));
    }
  }
};

template <typename T>
struct ScaleSearchInterval {
  // Factor between neighbouring levels; >= 1.
  T scale_base = T(1);
  SearchInterval<int32_t> levels;

  int32_t level_min() const { return levels.min; }
  int32_t level_max() const { return levels.max; }
  int32_t level_step() const { return levels.step(); }

  // Levels -N_half..N_half in steps of 1 with the base chosen so that the
  // lowest level is the factor min_scale (0 < min_scale <= 1); N_half 0
  // gives base 1 and the single level 0.
  void set_with_min_scale(T min_scale, unsigned int N_half) {
    ASSERT_AT(min_scale > T(0) && min_scale <= T(1), kSearchIntervalSource, 96, "min_scale > 0 && min_scale <= 1");
    if (N_half == 0) {
      scale_base = T(1);
      levels.min = 0;
      levels.max = 0;
      levels.count = 1;
      ASSERT_AT(levels.step_size() >= 0, kSearchIntervalSource, 15, "step_size() >= 0");
      return;
    }
    scale_base = static_cast<T>(std::pow(10.0, -std::log10(static_cast<double>(min_scale)) / N_half));
    ASSERT_AT(scale_base >= 1.0, kSearchIntervalSource, 104, "scale_base() >= 1.0");
    levels.set_interval(static_cast<int32_t>(N_half), N_half);
    ASSERT_AT(levels.step() == 1, kSearchIntervalSource, 108, "levels.step() == 1");
    ASSERT_AT(level_min() == -static_cast<int32_t>(N_half) && level_max() == static_cast<int32_t>(N_half) &&
                  level_step() == 1,
              kSearchIntervalSource, 109,
              "level_min() == -static_cast<VKint32_t>(N_half) && level_max() == static_cast<VKint32_t>(N_half) && "
              "level_step() == 1");
  }
};

// The scale (alpha) searches' name for a scale interval.
template <typename T>
struct AlphaSearchInterval : public ScaleSearchInterval<T> {};
