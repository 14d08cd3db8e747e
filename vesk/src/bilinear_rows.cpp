// Row sampling of multi-plane images: the per-position reference and forms
// that take four positions at once, for SSE2 and for AVX2 (eight lanes were
// no faster: the work is in reading the bytes, not in the arithmetic).
#include "vesk/bilinear_rows.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define VESK_BILINEAR_X86 1
#include <immintrin.h>

#include "vesk/cell_chunks.h"
#endif

namespace vesk {

namespace {

template <class P>
void sample_reference(const AlignedMultiPlaneRGBImage& image, const Coordinate2D<P>* positions, int n,
                      unsigned char* const out[3]) {
  Coordinate3D<float> rgb;
  for (int i = 0; i < n; ++i) {
    if (!bilinear_interpolate<P, float>(image, positions[i], rgb)) continue;
    out[0][i] = static_cast<unsigned char>(int(rgb.x));
    out[1][i] = static_cast<unsigned char>(int(rgb.y));
    out[2][i] = static_cast<unsigned char>(int(rgb.z));
  }
}

#if defined(VESK_BILINEAR_X86)

// Vector types of N lanes: positions and weights, indices and masks.
template <int N>
struct Lanes;

template <>
struct Lanes<4> {
  typedef float F __attribute__((vector_size(16)));
  typedef std::int32_t I __attribute__((vector_size(16)));
  typedef std::uint32_t U __attribute__((vector_size(16)));
  typedef std::uint16_t W __attribute__((vector_size(16)));
  typedef unsigned char B __attribute__((vector_size(4)));
  typedef double D __attribute__((vector_size(32)));
  typedef std::int64_t L __attribute__((vector_size(32)));
};


// Positions of precision P as lanes, with the integer mask type their
// comparisons give.
template <int N, class P>
struct PositionLanes;
template <int N>
struct PositionLanes<N, float> {
  typedef typename Lanes<N>::F V;
  typedef typename Lanes<N>::I M;
};
template <int N>
struct PositionLanes<N, double> {
  typedef typename Lanes<N>::D V;
  typedef typename Lanes<N>::L M;
};

// The planes as the forms read them: one stride for all three, which holds
// for planes of one size (AlignedImage lays rows out back to back).
struct PlaneBlock {
  const unsigned char* base[3];
  std::size_t stride;
  int width, height;
};

bool plane_block(const AlignedMultiPlaneRGBImage& image, PlaneBlock& block) {
  if (!image.has_block()) return false;
  block.width = image.planes[0].width();
  block.height = image.planes[0].height();
  block.stride = image.planes[0].get_stride();
  for (int c = 0; c < 3; ++c) {
    const AlignedImage<unsigned char>& plane = image.planes[c];
    if (!(plane.get_size() == image.planes[0].get_size()) || plane.get_stride() != block.stride) return false;
    block.base[c] = plane.row(0);
    // The lanes step from row to row by the stride; make sure that is the layout.
    if (block.height > 1 && plane.row(1) != plane.row(0) + block.stride) return false;
  }
  // The forms read a pixel and its right and lower neighbours as pairs, so
  // they need two columns and two rows; smaller images take the reference.
  return block.width >= 2 && block.height >= 2;
}

__attribute__((always_inline)) inline std::uint16_t pair_at(const unsigned char* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// N positions from `positions` into out[c][0..N-1]. The arithmetic per lane
// is the reference's: the cell by truncation, clamped to the last whole
// cell; the fractions in P and then in float; the weights and the sum in
// float in the reference's order.
template <int N, class P>
__attribute__((always_inline)) inline void sample_lanes(const PlaneBlock& block, const Coordinate2D<P>* positions,
                                                       unsigned char* const out[3], int at) {
  typedef typename Lanes<N>::F F;
  typedef typename Lanes<N>::I I;
  typedef typename Lanes<N>::U U;
  typedef typename PositionLanes<N, P>::V V;
  typedef typename PositionLanes<N, P>::M M;
  V x, y;
  for (int l = 0; l < N; ++l) {
    x[l] = positions[l].x;
    y[l] = positions[l].y;
  }
  const V zero = V{} + P(0);
  const M inside_p = (x >= zero) & (x <= zero + P(block.width - 1)) & (y >= zero) & (y <= zero + P(block.height - 1));
  // Outside lanes sample the first pixel and are not stored, so no lane
  // converts a position out of range.
  x = (V)(inside_p & (M)x);
  y = (V)(inside_p & (M)y);
  const I inside = __builtin_convertvector(inside_p, I);
  I x0 = __builtin_convertvector(x, I);
  I y0 = __builtin_convertvector(y, I);
  x0 += (I)(x0 > block.width - 2);
  y0 += (I)(y0 > block.height - 2);
  const F fx = __builtin_convertvector(x - __builtin_convertvector(x0, V), F);
  const F fy = __builtin_convertvector(y - __builtin_convertvector(y0, V), F);
  const F one = F{} + 1.0f;
  const F w00 = (one - fx) * (one - fy), w01 = (one - fx) * fy;
  const F w10 = fx * (one - fy), w11 = fx * fy;

  // Each lane's two pairs (row y0 and row y0 + 1) of every plane in one
  // word: bytes p00, p10, p01, p11.
  typedef typename Lanes<N>::W Pairs;
  Pairs quads[3];
  std::uint16_t pairs[3][2 * N];
  for (int l = 0; l < N; ++l) {
    const std::size_t offset = std::size_t(y0[l]) * block.stride + std::size_t(x0[l]);
    for (int c = 0; c < 3; ++c) {
      const unsigned char* p = block.base[c] + offset;
      pairs[c][2 * l] = pair_at(p);
      pairs[c][2 * l + 1] = pair_at(p + block.stride);
    }
  }
  std::memcpy(quads, pairs, sizeof quads);
  typedef typename Lanes<N>::B Bytes;
  const Bytes keep = __builtin_convertvector(inside, Bytes);
  for (int c = 0; c < 3; ++c) {
    const U q = (U)quads[c];
    const F p00 = __builtin_convertvector((I)(q & 0xFF), F);
    const F p10 = __builtin_convertvector((I)((q >> 8) & 0xFF), F);
    const F p01 = __builtin_convertvector((I)((q >> 16) & 0xFF), F);
    const F p11 = __builtin_convertvector((I)(q >> 24), F);
    const F sum = w00 * p00 + w01 * p01 + w10 * p10 + w11 * p11;
    const Bytes bytes = __builtin_convertvector(__builtin_convertvector(sum, I) & 0xFF, Bytes);
    Bytes old;
    std::memcpy(&old, out[c] + at, sizeof old);
    const Bytes merged = (bytes & keep) | (old & ~keep);
    std::memcpy(out[c] + at, &merged, sizeof merged);
  }
}

template <int N, class P>
__attribute__((always_inline)) inline void sample_row_lanes(const AlignedMultiPlaneRGBImage& image,
                                                           const Coordinate2D<P>* positions, int n,
                                                           unsigned char* const out[3]) {
  PlaneBlock block;
  if (!plane_block(image, block)) {
    sample_reference(image, positions, n, out);
    return;
  }
  int i = 0;
  for (; i + N <= n; i += N) sample_lanes<N, P>(block, positions + i, out, i);
  if (i < n) {
    unsigned char* const rest[3] = {out[0] + i, out[1] + i, out[2] + i};
    sample_reference(image, positions + i, n - i, rest);
  }
}

void sample_float_sse2(const AlignedMultiPlaneRGBImage& image, const Coordinate2D<float>* positions, int n,
                       unsigned char* const out[3]) {
  sample_row_lanes<4, float>(image, positions, n, out);
}

void sample_double_sse2(const AlignedMultiPlaneRGBImage& image, const Coordinate2D<double>* positions, int n,
                        unsigned char* const out[3]) {
  sample_row_lanes<4, double>(image, positions, n, out);
}

// The AVX2 form: four lanes as the SSE2 form, and where the four cells lie
// within fifteen columns and two rows of each other (most of a smoothly
// varying row), their bytes are picked out of 16-byte loads of the rows
// (vesk/cell_chunks.h) instead of loaded pair by pair.

// Cells and fractions of four float positions.
__attribute__((target("avx2"), always_inline)) inline void cells4(const PlaneBlock& block,
                                                                 const Coordinate2D<float>* p, __m128i& x0,
                                                                 __m128i& y0, __m128& fx, __m128& fy,
                                                                 __m128i& inside) {
  const __m128 a = _mm_loadu_ps(&p[0].x), b = _mm_loadu_ps(&p[2].x);
  __m128 x = _mm_shuffle_ps(a, b, 0x88), y = _mm_shuffle_ps(a, b, 0xDD);
  const __m128 zero = _mm_setzero_ps();
  const __m128 in = _mm_and_ps(
      _mm_and_ps(_mm_cmp_ps(x, zero, _CMP_GE_OQ), _mm_cmp_ps(x, _mm_set1_ps(float(block.width - 1)), _CMP_LE_OQ)),
      _mm_and_ps(_mm_cmp_ps(y, zero, _CMP_GE_OQ), _mm_cmp_ps(y, _mm_set1_ps(float(block.height - 1)), _CMP_LE_OQ)));
  x = _mm_and_ps(x, in);
  y = _mm_and_ps(y, in);
  inside = _mm_castps_si128(in);
  const __m128i tx = _mm_cvttps_epi32(x), ty = _mm_cvttps_epi32(y);
  x0 = _mm_add_epi32(tx, _mm_cmpgt_epi32(tx, _mm_set1_epi32(block.width - 2)));
  y0 = _mm_add_epi32(ty, _mm_cmpgt_epi32(ty, _mm_set1_epi32(block.height - 2)));
  fx = _mm_sub_ps(x, _mm_cvtepi32_ps(x0));
  fy = _mm_sub_ps(y, _mm_cvtepi32_ps(y0));
}

// The same for double positions: comparisons, cells and fractions in
// double, the fractions then rounded to float.
__attribute__((target("avx2"), always_inline)) inline void cells4(const PlaneBlock& block,
                                                                 const Coordinate2D<double>* p, __m128i& x0,
                                                                 __m128i& y0, __m128& fx, __m128& fy,
                                                                 __m128i& inside) {
  // Built from 128-bit halves: crossing the halves of a register is slow
  // on some processors that run AVX2.
  const __m128d p0 = _mm_loadu_pd(&p[0].x), p1 = _mm_loadu_pd(&p[1].x);
  const __m128d p2 = _mm_loadu_pd(&p[2].x), p3 = _mm_loadu_pd(&p[3].x);
  __m256d x = _mm256_set_m128d(_mm_unpacklo_pd(p2, p3), _mm_unpacklo_pd(p0, p1));
  __m256d y = _mm256_set_m128d(_mm_unpackhi_pd(p2, p3), _mm_unpackhi_pd(p0, p1));
  const __m256d zero = _mm256_setzero_pd();
  const __m256d in = _mm256_and_pd(
      _mm256_and_pd(_mm256_cmp_pd(x, zero, _CMP_GE_OQ),
                    _mm256_cmp_pd(x, _mm256_set1_pd(double(block.width - 1)), _CMP_LE_OQ)),
      _mm256_and_pd(_mm256_cmp_pd(y, zero, _CMP_GE_OQ),
                    _mm256_cmp_pd(y, _mm256_set1_pd(double(block.height - 1)), _CMP_LE_OQ)));
  x = _mm256_and_pd(x, in);
  y = _mm256_and_pd(y, in);
  inside = _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(_mm256_castpd256_pd128(in)),
                                           _mm_castpd_ps(_mm256_extractf128_pd(in, 1)), 0x88));
  const __m128i tx = _mm256_cvttpd_epi32(x), ty = _mm256_cvttpd_epi32(y);
  x0 = _mm_add_epi32(tx, _mm_cmpgt_epi32(tx, _mm_set1_epi32(block.width - 2)));
  y0 = _mm_add_epi32(ty, _mm_cmpgt_epi32(ty, _mm_set1_epi32(block.height - 2)));
  fx = _mm256_cvtpd_ps(_mm256_sub_pd(x, _mm256_cvtepi32_pd(x0)));
  fy = _mm256_cvtpd_ps(_mm256_sub_pd(y, _mm256_cvtepi32_pd(y0)));
}

template <class P>
__attribute__((target("avx2"))) void sample_row_avx2(const AlignedMultiPlaneRGBImage& image,
                                                     const Coordinate2D<P>* positions, int n,
                                                     unsigned char* const out[3]) {
  PlaneBlock block;
  if (!plane_block(image, block)) {
    sample_reference(image, positions, n, out);
    return;
  }
  const std::size_t pixel_bytes = std::size_t(block.height) * block.stride;
  const __m128 one = _mm_set1_ps(1.0f);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i x0, y0, inside;
    __m128 fx, fy;
    cells4(block, positions + i, x0, y0, fx, fy, inside);
    const __m128 gx = _mm_sub_ps(one, fx), gy = _mm_sub_ps(one, fy);
    const __m128 w00 = _mm_mul_ps(gx, gy), w01 = _mm_mul_ps(gx, fy);
    const __m128 w10 = _mm_mul_ps(fx, gy), w11 = _mm_mul_ps(fx, fy);
    alignas(16) std::int32_t xs[4], ys[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(xs), x0);
    _mm_store_si128(reinterpret_cast<__m128i*>(ys), y0);
    const int lo = std::min(std::min(xs[0], xs[1]), std::min(xs[2], xs[3]));
    const int hi = std::max(std::max(xs[0], xs[1]), std::max(xs[2], xs[3]));
    const int top = std::min(std::min(ys[0], ys[1]), std::min(ys[2], ys[3]));
    const int bottom = std::max(std::max(ys[0], ys[1]), std::max(ys[2], ys[3]));
    const std::size_t chunk = std::size_t(top) * block.stride + std::size_t(lo);
    __m128i corner[3][4];  // p00, p10, p01, p11 of each plane, one lane per cell
    if (bottom - top <= 1 && hi - lo <= 14 &&
        chunk + std::size_t(1 + bottom - top) * block.stride + 16 <= pixel_bytes) {
      gather_cell_chunk(block.base, 3, block.stride, chunk, lo, bottom > top, x0,
                        _mm_cmpgt_epi32(y0, _mm_set1_epi32(top)), corner);
    } else {
      gather_cell_pairs(block.base, 3, block.stride, xs, ys, corner);
    }
    const __m128i keep = _mm_packs_epi16(_mm_packs_epi32(inside, inside), _mm_setzero_si128());
    for (int c = 0; c < 3; ++c) {
      const __m128 sum = _mm_add_ps(
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(w00, _mm_cvtepi32_ps(corner[c][0])),
                                _mm_mul_ps(w01, _mm_cvtepi32_ps(corner[c][2]))),
                     _mm_mul_ps(w10, _mm_cvtepi32_ps(corner[c][1]))),
          _mm_mul_ps(w11, _mm_cvtepi32_ps(corner[c][3])));
      const __m128i value = _mm_cvttps_epi32(sum);
      const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(value, value), _mm_setzero_si128());
      std::int32_t word;
      std::memcpy(&word, out[c] + i, 4);
      word = _mm_cvtsi128_si32(_mm_blendv_epi8(_mm_cvtsi32_si128(word), bytes, keep));
      std::memcpy(out[c] + i, &word, 4);
    }
  }
  if (i < n) {
    unsigned char* const rest[3] = {out[0] + i, out[1] + i, out[2] + i};
    sample_reference(image, positions + i, n - i, rest);
  }
}

void sample_float_avx2(const AlignedMultiPlaneRGBImage& image, const Coordinate2D<float>* positions, int n,
                       unsigned char* const out[3]) {
  sample_row_avx2(image, positions, n, out);
}

void sample_double_avx2(const AlignedMultiPlaneRGBImage& image, const Coordinate2D<double>* positions, int n,
                        unsigned char* const out[3]) {
  sample_row_avx2(image, positions, n, out);
}

#endif

const BilinearRowForms kForms[] = {
    {"reference", sample_reference<float>, sample_reference<double>},
#if defined(VESK_BILINEAR_X86)
    {"sse2", sample_float_sse2, sample_double_sse2},
    {"avx2", sample_float_avx2, sample_double_avx2},
#endif
};

unsigned available_forms() {
#if defined(VESK_BILINEAR_X86)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? 3 : 2;
#else
  return 1;
#endif
}

std::atomic<const BilinearRowForms*> selected{nullptr};

const BilinearRowForms& selected_forms() {
  const BilinearRowForms* forms = selected.load(std::memory_order_relaxed);
  if (!forms) {
    forms = &kForms[available_forms() - 1];
    selected.store(forms, std::memory_order_relaxed);
  }
  return *forms;
}

}  // namespace

const BilinearRowForms* bilinear_row_forms(unsigned& count) {
  count = available_forms();
  return kForms;
}

void bilinear_select_row_forms(unsigned index) {
  const unsigned count = available_forms();
  selected.store(&kForms[index < count ? index : count - 1], std::memory_order_relaxed);
}

void bilinear_sample_row(const AlignedMultiPlaneRGBImage& image, const Coordinate2D<float>* positions, int n,
                         unsigned char* const out[3]) {
  selected_forms().sample_float(image, positions, n, out);
}

void bilinear_sample_row(const AlignedMultiPlaneRGBImage& image, const Coordinate2D<double>* positions, int n,
                         unsigned char* const out[3]) {
  selected_forms().sample_double(image, positions, n, out);
}

}  // namespace vesk
