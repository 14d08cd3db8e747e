// Row positions of undistortion: the per-pixel reference and a form that
// takes four pixels at once (AVX2).
#include "undistortion/undistortion_rows.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__x86_64__) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define KORVU_UNDISTORTION_X86 1
#include <immintrin.h>
#endif

using vesk::Coordinate2D;

namespace {

const double kNone = std::numeric_limits<double>::quiet_NaN();

// Newton's stopping rules, as the cache has always asked for them.
const double kTolerance = 0.1, kSlopeTolerance = 1e-5;
const unsigned kMaxIterations = 1000;

// Columns first .. last - 1 of row j, pixel by pixel.
void radius_columns(const RadiusMapping& m, int j, int first, int last, Coordinate2D<double>* out) {
  const double yu = (j + m.offset.y) - m.py;
  for (int k = first; k < last; ++k) {
    Coordinate2D<double>& p = out[k];
    const double xu = (k + m.offset.x) - m.px;
    const double t = std::sqrt(xu * xu + yu * yu);
    // Beyond the table (or not a number): no source position.
    if (!(t < m.last_cell)) {
      p.x = p.y = kNone;
      continue;
    }
    const std::size_t i0 = std::size_t(t);
    const double f = t - double(i0);
    const double rho = (1 - f) * m.radii[i0] + f * m.radii[i0 + 1];
    if (t != 0) {
      p.x = xu * (rho / t) + m.px;
      p.y = yu * (rho / t) + m.py;
    } else {
      p.x = m.px;
      p.y = m.py;
    }
    p.x += m.shift.x;
    p.y += m.shift.y;
  }
}

void distorted_columns(const BACameraModel& camera, const Coordinate2D<double>& offset, int j, int first, int last,
                       Coordinate2D<float>* out) {
  for (int k = first; k < last; ++k) {
    const Coordinate2D<double> d = camera.radial_distort(
        Coordinate2D<double>(double(k) + offset.x, double(j) + offset.y), kTolerance, kSlopeTolerance, kMaxIterations);
    out[k] = Coordinate2D<float>(float(d.x), float(d.y));
  }
}

void radius_row_reference(const RadiusMapping& m, int j, int width, Coordinate2D<double>* out) {
  radius_columns(m, j, 0, width, out);
}

void distorted_row_reference(const BACameraModel& camera, const Coordinate2D<double>& offset, int j, int width,
                             Coordinate2D<float>* out) {
  distorted_columns(camera, offset, j, 0, width, out);
}

#if defined(KORVU_UNDISTORTION_X86)

// Four pixels at a time. Every lane takes the reference's operations in the
// reference's order; lanes the reference would leave without a position, or
// treat apart (the principal point itself), are computed on harmless values
// and then replaced.

__attribute__((target("avx2"), always_inline)) inline __m256d select_pd(__m256d mask, __m256d yes, __m256d no) {
  return _mm256_blendv_pd(no, yes, mask);
}

// Stores lanes x and y as four (x, y) pairs of doubles.
__attribute__((target("avx2"), always_inline)) inline void store_pairs(Coordinate2D<double>* out, __m256d x,
                                                                       __m256d y) {
  // Half-width stores: crossing the halves of a register is slow on some
  // processors that run AVX2.
  const __m256d low = _mm256_unpacklo_pd(x, y), high = _mm256_unpackhi_pd(x, y);
  double* d = &out[0].x;
  _mm_storeu_pd(d, _mm256_castpd256_pd128(low));
  _mm_storeu_pd(d + 2, _mm256_castpd256_pd128(high));
  _mm_storeu_pd(d + 4, _mm256_extractf128_pd(low, 1));
  _mm_storeu_pd(d + 6, _mm256_extractf128_pd(high, 1));
}

__attribute__((target("avx2"))) void radius_row_avx2(const RadiusMapping& m, int j, int width,
                                                     Coordinate2D<double>* out) {
  const double yu = (j + m.offset.y) - m.py;
  const __m256d yu_lanes = _mm256_set1_pd(yu), yu2 = _mm256_set1_pd(yu * yu);
  const __m256d ox = _mm256_set1_pd(m.offset.x), px = _mm256_set1_pd(m.px), py = _mm256_set1_pd(m.py);
  const __m256d sx = _mm256_set1_pd(m.shift.x), sy = _mm256_set1_pd(m.shift.y);
  const __m256d last = _mm256_set1_pd(m.last_cell), one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
  const __m256d none = _mm256_set1_pd(kNone), four = _mm256_set1_pd(4.0);
  __m256d column = _mm256_setr_pd(0, 1, 2, 3);
  int k = 0;
  for (; k + 4 <= width; k += 4, column = _mm256_add_pd(column, four)) {
    const __m256d xu = _mm256_sub_pd(_mm256_add_pd(column, ox), px);
    const __m256d t = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(xu, xu), yu2));
    const __m256d inside = _mm256_cmp_pd(t, last, _CMP_LT_OQ);
    const __m256d centre = _mm256_cmp_pd(t, zero, _CMP_EQ_OQ);
    // Lanes without a cell read cell 0; the table is shorter than 2^31.
    const __m256d cell_t = _mm256_and_pd(inside, t);
    const __m128i cell = _mm256_cvttpd_epi32(cell_t);
    alignas(16) std::int32_t index[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(index), cell);
    const double* radii = m.radii;
    const __m256d r0 = _mm256_setr_pd(radii[index[0]], radii[index[1]], radii[index[2]], radii[index[3]]);
    const __m256d r1 =
        _mm256_setr_pd(radii[index[0] + 1], radii[index[1] + 1], radii[index[2] + 1], radii[index[3] + 1]);
    const __m256d f = _mm256_sub_pd(cell_t, _mm256_cvtepi32_pd(cell));
    const __m256d rho = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(one, f), r0), _mm256_mul_pd(f, r1));
    const __m256d scale = _mm256_div_pd(rho, t);
    __m256d x = _mm256_add_pd(_mm256_mul_pd(xu, scale), px);
    __m256d y = _mm256_add_pd(_mm256_mul_pd(yu_lanes, scale), py);
    x = _mm256_add_pd(select_pd(centre, px, x), sx);
    y = _mm256_add_pd(select_pd(centre, py, y), sy);
    store_pairs(out + k, select_pd(inside, x, none), select_pd(inside, y, none));
  }
  radius_columns(m, j, k, width, out);
}

// Lanes still stepping: |F| above the tolerance and |slope| above its own,
// false for not a number, as the reference's fabs comparisons.
__attribute__((target("avx2"), always_inline)) inline __m256d moving(__m256d F, __m256d slope) {
  const __m256d tolerance = _mm256_set1_pd(kTolerance), slope_tolerance = _mm256_set1_pd(kSlopeTolerance);
  const __m256d f_far = _mm256_or_pd(_mm256_cmp_pd(F, tolerance, _CMP_GT_OQ),
                                     _mm256_cmp_pd(F, _mm256_sub_pd(_mm256_setzero_pd(), tolerance), _CMP_LT_OQ));
  const __m256d s_far =
      _mm256_or_pd(_mm256_cmp_pd(slope, slope_tolerance, _CMP_GT_OQ),
                   _mm256_cmp_pd(slope, _mm256_sub_pd(_mm256_setzero_pd(), slope_tolerance), _CMP_LT_OQ));
  return _mm256_and_pd(f_far, s_far);
}

// F = r (e + k1 r r + k2 r r r r) - g and its slope e + 3 k1 r r + 5 k2 r r r r,
// each product taken left to right as the reference writes it.
struct NewtonTerms {
  __m256d e, k1, k2, k1_3, k2_5;
};

__attribute__((target("avx2"), always_inline)) inline __m256d fourth(__m256d c, __m256d r) {
  return _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(c, r), r), r), r);
}

__attribute__((target("avx2"), always_inline)) inline __m256d second(__m256d c, __m256d r) {
  return _mm256_mul_pd(_mm256_mul_pd(c, r), r);
}

__attribute__((target("avx2"), always_inline)) inline __m256d residual(const NewtonTerms& n, __m256d r, __m256d g) {
  return _mm256_sub_pd(_mm256_mul_pd(r, _mm256_add_pd(_mm256_add_pd(n.e, second(n.k1, r)), fourth(n.k2, r))), g);
}

__attribute__((target("avx2"), always_inline)) inline __m256d slope_at(const NewtonTerms& n, __m256d r) {
  return _mm256_add_pd(_mm256_add_pd(n.e, second(n.k1_3, r)), fourth(n.k2_5, r));
}

// Newton's state of four pixels.
struct NewtonLanes {
  __m256d dx, g, r, F, slope, active;
};

__attribute__((target("avx2"), always_inline)) inline void newton_start(const NewtonTerms& n, __m256d column,
                                                                        __m256d ox, __m256d px, __m256d dy2,
                                                                        NewtonLanes& s) {
  s.dx = _mm256_sub_pd(_mm256_add_pd(column, ox), px);
  s.g = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(s.dx, s.dx), dy2));
  s.r = s.g;
  s.F = residual(n, s.r, s.g);
  s.slope = slope_at(n, s.r);
  s.active = moving(s.F, s.slope);
}

__attribute__((target("avx2"), always_inline)) inline void newton_step(const NewtonTerms& n, NewtonLanes& s) {
  // Only r is kept from a lane that has stopped: its F and slope go on
  // changing, but a stopped lane never moves again (active only loses
  // lanes) and they are not read after the loop.
  const __m256d next = _mm256_sub_pd(s.r, _mm256_div_pd(s.F, s.slope));
  s.r = select_pd(s.active, next, s.r);
  s.F = residual(n, next, s.g);
  s.slope = slope_at(n, next);
  s.active = _mm256_and_pd(s.active, moving(s.F, s.slope));
}

__attribute__((target("avx2"), always_inline)) inline void newton_store(const NewtonLanes& s, __m256d px, __m256d py,
                                                                        __m256d dy, Coordinate2D<float>* out) {
  const __m256d scale = _mm256_div_pd(s.r, s.g);
  const __m256d centre = _mm256_cmp_pd(s.g, _mm256_setzero_pd(), _CMP_EQ_OQ);
  const __m256d x = select_pd(centre, px, _mm256_add_pd(px, _mm256_mul_pd(s.dx, scale)));
  const __m256d y = select_pd(centre, py, _mm256_add_pd(py, _mm256_mul_pd(dy, scale)));
  const __m128 xf = _mm256_cvtpd_ps(x), yf = _mm256_cvtpd_ps(y);
  float* o = &out[0].x;
  _mm_storeu_ps(o, _mm_unpacklo_ps(xf, yf));
  _mm_storeu_ps(o + 4, _mm_unpackhi_ps(xf, yf));
}

// Newton's steps for twelve pixels (three sets of four, whose chains overlap)
// in lock step: a lane that has stopped keeps its radius while the others
// go on, so each lane takes exactly the steps the reference takes for its
// pixel.
__attribute__((target("avx2"))) void distorted_row_avx2(const BACameraModel& camera,
                                                        const Coordinate2D<double>& offset, int j, int width,
                                                        Coordinate2D<float>* out) {
  const double dy = (double(j) + offset.y) - camera.py;
  const __m256d dy_lanes = _mm256_set1_pd(dy), dy2 = _mm256_set1_pd(dy * dy);
  const __m256d ox = _mm256_set1_pd(offset.x), px = _mm256_set1_pd(camera.px), py = _mm256_set1_pd(camera.py);
  const NewtonTerms n = {_mm256_set1_pd(1 + camera.k0), _mm256_set1_pd(camera.k1), _mm256_set1_pd(camera.k2),
                         _mm256_set1_pd(3 * camera.k1), _mm256_set1_pd(5 * camera.k2)};
  const __m256d four = _mm256_set1_pd(4.0), twelve = _mm256_set1_pd(12.0);
  __m256d column = _mm256_setr_pd(0, 1, 2, 3);
  int k = 0;
  for (; k + 12 <= width; k += 12, column = _mm256_add_pd(column, twelve)) {
    NewtonLanes a, b, c;
    newton_start(n, column, ox, px, dy2, a);
    newton_start(n, _mm256_add_pd(column, four), ox, px, dy2, b);
    newton_start(n, _mm256_add_pd(_mm256_add_pd(column, four), four), ox, px, dy2, c);
    for (unsigned step = 0;
         step < kMaxIterations && _mm256_movemask_pd(_mm256_or_pd(_mm256_or_pd(a.active, b.active), c.active));
         ++step) {
      newton_step(n, a);
      newton_step(n, b);
      newton_step(n, c);
    }
    newton_store(a, px, py, dy_lanes, out + k);
    newton_store(b, px, py, dy_lanes, out + k + 4);
    newton_store(c, px, py, dy_lanes, out + k + 8);
  }
  distorted_columns(camera, offset, j, k, width, out);
}

#endif

const UndistortionRowForms kForms[] = {
    {"reference", radius_row_reference, distorted_row_reference},
#if defined(KORVU_UNDISTORTION_X86)
    {"avx2", radius_row_avx2, distorted_row_avx2},
#endif
};

unsigned available_forms() {
#if defined(KORVU_UNDISTORTION_X86)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? 2 : 1;
#else
  return 1;
#endif
}

std::atomic<const UndistortionRowForms*> selected{nullptr};

}  // namespace

const UndistortionRowForms* undistortion_row_forms(unsigned& count) {
  count = available_forms();
  return kForms;
}

const UndistortionRowForms& undistortion_selected_row_forms() {
  const UndistortionRowForms* forms = selected.load(std::memory_order_relaxed);
  if (!forms) {
    forms = &kForms[available_forms() - 1];
    selected.store(forms, std::memory_order_relaxed);
  }
  return *forms;
}

void undistortion_select_row_forms(unsigned index) {
  const unsigned count = available_forms();
  selected.store(&kForms[index < count ? index : count - 1], std::memory_order_relaxed);
}
