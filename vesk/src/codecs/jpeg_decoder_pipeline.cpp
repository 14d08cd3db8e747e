// Huffman decoding, MCU reconstruction and colour conversion of the baseline
// decoder. The pipeline is instantiated once, for the decoder's stage chain.
#include "vesk/codecs/jpeg_decoder_pipeline.h"

#include "vesk/assert.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
// The AVX2 code is built through per-function target attributes, so the rest of the program need
// not be compiled for AVX2; whether it runs is decided at run time by the avx2 flag.
#define VESK_JPEG_AVX2 1
#include <immintrin.h>
#endif

namespace vesk {

// ---------------------------------------------------------------------------
// Colour conversion.

void JPEGYCbCrToRGBBase::begin(uint8_t h_ratio, uint8_t v_ratio, bool generic) {
  // The generic request is tested first and overrides the ratios. A pair without a fixed routine,
  // such as 4 by 1, also ends at convert_generic.
  if (generic)
    selected = &JPEGYCbCrToRGBBase::convert_generic;
  else if (h_ratio == 2 && v_ratio == 2)
    selected = &JPEGYCbCrToRGBBase::convert_v2_h2;
  else if (h_ratio == 1 && v_ratio == 1)
    selected = &JPEGYCbCrToRGBBase::convert_v1_h1;
  else if (h_ratio == 1 && v_ratio == 2)
    selected = &JPEGYCbCrToRGBBase::convert_v2_h1;
  else if (h_ratio == 2 && v_ratio == 1)
    selected = &JPEGYCbCrToRGBBase::convert_v1_h2;
  else
    selected = &JPEGYCbCrToRGBBase::convert_generic;
  // Colour conversion follows the choice already made for the block routines, so AVX2 code runs
  // here only when those routines selected it too.
  avx2 = std::strcmp(jpeg_selected_block_forms().name, "avx2") == 0;
}

namespace {

#if defined(__SSE2__)
// Eight pixels at a time in 16-bit lanes. With d = C - 128 each chroma term
// floor(k * 16d / 65536) = floor(k d / 4096) is split into an integer multiple
// of d plus floor(m d / 4096) with |16 m| < 32768, which the signed high-half
// multiply gives exactly; the results are those of jpeg_ycbcr_to_rgb. The
// chroma terms are computed once per chroma sample and shared by the pixels
// it covers.
struct ChromaTerms {
  // Eight signed 16-bit lanes per colour, scaled by 16 so that they add directly to 16 * Y + 8 in
  // convert8.
  __m128i r, g, b;
};

// Reads exactly eight samples from each chroma row. For Cr = 138, d is 10 and the red term is 220
// + floor(4.32) = 224, or 14 after the scale of 16 is removed.
inline ChromaTerms chroma_terms(const unsigned char* cbs, const unsigned char* crs) {
  const __m128i zero = _mm_setzero_si128(), c128 = _mm_set1_epi16(128);
  __m128i cb, cr;
  std::memcpy(&cb, cbs, 8);
  std::memcpy(&cr, crs, 8);
  // Only the low eight bytes were loaded, and unpacklo uses only those; subtracting 128 then gives
  // d in the range -128 to 127.
  cb = _mm_sub_epi16(_mm_unpacklo_epi8(cb, zero), c128);
  cr = _mm_sub_epi16(_mm_unpacklo_epi8(cr, zero), c128);
  ChromaTerms t;
  t.r = _mm_add_epi16(_mm_mullo_epi16(cr, _mm_set1_epi16(22)), _mm_mulhi_epi16(cr, _mm_set1_epi16(28304)));
  // The Cb factor is about -5.506. It is split as -6 plus a positive fraction because -5 would
  // leave -0.506, whose multiplier of -33168 does not fit a signed 16-bit lane.
  t.g = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(cb, _mm_set1_epi16(-6)), _mm_mulhi_epi16(cb, _mm_set1_epi16(32368))),
                      _mm_add_epi16(_mm_mullo_epi16(cr, _mm_set1_epi16(-11)), _mm_mulhi_epi16(cr, _mm_set1_epi16(-27920))));
  t.b = _mm_add_epi16(_mm_mullo_epi16(cb, _mm_set1_epi16(28)), _mm_mulhi_epi16(cb, _mm_set1_epi16(23072)));
  return t;
}

// Terms of samples 0-3 (first) or 4-7 (second) each repeated for two pixels.
inline ChromaTerms widen_low(const ChromaTerms& t) {
  return {_mm_unpacklo_epi16(t.r, t.r), _mm_unpacklo_epi16(t.g, t.g), _mm_unpacklo_epi16(t.b, t.b)};
}
inline ChromaTerms widen_high(const ChromaTerms& t) {
  return {_mm_unpackhi_epi16(t.r, t.r), _mm_unpackhi_epi16(t.g, t.g), _mm_unpackhi_epi16(t.b, t.b)};
}

// Reads eight luminance bytes and writes eight four-byte pixels. The stores are unaligned, so out
// may point at any pixel of a row.
inline void convert8(const unsigned char* ys, const ChromaTerms& t, RGBColor8bit* out) {
  const __m128i zero = _mm_setzero_si128(), c4080 = _mm_set1_epi16(4080);
  __m128i y;
  std::memcpy(&y, ys, 8);
  // Luminance is scaled by 16 to match the chroma terms, and the added 8 is one half, so the later
  // shift by 4 rounds to nearest. With Y = 100 and a red term of 224 the sum is 1832, giving 114.
  const __m128i yy = _mm_add_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(y, zero), 4), _mm_set1_epi16(8));
  // The clamp comes before the shift: 4080 is 255 * 16, so the shifted value lies in 0 to 255. The
  // sums stay well inside 16 bits, so the plain additions cannot wrap.
  const __m128i r = _mm_srai_epi16(_mm_min_epi16(_mm_max_epi16(_mm_add_epi16(yy, t.r), zero), c4080), 4);
  const __m128i g = _mm_srai_epi16(_mm_min_epi16(_mm_max_epi16(_mm_add_epi16(yy, t.g), zero), c4080), 4);
  const __m128i b = _mm_srai_epi16(_mm_min_epi16(_mm_max_epi16(_mm_add_epi16(yy, t.b), zero), c4080), 4);
  // Bytes are paired as r g and b a, then the pairs are interleaved as 16-bit units, which yields
  // r g b a in memory with alpha fixed at 255.
  const __m128i rg = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), _mm_packus_epi16(g, g));
  const __m128i ba = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), _mm_set1_epi8(static_cast<char>(0xFF)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(rg, ba));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(rg, ba));
}

#if defined(VESK_JPEG_AVX2)
// One colour of sixteen pixels from their scaled luminance and chroma term.
__attribute__((target("avx2"), always_inline)) inline __m256i level_avx2(__m256i yy, __m256i term) {
  const __m256i sum = _mm256_add_epi16(yy, term);
  return _mm256_srai_epi16(_mm256_min_epi16(_mm256_max_epi16(sum, _mm256_setzero_si256()), _mm256_set1_epi16(4080)), 4);
}

// convert_v2_h2 sixteen pixels, a whole row of the MCU, at a time: each
// lane goes through the operations of convert8 and chroma_terms, so the
// pixels are the same.
__attribute__((target("avx2"))) void convert_v2_h2_avx2(JPEGDecoderImageBuffer<RGBColor8bit>& out,
                                                        const unsigned char* ys, const unsigned char* cbs,
                                                        const unsigned char* crs) {
  const __m256i c128 = _mm256_set1_epi16(128);
  const __m256i alpha = _mm256_set1_epi8(static_cast<char>(0xFF));
  for (unsigned c = 0; c < 8; ++c) {
    // Chroma samples 0-7 of row c, each repeated for the two pixels it covers.
    const __m128i cb8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cbs + 8 * c));
    const __m128i cr8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(crs + 8 * c));
    // The samples are doubled as bytes before widening. Doubling after it would use a 256-bit
    // unpack, which works within each 128-bit half and would leave the pixels out of order.
    const __m256i cb = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(cb8, cb8)), c128);
    const __m256i cr = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(cr8, cr8)), c128);
    const __m256i tr = _mm256_add_epi16(_mm256_mullo_epi16(cr, _mm256_set1_epi16(22)),
                                        _mm256_mulhi_epi16(cr, _mm256_set1_epi16(28304)));
    const __m256i tg = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(cb, _mm256_set1_epi16(-6)),
                                                         _mm256_mulhi_epi16(cb, _mm256_set1_epi16(32368))),
                                        _mm256_add_epi16(_mm256_mullo_epi16(cr, _mm256_set1_epi16(-11)),
                                                         _mm256_mulhi_epi16(cr, _mm256_set1_epi16(-27920))));
    const __m256i tb = _mm256_add_epi16(_mm256_mullo_epi16(cb, _mm256_set1_epi16(28)),
                                        _mm256_mulhi_epi16(cb, _mm256_set1_epi16(23072)));
    // Rows 2c and 2c + 1 lie under the same chroma row, so both reuse the terms computed above.
    for (unsigned r = 2 * c; r < 2 * c + 2; ++r) {
      const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ys + 16 * r));
      const __m256i yy = _mm256_add_epi16(_mm256_slli_epi16(_mm256_cvtepu8_epi16(y8), 4), _mm256_set1_epi16(8));
      const __m256i red = level_avx2(yy, tr), green = level_avx2(yy, tg), blue = level_avx2(yy, tb);
      // Per 128-bit half (pixels 0-7, then 8-15): r g pairs, b a pairs,
      // then pixels 0-3 and 4-7 of the half.
      const __m256i rg = _mm256_unpacklo_epi8(_mm256_packus_epi16(red, red), _mm256_packus_epi16(green, green));
      const __m256i ba = _mm256_unpacklo_epi8(_mm256_packus_epi16(blue, blue), alpha);
      const __m256i first = _mm256_unpacklo_epi16(rg, ba), second = _mm256_unpackhi_epi16(rg, ba);
      RGBColor8bit* p = out.row(r) + out.horizontal_offset;
      // The unpacks left pixels 0-3 and 8-11 in first, and 4-7 and 12-15 in second. Selector 0x20
      // joins the low halves into pixels 0-7, and 0x31 below joins the high halves into 8-15.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_permute2x128_si256(first, second, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 8), _mm256_permute2x128_si256(first, second, 0x31));
    }
  }
}
#endif

#else
// Pixel by pixel, for targets without SSE2.
inline void convert_run(const unsigned char* ys, const unsigned char* cbs, const unsigned char* crs,
                        RGBColor8bit* out, unsigned n, unsigned chroma_shift) {
  // A shift of 1 lets two neighbouring pixels share a chroma sample, so pixels 4 and 5 both use
  // sample 2; a shift of 0 pairs them one to one.
  for (unsigned x = 0; x < n; ++x)
    out[x] = jpeg_ycbcr_to_rgb(ys[x], cbs[x >> chroma_shift], crs[x >> chroma_shift]);
}
#endif

}  // namespace

// Converts a full 16 by 16 MCU and ignores the size arguments, so the row buffer must have room
// for whole MCUs even at the image edge. Luminance rows are 16 samples apart and chroma rows 8.
void JPEGYCbCrToRGB_notable::convert_v2_h2(JPEGDecoderImageBuffer<RGBColor8bit>& out,
                                           const JPEGUpsampledBlock<unsigned char>& y,
                                           const JPEGUpsampledBlock<unsigned char>& cb,
                                           const JPEGUpsampledBlock<unsigned char>& cr, uint16_t, uint16_t) {
#if defined(VESK_JPEG_AVX2)
  if (avx2) {
    convert_v2_h2_avx2(out, y.samples, cb.samples, cr.samples);
    return;
  }
#endif
  for (unsigned c = 0; c < 8; ++c) {
#if defined(__SSE2__)
    const ChromaTerms t = chroma_terms(cb.samples + 8 * c, cr.samples + 8 * c);
    // Chroma samples 0-3 cover the left eight pixels and samples 4-7 the right eight.
    const ChromaTerms left = widen_low(t), right = widen_high(t);
    for (unsigned r = 2 * c; r < 2 * c + 2; ++r) {
      RGBColor8bit* p = out.row(r) + out.horizontal_offset;
      convert8(y.samples + 16 * r, left, p);
      convert8(y.samples + 16 * r + 8, right, p + 8);
    }
#else
    for (unsigned r = 2 * c; r < 2 * c + 2; ++r)
      convert_run(y.samples + 16 * r, cb.samples + 8 * c, cr.samples + 8 * c, out.row(r) + out.horizontal_offset, 16, 1);
#endif
  }
}

// Sixteen pixels by eight rows: chroma is halved horizontally only, so each row has its own chroma
// row and only the widening is needed.
void JPEGYCbCrToRGB_notable::convert_v1_h2(JPEGDecoderImageBuffer<RGBColor8bit>& out,
                                           const JPEGUpsampledBlock<unsigned char>& y,
                                           const JPEGUpsampledBlock<unsigned char>& cb,
                                           const JPEGUpsampledBlock<unsigned char>& cr, uint16_t, uint16_t) {
  for (unsigned r = 0; r < 8; ++r) {
    RGBColor8bit* p = out.row(r) + out.horizontal_offset;
#if defined(__SSE2__)
    const ChromaTerms t = chroma_terms(cb.samples + 8 * r, cr.samples + 8 * r);
    convert8(y.samples + 16 * r, widen_low(t), p);
    convert8(y.samples + 16 * r + 8, widen_high(t), p + 8);
#else
    convert_run(y.samples + 16 * r, cb.samples + 8 * r, cr.samples + 8 * r, p, 16, 1);
#endif
  }
}

// Eight pixels by sixteen rows: chroma is halved vertically only, so the terms are used unwidened
// for two rows. Luminance rows are 8 samples apart here, not 16.
void JPEGYCbCrToRGB_notable::convert_v2_h1(JPEGDecoderImageBuffer<RGBColor8bit>& out,
                                           const JPEGUpsampledBlock<unsigned char>& y,
                                           const JPEGUpsampledBlock<unsigned char>& cb,
                                           const JPEGUpsampledBlock<unsigned char>& cr, uint16_t, uint16_t) {
  for (unsigned c = 0; c < 8; ++c) {
#if defined(__SSE2__)
    const ChromaTerms t = chroma_terms(cb.samples + 8 * c, cr.samples + 8 * c);
    for (unsigned r = 2 * c; r < 2 * c + 2; ++r) convert8(y.samples + 8 * r, t, out.row(r) + out.horizontal_offset);
#else
    for (unsigned r = 2 * c; r < 2 * c + 2; ++r)
      convert_run(y.samples + 8 * r, cb.samples + 8 * c, cr.samples + 8 * c, out.row(r) + out.horizontal_offset, 8, 0);
#endif
  }
}

// All three components have full resolution, so row r of each gives row r of the output and no
// chroma term is shared between pixels.
void JPEGYCbCrToRGB_notable::convert_v1_h1(JPEGDecoderImageBuffer<RGBColor8bit>& out,
                                           const JPEGUpsampledBlock<unsigned char>& y,
                                           const JPEGUpsampledBlock<unsigned char>& cb,
                                           const JPEGUpsampledBlock<unsigned char>& cr, uint16_t, uint16_t) {
  for (unsigned r = 0; r < 8; ++r) {
#if defined(__SSE2__)
    convert8(y.samples + 8 * r, chroma_terms(cb.samples + 8 * r, cr.samples + 8 * r),
             out.row(r) + out.horizontal_offset);
#else
    convert_run(y.samples + 8 * r, cb.samples + 8 * r, cr.samples + 8 * r, out.row(r) + out.horizontal_offset, 8, 0);
#endif
  }
}

// Handles the remaining layouts by looking up each pixel's sample through the tables that
// MCUUpsampler::begin has built. row_index holds offsets into samples, already multiplied by the
// row width, while column_index is added within that row.
void JPEGYCbCrToRGB_notable::convert_generic(JPEGDecoderImageBuffer<RGBColor8bit>& out,
                                             const JPEGUpsampledBlock<unsigned char>& y,
                                             const JPEGUpsampledBlock<unsigned char>& cb,
                                             const JPEGUpsampledBlock<unsigned char>& cr, uint16_t w,
                                             uint16_t h) {
  // At most 16 columns and 16 rows are converted, whatever size is passed in.
  const unsigned width = w > 16 ? 16 : w;
  const unsigned height = h > 16 ? 16 : h;
  for (unsigned r = 0; r < height; ++r) {
    RGBColor8bit* p = out.row(r) + out.horizontal_offset;
    const unsigned char* ys = y.samples + y.row_index[r];
    const unsigned char* cbs = cb.samples + cb.row_index[r];
    const unsigned char* crs = cr.samples + cr.row_index[r];
    for (unsigned x = 0; x < width; ++x)
      p[x] = jpeg_ycbcr_to_rgb(ys[y.column_index[x]], cbs[cb.column_index[x]], crs[cr.column_index[x]]);
  }
}

template <class Sink>
void JPEGYCbCrToRGB<Sink>::begin(const VKImageInfo& info, const GlobalDecoderInfo& decoder) {
  const GlobalComponentInfo* c = decoder.components;
  // The fixed layouts need full-resolution luminance and both chrominance
  // components at one sampling; anything else goes through the index tables.
  const bool fixed = c[0].H == decoder.Hmax && c[0].V == decoder.Vmax && c[1].H == 1 && c[1].V == 1 &&
                     c[2].H == 1 && c[2].V == 1;
  // Each image gets a new converter, so no selection is carried over from the one before.
  converter.reset(new JPEGYCbCrToRGB_notable);
  // With chroma at 1 by 1 the largest factors are themselves the luminance-to-chroma ratios, which
  // is why Hmax and Vmax can be passed as such. When fixed is false they are ignored.
  converter->begin(decoder.Hmax, decoder.Vmax, !fixed);
  image_width = info.width;
  rows_left = info.height;
  // The buffer holds one row of whole MCUs: 40 columns with Hmax and Vmax of 2 give 640 by 16
  // pixels. This may exceed the image width, because the converters write complete MCUs.
  row_buffer.create(uint32_t(decoder.mcu_columns) * 8u * decoder.Hmax, static_cast<uint16_t>(8u * decoder.Vmax));
  Sink::begin(info);
}

// ---------------------------------------------------------------------------
// MCU sample buffers.

template <class T>
void MCUUpsampler<T>::begin(const VKImageInfo&, const GlobalDecoderInfo& decoder) {
  column = row = 0;
  mcu_width = static_cast<uint16_t>(8 * decoder.Hmax);
  mcu_height = static_cast<uint16_t>(8 * decoder.Vmax);
  component_count = decoder.component_count;
  // The component count is checked against 4 as well, to stay within the per-component arrays.
  for (unsigned i = 0; i < component_count && i < 4; ++i) {
    const GlobalComponentInfo& g = decoder.components[i];
    Component& c = components[i];
    std::memset(c.samples, 0, sizeof c.samples);
    c.width = static_cast<uint8_t>(8 * g.H);
    c.height = static_cast<uint8_t>(8 * g.V);
    for (unsigned r = 0; r < 16; ++r) c.row_offsets[r] = static_cast<uint8_t>(r * c.width);
    // The block points at the component's own samples, so what the inverse transform writes there
    // is seen by the converter without a copy. The component must therefore stay in place while
    // the block is in use.
    blocks[i].samples = c.samples;
    // The ratios tell how many pixels one sample covers: Hmax 2 with H 1 gives 2. H and V are
    // divisors here and must not be zero.
    blocks[i].build_indices(static_cast<uint8_t>(decoder.Hmax / g.H), static_cast<uint8_t>(decoder.Vmax / g.V),
                            static_cast<uint8_t>(mcu_width), static_cast<uint8_t>(mcu_height));
  }
}

// ---------------------------------------------------------------------------
// Huffman decoding.

template <class Next>
void JPEGHuffmanDecoder<Next>::Decoder::Build(const JPEGDecoderHuffmanTable& table) {
  // Turns the counts per code length into decoding tables in passes: list the lengths, assign the
  // codes, record the range of each length, then fill the direct lookups. A bad table is reported
  // but still built.
  std::memcpy(symbols, table.symbols, 256);
  uint8_t sizes[257];
  int32_t codes[256];
  unsigned k = 0;
  bool reported = false;
  for (unsigned l = 1; l <= 16; ++l) {
    for (unsigned i = 0; i < table.counts[l]; ++i) {
      // A table has room for 256 symbols. The break leaves only the inner loop, so later lengths
      // can arrive here again; the reported flag keeps the message to one.
      if (k >= 256) {
        if (!reported) VKerror(1234) << "Bad huffman table" << std::endl;
        reported = true;
        break;
      }
      sizes[k++] = static_cast<uint8_t>(l);
    }
  }
  const unsigned n = k;
  // Codes of one length are consecutive, and moving to the next length appends a zero bit. Two
  // codes of length 2 and one of length 3 become 00, 01 and 100.
  int32_t code = 0;
  k = 0;
  bool code_overflow = false;
  for (unsigned l = 1; l <= 16; ++l) {
    while (k < n && sizes[k] == l) codes[k++] = code++;
    // Here code is one past the last code of length l. Reaching 2^l means the all-ones code was
    // taken or the codes no longer fit, as with two codes of length 1, where code is 2.
    if (code >= (int32_t(1) << l)) {
      VKerror(1456) << "Bad huffman table!" << std::endl;
      code_overflow = true;
    }
    code <<= 1;
  }
  k = 0;
  for (unsigned l = 1; l <= 16; ++l) {
    if (k < n && sizes[k] == l) {
      // The offset turns a code into its symbol index. If the third symbol has the 3-bit code 100,
      // the offset is 2 - 4 = -2, and code 4 leads back to index 2.
      valoffset[l] = int32_t(k) - codes[k];
      while (k < n && sizes[k] == l) ++k;
      maxcode[l] = codes[k - 1];
    } else {
      valoffset[l] = 0;
      // Codes read from the stream are never negative, so a maximum of -1 makes the search pass
      // over a length that has no codes.
      maxcode[l] = -1;
    }
  }
  maxcode[0] = -1;
  maxcode[17] = 0x7FFFFFFF;
  // A table reported bad may hold codes that do not fit their length. Such
  // a table keeps to the codes of up to 8 bits in its lookahead, and to 9
  // bits with the value in its fast entries, so that it decodes as it always
  // has; the searches by length then find the longer codes.
  const bool bad = reported || code_overflow;
  const unsigned longest = bad ? 8 : kLookahead;
  const unsigned fast_limit = bad ? 9 : kLookahead;
  const unsigned entries = 1u << kLookahead;
  std::memset(lookahead_length, 0, sizeof lookahead_length);
  std::memset(lookahead_symbol, 0, sizeof lookahead_symbol);
  // Each short code fills every entry that begins with it. If kLookahead is 10, the 3-bit code 100
  // fills entries 512 to 639. The bound on first + j keeps oversized codes of a bad table inside
  // the arrays.
  for (k = 0; k < n && sizes[k] <= longest; ++k) {
    const unsigned shift = kLookahead - sizes[k];
    const unsigned first = unsigned(codes[k]) << shift;
    for (unsigned j = 0; j < (1u << shift) && first + j < entries; ++j) {
      lookahead_length[first + j] = sizes[k];
      lookahead_symbol[first + j] = symbols[k];
    }
  }
  // A short code and its value bits in one entry.
  for (unsigned i = 0; i < entries; ++i) {
    // Zero marks an entry without a fast form. A real entry cannot be zero, since its low byte
    // holds a length of at least 2.
    fast_ac[i] = 0;
    const unsigned length = lookahead_length[i];
    const unsigned symbol = lookahead_symbol[i];
    const unsigned size = symbol & 15;
    // Size 0 is left out because those symbols, end of block and the run of sixteen zeros, carry
    // no value and need the separate branches in decode_MCU.
    if (length == 0 || size == 0 || length + size > fast_limit) continue;
    // The mask removes the code and the shift keeps the size bits behind it. For size 2 the bits
    // 01 are below 2, so the value is 1 - 4 + 1 = -2; the bits 10 stay 2.
    const int bits = int(((i << length) & (entries - 1)) >> (kLookahead - size));
    const int value = bits < (1 << (size - 1)) ? bits - (1 << size) + 1 : bits;
    // The value sits in the upper 16 bits, the zero run in bits 8 to 11 and the total length
    // below. Value -2, run 1 and length 5 give -130811, and an arithmetic shift by 16 recovers -2.
    fast_ac[i] = value * 65536 + int(symbol >> 4) * 256 + int(length + size);
  }
}

template <class Next>
bool JPEGHuffmanDecoder<Next>::refill_byte(uint8_t& b) {
  // Replaces the used-up byte buffer with the next bytes of the source and hands out the first.
  // False means that there is no source or that it delivered nothing.
  if (!source) return false;
  source_position = 0;
  source_count = source->pull_bytes(source_bytes, sizeof source_bytes);
  if (source_count == 0) return false;
  b = source_bytes[source_position++];
  return true;
}

template <class Next>
inline bool JPEGHuffmanDecoder<Next>::fill_from_buffer(uint64_t& buffer, int& held) {
  // Needs room for at least one byte and eight unread bytes, since eight are loaded whatever the
  // room. Every false return leaves the bit buffer and the position untouched, so the caller can
  // fall back to fill.
  if (held > 56 || marker_hit || restart_seen || source_count - source_position < 8) return false;
  const unsigned n = unsigned(64 - held) / 8;
  uint64_t word = 0;
  if (detail::host_is_little_endian()) {
    // The byte swap puts the first byte of the stream at the top of the word, the same order the
    // loop below builds.
    std::memcpy(&word, source_bytes + source_position, 8);
    word = __builtin_bswap64(word);
  } else {
    for (unsigned i = 0; i < 8; ++i) word = word << 8 | source_bytes[source_position + i];
  }
  // Since held is at most 56, n is 1 to 8 and this shift stays below 64. The masks treat n == 8
  // apart because shifting a 64-bit value by 64 is undefined.
  const uint64_t top = word >> (64 - 8 * n);
  const uint64_t inverted = ~top & (n == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * n)) - 1);
  // A zero byte in `inverted` is a 0xFF byte in the data (borrows may only
  // add false alarms, which take the byte-wise path).
  const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  const uint64_t mask = n == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * n)) - 1;
  // A 0xFF byte may be a stuffed data byte or the start of a marker, and only the byte-wise path
  // in fill can tell which.
  if ((((inverted - ones) & ~inverted & highs) & mask) != 0) return false;
  // The new bytes go right below the bits already held. With 13 bits held, n is 6, the shift is 3
  // and 61 bits are held afterwards.
  buffer |= top << (64 - held - 8 * n);
  held += int(8 * n);
  source_position += n;
  return true;
}

template <class Next>
void JPEGHuffmanDecoder<Next>::fill() {
  // Tops up the bit buffer to at least 57 bits unless a marker or the end of the data comes first.
  // Valid bits are kept at the top with zeros below them, so new bytes can simply be ORed in.
  if (fill_from_buffer(bits, count)) return;
  while (count <= 56 && !marker_hit && !restart_seen) {
    uint8_t b;
    if (!next_byte(b)) {
      // The end of the data also sets marker_hit, which stops further reading here and in the
      // restart search.
      marker_hit = data_ended = true;
      break;
    }
    if (b != 0xFF) {
      bits |= uint64_t(b) << (56 - count);
      count += 8;
      continue;
    }
    uint8_t c;
    bool more = next_byte(c);
    while (more && c == 0xFF) more = next_byte(c);  // fill bytes before a marker
    if (!more) {
      marker_hit = data_ended = true;
    } else if (c == 0) {
      // 0xFF followed by zero is a stuffed data byte: 0xFF enters the buffer and the zero is
      // dropped.
      bits |= uint64_t(0xFF) << (56 - count);
      count += 8;
    } else if (c == 0xD0 + expected_restart) {
      // Reading stops at the expected restart marker so that bits of the next interval do not mix
      // with this one; decode_MCU clears the flag when that interval begins.
      restart_seen = true;
    } else {
      // The end-of-image marker closes the data as the end of a file does.
      marker_hit = true;
      data_ended = c == 0xD9;
    }
  }
}

template <class Next>
int JPEGHuffmanDecoder<Next>::decode_symbol(const Decoder& d) {
  // A code has at most 16 bits, so this is enough for any symbol. Near the end fewer may be held,
  // and the missing ones read as zeros.
  if (count < 16) fill();
  const unsigned peek = static_cast<unsigned>(bits >> (64 - kLookahead));
  // A length of zero means that no code in the lookahead matches these bits.
  const unsigned length = d.lookahead_length[peek];
  if (length) {
    drop_bits(int(length));
    return d.lookahead_symbol[peek];
  }
  // From 9 bits: a bad table leaves its 9- and 10-bit codes to this search
  // (a good one never reaches it with them, as no longer code starts with
  // one of them).
  for (unsigned l = 9; l <= 16; ++l) {
    const int32_t code = static_cast<int32_t>(bits >> (64 - l));
    // A longer code has a prefix greater than all codes of the shorter length, so the first length
    // whose maximum is not exceeded is the right one.
    if (code <= d.maxcode[l]) {
      const int32_t index = code + d.valoffset[l];
      // Codes of a bad table can map outside the symbols; they are then handled as undecodable.
      if (index < 0 || index > 255) break;
      drop_bits(int(l));
      return d.symbols[index];
    }
  }
  // Short of 16 bits at the end of the data no code can be told apart from
  // the missing bits: the data ran out rather than holding a bad code.
  if (data_ended && count < 16) {
    starved = true;
    return 0;
  }
  VKerror(1478) << "Bad huffman code!" << std::endl;
  // No bits are consumed on failure. The 0 returned reads as a zero difference for DC and as end
  // of block for AC, so decoding of the MCU goes on.
  return 0;
}

template <class Next>
void JPEGHuffmanDecoder<Next>::search_restart_marker() {
  // Discards data up to the next marker once an interval has all its MCUs. Stuffed 0xFF bytes are
  // passed over; the expected restart marker sets restart_seen, and any other marker ends the
  // data.
  uint8_t b;
  for (;;) {
    if (!next_byte(b)) {
      marker_hit = data_ended = true;
      return;
    }
    if (b != 0xFF) continue;
    uint8_t c;
    bool more = next_byte(c);
    while (more && c == 0xFF) more = next_byte(c);
    if (!more) {
      marker_hit = data_ended = true;
      return;
    }
    if (c == 0) continue;
    if (c == 0xD0 + expected_restart) {
      restart_seen = true;
    } else {
      marker_hit = true;
      data_ended = c == 0xD9;
    }
    return;
  }
}

template <class Next>
void JPEGHuffmanDecoder<Next>::begin(const VKImageInfo& info, const GlobalDecoderInfo& decoder) {
  restart_seen = false;
  expected_restart = 0;
  marker_hit = false;
  data_ended = false;
  starved = false;
  bits = 0;
  count = 0;
  since_restart = 0;
  // Without a restart interval the largest 32-bit count is used, so decode_MCU needs no separate
  // test for that case.
  restart_interval = decoder.restart_interval ? decoder.restart_interval : 0xFFFFFFFFu;
  reset_source();
  // decode_MCU relies on all coefficients being zero at the start of a block and restores that
  // state itself, so this full clear is needed only once per image.
  std::memset(coefficients, 0, sizeof coefficients);

  component_count = decoder.component_count > 4 ? 4 : decoder.component_count;
  for (unsigned i = 0; i < component_count; ++i) {
    const GlobalComponentInfo& g = decoder.components[i];
    // decode_MCU uses these slots directly as indexes into the Huffman and dequantization tables
    // built below.
    component_state[i].dc = g.dc;
    component_state[i].ac = g.ac;
    component_state[i].H = g.H;
    component_state[i].V = g.V;
    component_state[i].predictor = 0;
    this->quantization_slot[i] = g.quantization;
  }
  const JPEGDecoderHuffmanTableVector& huffman = *decoder.huffman_tables;
  for (unsigned i = 0; i < huffman.size() && i < kSlots; ++i) decoders[i].Build(huffman[i]);
  const JPEGDecoderQuantizationTableVector& quantization = *decoder.quantization_tables;
  for (unsigned j = 0; j < quantization.size() && j < 4; ++j)
    make_quantization_table(quantization[j].values, this->dequantization[j]);

  // The upsampler is set up before the later stages, and its components and blocks must be ready
  // before the first decode_MCU call.
  this->upsampler.begin(info, decoder);
  Next::begin(info, decoder);
}

template <class Next>
void JPEGHuffmanDecoder<Next>::decode_MCU(ReverseEndianBinaryIstreamBuffer* reader, const uint16_t& column,
                                          const uint16_t& row) {
  // Bytes are buffered ahead of the bits in use, so those of a former reader are dropped when the
  // reader changes.
  if (reader != source) {
    source = reader;
    source_position = source_count = 0;
  }
  auto& up = this->upsampler;
  up.column = column;
  up.row = row;

  // The reset waits for the first MCU of the new interval. Bits left over are padding and are
  // discarded, the DC predictors start from zero, and the expected marker number cycles from 7
  // back to 0.
  if (since_restart == restart_interval) {
    restart_seen = false;
    bits = 0;
    count = 0;
    expected_restart = (expected_restart + 1) & 7;
    since_restart = 0;
    for (unsigned i = 0; i < component_count; ++i) component_state[i].predictor = 0;
  }

  for (unsigned c = 0; c < component_count; ++c) {
    ComponentState& cs = component_state[c];
    const Decoder& dc = decoders[cs.dc];
    const Decoder& ac = decoders[cs.ac];
    const float* table = this->dequantization[this->quantization_slot[c]];
    typename MCUUpsampler<unsigned char>::Component& samples = up.components[c];
    // Blocks come row by row within a component: a 2 by 2 luminance component supplies four blocks
    // before the next component starts.
    for (unsigned i = 0; i < cs.V; ++i) {
      for (unsigned j = 0; j < cs.H; ++j) {
        // The DC symbol gives the number of bits that follow, and those bits encode the difference
        // from the previous block of the same component.
        int s = decode_symbol(dc);
        if (s > 16) s = 16;  // the loader refuses such tables; kept for safety
        const int diff = extend(receive(s), s);
        // The sum passes through 16 unsigned bits so that it wraps, 32767 + 1 becoming -32768,
        // instead of leaving the 16-bit range.
        cs.predictor = static_cast<int16_t>(static_cast<uint16_t>(cs.predictor + diff));
        coefficients[0] = cs.predictor;
        // Natural positions written, so that only they are cleared again.
        uint8_t written[64];
        unsigned n_written = 0;
        // The bit state lives in locals while the AC values are read (stores
        // of the positions written could otherwise alias the members and
        // force them to memory); the members hold it around the slow calls.
        uint64_t b = bits;
        int held = count;
        for (unsigned k = 1; k <= 63; ++k) {
          // Refilled here on the copies when the source allows, so that
          // the buffer does not pass through memory.
          if (held < 16 && !fill_from_buffer(b, held)) {
            bits = b;
            count = held;
            fill();
            b = bits;
            held = count;
          }
          const int32_t fast = ac.fast_ac[b >> (64 - kLookahead)];
          if (fast) {
            // A short code and its value bits in one lookup.
            k += (fast >> 8) & 15;
            const int length = fast & 63;
            b <<= length;
            held -= length;
            // A negative count means that the entry matched partly on the zeros behind the last
            // real bit.
            if (held < 0) {  // as drop_bits
              held = 0;
              if (data_ended) starved = true;
            }
            const uint8_t at = jpeg_natural_order[k];
            coefficients[at] = static_cast<int16_t>(fast >> 16);  // arithmetic: floor
            written[n_written++ & 63] = at;
            continue;
          }
          // decode_symbol and receive consume bits from the members, so the copies must be written
          // back first and reloaded only after both have run.
          bits = b;
          count = held;
          const int rs = decode_symbol(ac);
          const int r = rs >> 4;
          const int sz = rs & 15;
          const int value = sz ? extend(receive(sz), sz) : 0;
          b = bits;
          held = count;
          if (sz) {
            k += r;
            const uint8_t at = jpeg_natural_order[k];
            coefficients[at] = static_cast<int16_t>(value);
            written[n_written++ & 63] = at;
          } else if (rs != 0xF0) {
            // Size 0 ends the block for every symbol except 0xF0; the remaining coefficients are
            // already zero.
            break;
          } else {
            // 0xF0 stands for sixteen zeros: fifteen are skipped here and one by the loop
            // increment.
            k += 15;
          }
        }
        bits = b;
        count = held;
        unsigned char* rows[8];
        // The transform writes straight into the component's sample area. With a width of 16,
        // block i = 1, j = 1 begins at 8 * 16 + 8 = 136.
        for (unsigned l = 0; l < 8; ++l)
          rows[l] = samples.samples + (8 * i + l) * samples.width + 8 * j;
        // With no AC coefficient stored the block is flat, so the shorter transform is enough and
        // there is nothing but the DC value to clear.
        if (n_written == 0) {
          idct_dc_only(table, coefficients[0], rows);
        } else {
          idct(table, coefficients, rows);
          for (unsigned w = 0; w < n_written && w < 64; ++w) coefficients[written[w]] = 0;
        }
        coefficients[0] = 0;
      }
    }
  }

  // Conversion has to wait until all components are decoded. The offset places the MCU in the
  // shared row buffer: column 3 at a width of 16 starts at pixel 48.
  this->row_buffer.horizontal_offset = uint32_t(column) * up.mcu_width;
  // Only the first three components take part in the colour conversion; a fourth is decoded, which
  // keeps the bit stream in step.
  this->converter->convert(this->row_buffer, up.blocks[0], up.blocks[1], up.blocks[2], up.mcu_width,
                           up.mcu_height);

  ++since_restart;
  // fill may already have met the marker while reading ahead, in which case restart_seen is set
  // and searching again would run past it into the next interval.
  if (!marker_hit && since_restart == restart_interval && !restart_seen) search_restart_marker();
}

// The template members are defined here rather than in the header, so a different stage chain or
// sample type needs its own instantiation line.
template class JPEGHuffmanDecoder<JPEGInverseDCTFloat<unsigned char, 8, JPEGYCbCrToRGB<ImageStreamAdaptor>>>;
template class JPEGYCbCrToRGB<ImageStreamAdaptor>;
template struct MCUUpsampler<unsigned char>;

}  // namespace vesk
