// Row iterators over image segments and clip iterators that walk off one end
// of a row (or of a column of rows) and fold back into the image.
//
// The only border rule is whole-sample symmetric extension: the image is
// mirrored about its first and last sample without repeating them, so the
// sample before index 0 is index 1 and the one after n - 1 is n - 2. The
// windowed processors pick one iterator kind per border band, which keeps
// border tests out of their per-sample loops. Every type here is a small
// value that points into a raster and owns nothing; a walk may reach at most
// n - 1 places beyond either end.
#pragma once

#include <cstdint>
#include <type_traits>

#include "vesk/image.h"

namespace vesk {

// Tag of the border rule.
struct whole_sample_symmetry_extension {};

// An iterator that moves backward when advanced.
template <class I>
struct reverse_iterator {
  I base{};

  reverse_iterator() = default;
  explicit reverse_iterator(const I& position) : base(position) {}
  reverse_iterator& operator++() {
    --base;
    return *this;
  }
  bool operator==(const reverse_iterator& o) const { return base == o.base; }
  bool operator!=(const reverse_iterator& o) const { return !(base == o.base); }
};

template <class I, class Extension>
class clip_iterator_left;
template <class I, class Extension>
class clip_iterator_right;

// One row of an image segment: `length` columns from `ptr`; advancing moves
// down one image row (`stride` elements).
template <class T>
struct RowIterator {
  T* ptr = nullptr;
  std::int32_t length = 0;
  std::int32_t stride = 0;

  RowIterator() = default;
  RowIterator(T* first, std::int32_t columns, std::int32_t row_stride)
      : ptr(first), length(columns), stride(row_stride) {}

  RowIterator& operator++() {
    ptr += stride;
    return *this;
  }
  RowIterator& operator--() {
    ptr -= stride;
    return *this;
  }
  T* begin() const { return ptr; }
  T* end() const { return ptr + length; }
  void move_to_right() { ++ptr; }

  bool operator==(const RowIterator& o) const { return ptr == o.ptr; }
  bool operator!=(const RowIterator& o) const { return ptr != o.ptr; }
  bool operator<(const RowIterator& o) const { return ptr < o.ptr; }
};

template <class T, class Extension>
struct RowIterator_clip_left;
template <class T, class Extension>
struct RowIterator_clip_right;

// One row of a segment that starts left of column 0, at x0 = 1 - lead, and
// ends before column x1. `ptr` stays on column 0.
template <class T>
struct RowIterator_clip_left<T, whole_sample_symmetry_extension> {
  typedef clip_iterator_left<T*, whole_sample_symmetry_extension> Walk;

  T* ptr = nullptr;
  std::int32_t x1 = 0;
  std::int32_t stride = 0;
  std::int32_t lead = 0;

  RowIterator_clip_left() = default;
  RowIterator_clip_left(T* column0, std::int32_t end_column, std::int32_t row_stride,
                        std::int32_t lead_count)
      : ptr(column0), x1(end_column), stride(row_stride), lead(lead_count) {}

  RowIterator_clip_left& operator++() {
    ptr += stride;
    return *this;
  }
  RowIterator_clip_left& operator--() {
    ptr -= stride;
    return *this;
  }
  // The walk -x0, ..., 1, 0, 1, ..., x1 - 1.
  Walk begin() const { return Walk(reverse_iterator<T*>(ptr + (lead - 1)), ptr); }
  Walk end() const { return Walk(reverse_iterator<T*>(ptr), ptr + x1); }
  void move_to_right() {
    --lead;
    ++x1;
  }

  bool operator==(const RowIterator_clip_left& o) const { return ptr == o.ptr; }
  bool operator!=(const RowIterator_clip_left& o) const { return ptr != o.ptr; }
  bool operator<(const RowIterator_clip_left& o) const { return ptr < o.ptr; }
};

// One row of a segment from column x0 (at `ptr`) to x1 >= w (exclusive).
// `length` = w - x0 columns lie in the row; `extension` = w - x1 - 1 is -1
// when the segment ends with the row and falls by one per column beyond.
template <class T>
struct RowIterator_clip_right<T, whole_sample_symmetry_extension> {
  typedef clip_iterator_right<T*, whole_sample_symmetry_extension> Walk;

  T* ptr = nullptr;
  std::int32_t length = 0;
  std::int32_t stride = 0;
  std::int32_t extension = 0;

  RowIterator_clip_right() = default;
  RowIterator_clip_right(T* first, std::int32_t columns, std::int32_t row_stride,
                         std::int32_t extension_count)
      : ptr(first), length(columns), stride(row_stride), extension(extension_count) {}

  RowIterator_clip_right& operator++() {
    ptr += stride;
    return *this;
  }
  RowIterator_clip_right& operator--() {
    ptr -= stride;
    return *this;
  }
  // The walk x0, ..., w - 1, w - 2, ... down to the mirror of x1 - 1.
  Walk begin() const { return Walk(ptr, reverse_iterator<T*>(ptr + (length - 1))); }
  Walk end() const {
    return Walk(ptr + (length - 1), reverse_iterator<T*>(ptr + (length - 1 + extension)));
  }
  void move_to_right() {
    ++ptr;
    --length;
    --extension;
  }

  bool operator==(const RowIterator_clip_right& o) const { return ptr == o.ptr; }
  bool operator!=(const RowIterator_clip_right& o) const { return ptr != o.ptr; }
  bool operator<(const RowIterator_clip_right& o) const { return ptr < o.ptr; }
};

// A walk that starts in the mirrored part before the first sample, steps back
// to it, then runs forward. I is an element pointer (a walk along a row) or a
// row iterator (a walk down the rows of a window that leaves the image at the
// top).
template <class I>
class clip_iterator_left<I, whole_sample_symmetry_extension> {
 public:
  clip_iterator_left() : reverse(), forward(), current() {}
  clip_iterator_left(const reverse_iterator<I>& reverse_position, const I& forward_position)
      : reverse(reverse_position), forward(forward_position), current(reverse_position.base) {}

  clip_iterator_left& operator++() {
    if (forward < reverse.base) {
      ++reverse;
      current = reverse.base;
    } else {
      ++forward;
      current = forward;
    }
    return *this;
  }

  // The sample (element walks) or the current row (row walks).
  decltype(auto) operator*() const {
    if constexpr (std::is_pointer<I>::value)
      return *current;
    else
      return (current);
  }
  const I* operator->() const { return &current; }

  bool operator==(const clip_iterator_left& o) const {
    return reverse == o.reverse && forward == o.forward;
  }
  bool operator!=(const clip_iterator_left& o) const { return !(*this == o); }

  // The end of the walk along the current row.
  auto end() const { return current.end(); }

  // Shifts the whole window one column right; the walk restarts at its top.
  void move_to_right() {
    reverse.base.move_to_right();
    forward.move_to_right();
    current = reverse.base;
  }

  const reverse_iterator<I>& left_extension() const { return reverse; }

 private:
  reverse_iterator<I> reverse;
  I forward;
  I current;
};

// A walk that runs forward to the last sample, then turns back into the
// mirrored part. I as for clip_iterator_left; row walks serve windows that
// leave the image at the bottom.
template <class I>
class clip_iterator_right<I, whole_sample_symmetry_extension> {
 public:
  clip_iterator_right() : forward(), turn(), current() {}
  clip_iterator_right(const I& forward_position, const reverse_iterator<I>& turn_position)
      : forward(forward_position), turn(turn_position), current(forward_position) {}

  clip_iterator_right& operator++() {
    if (forward < turn.base) {
      ++forward;
      current = forward;
    } else {
      ++turn;
      current = turn.base;
    }
    return *this;
  }

  decltype(auto) operator*() const {
    if constexpr (std::is_pointer<I>::value)
      return *current;
    else
      return (current);
  }
  const I* operator->() const { return &current; }

  bool operator==(const clip_iterator_right& o) const {
    return turn == o.turn && forward == o.forward;
  }
  bool operator!=(const clip_iterator_right& o) const { return !(*this == o); }

  // Shifts the whole window one column right; the walk restarts at its top.
  void move_to_right() {
    forward.move_to_right();
    turn.base.move_to_right();
    current = forward;
  }

 private:
  I forward;
  reverse_iterator<I> turn;
  I current;
};

// The row a window walk stands on: a row iterator is its own current row.
template <class T>
const RowIterator<T>& current_row(const RowIterator<T>& row) {
  return row;
}
template <class T, class E>
const RowIterator_clip_left<T, E>& current_row(const RowIterator_clip_left<T, E>& row) {
  return row;
}
template <class T, class E>
const RowIterator_clip_right<T, E>& current_row(const RowIterator_clip_right<T, E>& row) {
  return row;
}
template <class I, class E>
const I& current_row(const clip_iterator_left<I, E>& rows) {
  return *rows;
}
template <class I, class E>
const I& current_row(const clip_iterator_right<I, E>& rows) {
  return *rows;
}

namespace clip_detail {

// Address of (x, y) formed by arithmetic, so that positions one row past the
// image (the ends of walks) need no row table entry.
template <class T>
T* element_at(T* pixels, int width, int x, int y) {
  return pixels + (std::intptr_t(y) * width + x);
}

}  // namespace clip_detail

// The accessors take a segment's first column x0, first row y0, end column
// x1 and end row y1 and fill the iterator at its first row and the one at the
// row past its end. A raster without pixels gives default iterators.

// Plain rows of columns x0..x1-1 (inside the image).
template <class T>
void row_iterators(const ImageBuffer<T, true>& image, int x0, int y0, int x1, int y1,
                   RowIterator<const T>& first, RowIterator<const T>& last) {
  if (!image.has_pixels()) {
    first = last = RowIterator<const T>();
    return;
  }
  const int w = image.width();
  first = RowIterator<const T>(clip_detail::element_at(image.pixels(), w, x0, y0), x1 - x0, w);
  last = RowIterator<const T>(clip_detail::element_at(image.pixels(), w, x0, y1), x1 - x0, w);
}

template <class T>
void row_iterators(ImageBuffer<T, true>& image, int x0, int y0, int x1, int y1,
                   RowIterator<T>& first, RowIterator<T>& last) {
  if (!image.has_pixels()) {
    first = last = RowIterator<T>();
    return;
  }
  const int w = image.width();
  first = RowIterator<T>(clip_detail::element_at(image.pixels(), w, x0, y0), x1 - x0, w);
  last = RowIterator<T>(clip_detail::element_at(image.pixels(), w, x0, y1), x1 - x0, w);
}

// Rows of a segment that starts left of column 0 (x0 <= 0).
template <class T>
void clip_left_ws_row_iterators(const ImageBuffer<T, true>& image, int x0, int y0, int x1, int y1,
                                RowIterator_clip_left<const T, whole_sample_symmetry_extension>& first,
                                RowIterator_clip_left<const T, whole_sample_symmetry_extension>& last) {
  typedef RowIterator_clip_left<const T, whole_sample_symmetry_extension> Row;
  if (!image.has_pixels()) {
    first = last = Row();
    return;
  }
  const int w = image.width();
  first = Row(clip_detail::element_at(image.pixels(), w, 0, y0), x1, w, 1 - x0);
  last = Row(clip_detail::element_at(image.pixels(), w, 0, y1), x1, w, 1 - x0);
}

// Rows of a segment that ends right of the last column (x1 >= w).
template <class T>
void clip_right_ws_row_iterators(
    const ImageBuffer<T, true>& image, int x0, int y0, int x1, int y1,
    RowIterator_clip_right<const T, whole_sample_symmetry_extension>& first,
    RowIterator_clip_right<const T, whole_sample_symmetry_extension>& last) {
  typedef RowIterator_clip_right<const T, whole_sample_symmetry_extension> Row;
  if (!image.has_pixels()) {
    first = last = Row();
    return;
  }
  const int w = image.width();
  first = Row(clip_detail::element_at(image.pixels(), w, x0, y0), w - x0, w, w - x1 - 1);
  last = Row(clip_detail::element_at(image.pixels(), w, x0, y1), w - x0, w, w - x1 - 1);
}

// A window of rows y0..y1-1 that leaves the image at the bottom (y1 >= h),
// columns x0..x1-1 inside.
template <class T>
void clip_bottom_ws_row_iterators(
    const ImageBuffer<T, true>& image, int x0, int y0, int x1, int y1,
    clip_iterator_right<RowIterator<const T>, whole_sample_symmetry_extension>& first,
    clip_iterator_right<RowIterator<const T>, whole_sample_symmetry_extension>& last) {
  typedef RowIterator<const T> Row;
  typedef clip_iterator_right<Row, whole_sample_symmetry_extension> Walk;
  if (!image.has_pixels()) {
    first = last = Walk();
    return;
  }
  const int w = image.width(), h = image.height();
  auto row = [&](int y) { return Row(clip_detail::element_at(image.pixels(), w, x0, y), x1 - x0, w); };
  first = Walk(row(y0), reverse_iterator<Row>(row(h - 1)));
  last = Walk(row(h - 1), reverse_iterator<Row>(row(2 * (h - 1) - y1)));
}

// The same for a window that also leaves the image on the right (x1 >= w).
template <class T>
void clip_bottomright_ws_row_iterators(
    const ImageBuffer<T, true>& image, int x0, int y0, int x1, int y1,
    clip_iterator_right<RowIterator_clip_right<const T, whole_sample_symmetry_extension>,
                        whole_sample_symmetry_extension>& first,
    clip_iterator_right<RowIterator_clip_right<const T, whole_sample_symmetry_extension>,
                        whole_sample_symmetry_extension>& last) {
  typedef RowIterator_clip_right<const T, whole_sample_symmetry_extension> Row;
  typedef clip_iterator_right<Row, whole_sample_symmetry_extension> Walk;
  if (!image.has_pixels()) {
    first = last = Walk();
    return;
  }
  const int w = image.width(), h = image.height();
  auto row = [&](int y) {
    return Row(clip_detail::element_at(image.pixels(), w, x0, y), w - x0, w, w - x1 - 1);
  };
  first = Walk(row(y0), reverse_iterator<Row>(row(h - 1)));
  last = Walk(row(h - 1), reverse_iterator<Row>(row(2 * (h - 1) - y1)));
}

}  // namespace vesk
