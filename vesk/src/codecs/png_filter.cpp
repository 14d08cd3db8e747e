/*
 * Applies and undoes the five PNG row filters, which replace each byte by its difference from a
 * prediction made from neighbouring bytes. Both functions work on one row without its filter type
 * byte, and take the unfiltered row above as prior. bpp is the distance in bytes to the same
 * sample of the pixel on the left. The first bpp bytes have no left neighbour and are handled
 * apart.
 */
#include "vesk/codecs/png_filter.h"

namespace vesk {
namespace PNG {

void Filter::unfilter_row(unsigned type, unsigned char* row, const unsigned char* prior, unsigned n,
                          unsigned bpp) {
  // Keeps the first-pixel loops inside a row shorter than one pixel.
  unsigned first = bpp < n ? bpp : n;
  switch (type) {
    case SUB:
      // Works in place from left to right, so the byte at i - bpp is already restored when it is
      // needed.
      for (unsigned i = bpp; i < n; ++i) row[i] = ifilter_sub(row + i, row + i - bpp, nullptr, nullptr);
      break;
    case UP:
      for (unsigned i = 0; i < n; ++i) row[i] = ifilter_up(row + i, nullptr, prior + i, nullptr);
      break;
    case AVERAGE:
      for (unsigned i = 0; i < first; ++i)
        row[i] = ifilter_average_first_pixel(row + i, nullptr, prior + i, nullptr);
      for (unsigned i = bpp; i < n; ++i) row[i] = ifilter_average(row + i, row + i - bpp, prior + i, nullptr);
      break;
    case PAETH:
      // With left and upper left taken as zero, the Paeth predictor always picks the byte above,
      // which makes it the Up filter.
      for (unsigned i = 0; i < first; ++i) row[i] = ifilter_up(row + i, nullptr, prior + i, nullptr);
      for (unsigned i = bpp; i < n; ++i)
        row[i] = ifilter_paeth(row + i, row + i - bpp, prior + i, prior + i - bpp);
      break;
    default:
      break;
  }
}

void Filter::filter_row(unsigned type, const unsigned char* row, const unsigned char* prior,
                        unsigned char* out, unsigned n, unsigned bpp) {
  unsigned first = bpp < n ? bpp : n;
  switch (type) {
    case SUB:
      // out must not overlap row: the later steps still need the unfiltered bytes on the left.
      for (unsigned i = 0; i < first; ++i) out[i] = row[i];
      for (unsigned i = bpp; i < n; ++i) out[i] = filter_sub(row + i, row + i - bpp, nullptr, nullptr);
      break;
    case UP:
      for (unsigned i = 0; i < n; ++i) out[i] = filter_up(row + i, nullptr, prior + i, nullptr);
      break;
    case AVERAGE:
      for (unsigned i = 0; i < first; ++i)
        out[i] = filter_average_first_pixel(row + i, nullptr, prior + i, nullptr);
      for (unsigned i = bpp; i < n; ++i) out[i] = filter_average(row + i, row + i - bpp, prior + i, nullptr);
      break;
    case PAETH:
      for (unsigned i = 0; i < first; ++i) out[i] = filter_up(row + i, nullptr, prior + i, nullptr);
      for (unsigned i = bpp; i < n; ++i)
        out[i] = filter_paeth(row + i, row + i - bpp, prior + i, prior + i - bpp);
      break;
    default:
      for (unsigned i = 0; i < n; ++i) out[i] = row[i];
      break;
  }
}

}  // namespace PNG
}  // namespace vesk
