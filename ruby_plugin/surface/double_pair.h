// Two doubles worked on side by side: one instruction for both lanes where
// the target has SSE2, two scalar operations elsewhere. Every operation is
// the plain IEEE operation on each lane, so a lane holds exactly what the
// same sequence of scalar operations gives; callers that keep each lane's
// order of operations equal to their scalar code get identical results.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#else
#include <cmath>
#endif

namespace surface {

#if defined(__SSE2__)

struct DoublePair {
  __m128d v;

  DoublePair() : v(_mm_setzero_pd()) {}
  explicit DoublePair(__m128d lanes) : v(lanes) {}
  DoublePair(double first, double second) : v(_mm_set_pd(second, first)) {}
  static DoublePair both(double x) { return DoublePair(_mm_set1_pd(x)); }
  // Two consecutive doubles from p (no alignment needed).
  static DoublePair load(const double* p) { return DoublePair(_mm_loadu_pd(p)); }

  double first() const { return _mm_cvtsd_f64(v); }
  double second() const { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }

  friend DoublePair operator+(DoublePair a, DoublePair b) { return DoublePair(_mm_add_pd(a.v, b.v)); }
  friend DoublePair operator-(DoublePair a, DoublePair b) { return DoublePair(_mm_sub_pd(a.v, b.v)); }
  friend DoublePair operator*(DoublePair a, DoublePair b) { return DoublePair(_mm_mul_pd(a.v, b.v)); }
  friend DoublePair operator/(DoublePair a, DoublePair b) { return DoublePair(_mm_div_pd(a.v, b.v)); }
  DoublePair& operator+=(DoublePair o) { return *this = *this + o; }
  // Per lane: when_true's lane where mask's lane is all ones, else when_false's.
  static DoublePair select(DoublePair mask, DoublePair when_true, DoublePair when_false) {
    return DoublePair(_mm_or_pd(_mm_and_pd(mask.v, when_true.v), _mm_andnot_pd(mask.v, when_false.v)));
  }
  // All ones in the lanes where a != b (true for NaN, as the scalar != is).
  friend DoublePair not_equal(DoublePair a, DoublePair b) { return DoublePair(_mm_cmpneq_pd(a.v, b.v)); }
  // All ones in the lanes where a < b (false for NaN, as the scalar < is).
  friend DoublePair less(DoublePair a, DoublePair b) { return DoublePair(_mm_cmplt_pd(a.v, b.v)); }
  friend DoublePair sqrt(DoublePair a) { return DoublePair(_mm_sqrt_pd(a.v)); }
};

#else

struct DoublePair {
  double a = 0.0, b = 0.0;

  DoublePair() = default;
  DoublePair(double first, double second) : a(first), b(second) {}
  static DoublePair both(double x) { return DoublePair(x, x); }
  static DoublePair load(const double* p) { return DoublePair(p[0], p[1]); }

  double first() const { return a; }
  double second() const { return b; }

  friend DoublePair operator+(DoublePair x, DoublePair y) { return {x.a + y.a, x.b + y.b}; }
  friend DoublePair operator-(DoublePair x, DoublePair y) { return {x.a - y.a, x.b - y.b}; }
  friend DoublePair operator*(DoublePair x, DoublePair y) { return {x.a * y.a, x.b * y.b}; }
  friend DoublePair operator/(DoublePair x, DoublePair y) { return {x.a / y.a, x.b / y.b}; }
  DoublePair& operator+=(DoublePair o) { return *this = *this + o; }
  // The mask's lanes are "true" when nonzero in bits: the portable form keeps
  // them as 1.0 / 0.0.
  static DoublePair select(DoublePair mask, DoublePair when_true, DoublePair when_false) {
    return {mask.a != 0.0 ? when_true.a : when_false.a, mask.b != 0.0 ? when_true.b : when_false.b};
  }
  friend DoublePair not_equal(DoublePair x, DoublePair y) {
    return {x.a != y.a ? 1.0 : 0.0, x.b != y.b ? 1.0 : 0.0};
  }
  friend DoublePair less(DoublePair x, DoublePair y) { return {x.a < y.a ? 1.0 : 0.0, x.b < y.b ? 1.0 : 0.0}; }
  friend DoublePair sqrt(DoublePair x) { return {std::sqrt(x.a), std::sqrt(x.b)}; }
};

#endif

}  // namespace surface
