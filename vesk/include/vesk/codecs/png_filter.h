// The five PNG row filters (None, Sub, Up, Average, Paeth) in both directions.
// Each function takes the byte itself (x), the byte one pixel to the left (a),
// the byte above (b) and the byte above-left (c), and returns the result byte;
// the first-pixel forms have no left neighbour and ignore a and c.
#pragma once

#include <cstdlib>

namespace vesk {
namespace PNG {

struct Filter {
  enum Type : unsigned char { NONE = 0, SUB = 1, UP = 2, AVERAGE = 3, PAETH = 4 };

  // p = a + b - c; the nearest of a, b, c to p, ties going to a, then b.
  // |p - a| = |b - c|, |p - b| = |a - c| and |p - c| = |a + b - 2c|, which
  // saves the additions.
  static unsigned char paeth_predictor(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int ab = pb < pa ? b : a;
    const int pab = pb < pa ? pb : pa;
    return static_cast<unsigned char>(pc < pab ? c : ab);
  }

  // Inverse filters: reconstruct a byte from its filtered value.
  static unsigned char ifilter_none(const unsigned char* x, const unsigned char*, const unsigned char*,
                                    const unsigned char*) {
    return *x;
  }
  static unsigned char ifilter_sub(const unsigned char* x, const unsigned char* a, const unsigned char*,
                                   const unsigned char*) {
    return static_cast<unsigned char>(*x + *a);
  }
  static unsigned char ifilter_up(const unsigned char* x, const unsigned char*, const unsigned char* b,
                                  const unsigned char*) {
    return static_cast<unsigned char>(*x + *b);
  }
  static unsigned char ifilter_average(const unsigned char* x, const unsigned char* a, const unsigned char* b,
                                       const unsigned char*) {
    return static_cast<unsigned char>(*x + ((unsigned(*a) + unsigned(*b)) >> 1));
  }
  static unsigned char ifilter_average_first_pixel(const unsigned char* x, const unsigned char*,
                                                   const unsigned char* b, const unsigned char*) {
    return static_cast<unsigned char>(*x + (*b >> 1));
  }
  static unsigned char ifilter_paeth(const unsigned char* x, const unsigned char* a, const unsigned char* b,
                                     const unsigned char* c) {
    return static_cast<unsigned char>(*x + paeth_predictor(*a, *b, *c));
  }

  // Forward filters: the byte to store for a sample.
  static unsigned char filter_none(const unsigned char* x, const unsigned char*, const unsigned char*,
                                   const unsigned char*) {
    return *x;
  }
  static unsigned char filter_sub(const unsigned char* x, const unsigned char* a, const unsigned char*,
                                  const unsigned char*) {
    return static_cast<unsigned char>(*x - *a);
  }
  static unsigned char filter_up(const unsigned char* x, const unsigned char*, const unsigned char* b,
                                 const unsigned char*) {
    return static_cast<unsigned char>(*x - *b);
  }
  static unsigned char filter_average(const unsigned char* x, const unsigned char* a, const unsigned char* b,
                                      const unsigned char*) {
    return static_cast<unsigned char>(*x - ((unsigned(*a) + unsigned(*b)) >> 1));
  }
  static unsigned char filter_average_first_pixel(const unsigned char* x, const unsigned char*,
                                                  const unsigned char* b, const unsigned char*) {
    return static_cast<unsigned char>(*x - (*b >> 1));
  }
  static unsigned char filter_paeth(const unsigned char* x, const unsigned char* a, const unsigned char* b,
                                    const unsigned char* c) {
    return static_cast<unsigned char>(*x - paeth_predictor(*a, *b, *c));
  }

  // Undoes filter `type` over one row of n data bytes in place, given the
  // prior row's data (all zeros before the first row) and the bytes per pixel.
  // A type above PAETH is taken as None; the caller reports it.
  static void unfilter_row(unsigned type, unsigned char* row, const unsigned char* prior, unsigned n,
                           unsigned bpp);

  // Filters one row of n bytes into out with filter `type`.
  static void filter_row(unsigned type, const unsigned char* row, const unsigned char* prior,
                         unsigned char* out, unsigned n, unsigned bpp);
};

}  // namespace PNG
}  // namespace vesk
