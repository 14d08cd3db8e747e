// Reading Ruby arguments into the program's values and building Ruby results.
// Every adapter converts all of its arguments with these before it does
// anything with side effects: a Ruby exception (a longjmp) must never skip a
// C++ destructor that would stop a console capture or close a file.
#pragma once

#include <ruby.h>
#include <ruby/encoding.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sanitizer_raise_hook.h"
#include "vesk/geometry.h"

namespace korvu_ext {

using Point3 = vesk::Coordinate3D<double>;

// The module value, set once by Init_KorvuExt.
extern VALUE korvu_module;

// A number through the interpreter's own conversion (Integer and Float both
// accepted; anything else raises the interpreter's TypeError).
inline double read_number(VALUE value) { return NUM2DBL(value); }

inline bool is_finite(double v) { return std::isfinite(v); }

// A number that must be finite: false for NaN and the infinities.
inline bool read_finite_number(VALUE value, double& out) {
  out = NUM2DBL(value);
  return std::isfinite(out);
}

inline bool is_array_of(VALUE value, long length) { return RB_TYPE_P(value, T_ARRAY) && RARRAY_LEN(value) == length; }

// The first `count` numbers of an array of at least that many; false for a
// shorter array or another value, and at the first number that is not
// finite (the rest is not read).
inline bool read_finite_numbers(VALUE value, long count, double* numbers) {
  if (!RB_TYPE_P(value, T_ARRAY) || RARRAY_LEN(value) < count) return false;
  for (long i = 0; i < count; ++i) {
    numbers[i] = NUM2DBL(rb_ary_entry(value, i));
    if (!std::isfinite(numbers[i])) return false;
  }
  return true;
}

// Exactly `count` finite numbers.
inline bool read_exact_numbers(VALUE value, long count, double* numbers) {
  return is_array_of(value, count) && read_finite_numbers(value, count, numbers);
}

// A strict point: an array of exactly three numbers. False for any other
// shape and for non-finite coordinates; non-numbers raise TypeError.
inline bool read_strict_point(VALUE value, Point3& point) {
  if (!RB_TYPE_P(value, T_ARRAY) || RARRAY_LEN(value) != 3) return false;
  point = Point3(NUM2DBL(rb_ary_entry(value, 0)), NUM2DBL(rb_ary_entry(value, 1)),
                 NUM2DBL(rb_ary_entry(value, 2)));
  return vesk::is_finite(point);
}

// A loose point: the first three elements of an array, without a length test
// beyond refusing fewer than three. False for non-finite coordinates.
inline bool read_loose_point(VALUE value, Point3& point) {
  if (!RB_TYPE_P(value, T_ARRAY) || RARRAY_LEN(value) < 3) return false;
  point = Point3(NUM2DBL(rb_ary_entry(value, 0)), NUM2DBL(rb_ary_entry(value, 1)),
                 NUM2DBL(rb_ary_entry(value, 2)));
  return vesk::is_finite(point);
}

// Three numbers of an array from `first` on, which the caller has measured;
// non-numbers raise TypeError, nothing is checked for finiteness.
inline Point3 read_point_at(VALUE array, long first) {
  return Point3(read_number(rb_ary_entry(array, first)), read_number(rb_ary_entry(array, first + 1)),
                read_number(rb_ary_entry(array, first + 2)));
}

// As read_point_at, false when a coordinate is not finite.
inline bool read_finite_point_at(VALUE array, long first, Point3& point) {
  point = read_point_at(array, first);
  return vesk::is_finite(point);
}

// Exactly `count` strict points into out[0] .. out[count - 1]; false for an
// array of another length or at the first element that is not a point.
template <typename Indexable>
bool read_strict_points_exactly(VALUE value, long count, Indexable& out) {
  if (!RB_TYPE_P(value, T_ARRAY) || RARRAY_LEN(value) != count) return false;
  for (long k = 0; k < count; ++k)
    if (!read_strict_point(rb_ary_entry(value, k), out[k])) return false;
  return true;
}

// Every element of an array as a strict point, each appended to `points`
// (a fixed-capacity list keeps what fits, but every element is still
// checked); false when the value is not an array or at the first element
// that is not a point. The array is re-measured on every step: a conversion
// may run Ruby code that changes it.
template <typename List>
bool read_strict_point_list(VALUE value, List& points) {
  if (!RB_TYPE_P(value, T_ARRAY)) return false;
  for (long i = 0; i < RARRAY_LEN(value); ++i) {
    Point3 p;
    if (!read_strict_point(rb_ary_entry(value, i), p)) return false;
    points.push_back(p);
  }
  return true;
}

// The leading strict points of an array, as many as a fixed-capacity list
// (one with full()) takes: the elements past that are not looked at. False
// when the value is not an array or at the first element read that is not
// a point.
template <typename FixedList>
bool read_leading_strict_points(VALUE value, FixedList& points) {
  if (!RB_TYPE_P(value, T_ARRAY)) return false;
  for (long i = 0; i < RARRAY_LEN(value) && !points.full(); ++i) {
    Point3 p;
    if (!read_strict_point(rb_ary_entry(value, i), p)) return false;
    points.push_back(p);
  }
  return true;
}

// A list of loose points; false when the value is not an array, when any
// element is not a point, or when it holds more than max_count points.
inline bool read_point_list(VALUE value, std::vector<Point3>& points, long max_count) {
  points.clear();
  if (!RB_TYPE_P(value, T_ARRAY)) return false;
  const long n = RARRAY_LEN(value);
  if (n > max_count) return false;
  points.reserve(size_t(n));
  for (long i = 0; i < n; ++i) {
    Point3 p;
    if (!read_loose_point(rb_ary_entry(value, i), p)) return false;
    points.push_back(p);
  }
  return true;
}

// A flag counts as set only when it is exactly true.
inline bool is_flag_set(VALUE value) { return value == Qtrue; }

inline VALUE boolean(bool value) { return value ? Qtrue : Qfalse; }

// A String's bytes; false for any other value.
inline bool read_bytes(VALUE value, std::string& text) {
  if (!RB_TYPE_P(value, T_STRING)) return false;
  text.assign(RSTRING_PTR(value), size_t(RSTRING_LEN(value)));
  return true;
}

// The bytes of a String argument (to_str is asked of other values);
// TypeError for anything else. Call only after every other conversion.
inline std::string read_string_bytes(VALUE value) {
  StringValue(value);
  return std::string(RSTRING_PTR(value), size_t(RSTRING_LEN(value)));
}

// A String the system can take as a path: TypeError for anything else,
// ArgumentError for a NUL byte and for a wide encoding (UTF-16, UTF-32),
// whose bytes the system would cut at the first zero.
inline bool is_path_string(VALUE value) {
  return RB_TYPE_P(value, T_STRING) && rb_enc_asciicompat(rb_enc_get(value)) &&
         std::memchr(RSTRING_PTR(value), 0, std::size_t(RSTRING_LEN(value))) == nullptr;
}

inline void check_path_string(VALUE value) {
  Check_Type(value, T_STRING);
  if (!rb_enc_asciicompat(rb_enc_get(value)))
    rb_raise(rb_eArgError, "path in a wide encoding: %s", rb_enc_name(rb_enc_get(value)));
  if (std::memchr(RSTRING_PTR(value), 0, std::size_t(RSTRING_LEN(value))))
    rb_raise(rb_eArgError, "string contains null byte");
}

// A log path: nil gives the empty string (no capture); a string gives its
// bytes, refused as check_path_string refuses them.
inline void check_log_path(VALUE value) {
  if (!NIL_P(value)) check_path_string(value);
}

inline std::string read_log_path(VALUE value) {
  check_log_path(value);
  if (NIL_P(value)) return std::string();
  return std::string(RSTRING_PTR(value), std::size_t(RSTRING_LEN(value)));
}

// Signed and unsigned 32-bit integers through the interpreter's conversions.
inline int32_t read_int(VALUE value) { return NUM2INT(value); }
inline uint32_t read_uint(VALUE value) { return NUM2UINT(value); }

// Counts and sizes. The interpreter's 32-bit conversions raise RangeError
// for a number beyond their range; a count is answered instead: such a
// number (an Integer of more than 32 bits, a Float too large, NaN, an
// infinity) is a count out of range, and the call answers its failure value.
// The number is read as the interpreter's conversion reads it (a Float
// truncated towards zero, anything else but nil through to_int), so every
// count within the range reads as before; a value that is no number still
// raises TypeError.
inline bool is_number_within(VALUE& value, long low, long high) {
  if (!NIL_P(value) && !RB_FLOAT_TYPE_P(value) && !RB_INTEGER_TYPE_P(value)) value = rb_to_int(value);
  if (RB_FLOAT_TYPE_P(value)) {
    // NaN fails both comparisons.
    const double d = std::trunc(RFLOAT_VALUE(value));
    return d >= double(low) && d <= double(high);
  }
  if (FIXNUM_P(value)) return FIX2LONG(value) >= low && FIX2LONG(value) <= high;
  // A Bignum lies beyond every 32-bit range; nil goes on to raise TypeError.
  return !RB_INTEGER_TYPE_P(value);
}

// An unsigned 32-bit count (0 to 4294967295); false for one out of that
// range. A negative value is out of range: the interpreter's conversion
// would read -1 as 4294967295, a size nobody asks for. A Float between -1
// and 0 truncates to 0 and reads as 0.
inline bool read_count(VALUE value, uint32_t& count) {
  if (!is_number_within(value, 0, 4294967295L)) return false;
  count = NUM2UINT(value);
  return true;
}

// A signed 32-bit count; false for one out of that range.
inline bool read_signed_count(VALUE value, int32_t& count) {
  if (!is_number_within(value, -2147483648L, 2147483647L)) return false;
  count = NUM2INT(value);
  return true;
}

// Readers that refuse, rather than raise on, a value that is not a real
// number (Integer, Float or Rational): for entries whose other elements
// may legitimately be of any class.
inline bool is_real_number(VALUE value) {
  return RB_INTEGER_TYPE_P(value) || RB_FLOAT_TYPE_P(value) || RB_TYPE_P(value, T_RATIONAL);
}

// A finite real number; false for NaN, the infinities and non-numbers.
inline bool read_finite_real(VALUE value, double& out) {
  if (!is_real_number(value)) return false;
  out = NUM2DBL(value);
  return std::isfinite(out);
}

// An array of exactly three finite real numbers; false for anything else.
inline bool read_real_point(VALUE value, Point3& point) {
  if (!RB_TYPE_P(value, T_ARRAY) || RARRAY_LEN(value) != 3) return false;
  double c[3];
  for (long i = 0; i < 3; ++i)
    if (!read_finite_real(rb_ary_entry(value, i), c[i])) return false;
  point = Point3(c[0], c[1], c[2]);
  return true;
}

// A pixel count: a real number within the signed 32-bit range, truncated
// towards zero and kept as a float; false for anything else.
inline bool read_pixel_count(VALUE value, float& out) {
  double d;
  if (!read_finite_real(value, d) || d < -2147483648.0 || d >= 2147483648.0) return false;
  out = static_cast<float>(static_cast<int32_t>(d));
  return true;
}

inline VALUE make_point(const Point3& p) {
  return rb_ary_new_from_args(3, DBL2NUM(p.x), DBL2NUM(p.y), DBL2NUM(p.z));
}

// True when the String's bytes are valid UTF-8, whatever encoding it carries.
inline bool holds_utf8(VALUE string) {
  rb_encoding* utf8 = rb_utf8_encoding();
  const char* p = RSTRING_PTR(string);
  const char* end = p + RSTRING_LEN(string);
  while (p < end) {
    const int length = rb_enc_precise_mbclen(p, end, utf8);
    if (!MBCLEN_CHARFOUND_P(length)) return false;
    p += MBCLEN_CHARFOUND_LEN(length);
  }
  return true;
}

// Text as UTF-8; bytes that are not valid UTF-8 (a file name, a stored value
// from elsewhere) come back unchanged in the binary encoding instead.
inline VALUE make_utf8_string(const std::string& text) {
  const VALUE string = rb_utf8_str_new(text.data(), long(text.size()));
  if (rb_enc_str_coderange(string) == ENC_CODERANGE_BROKEN) rb_enc_associate(string, rb_ascii8bit_encoding());
  return string;
}

// Runs body and turns any C++ exception into the failure value: exceptions
// never cross into the interpreter.
template <typename Body>
VALUE answer_or(VALUE failure, Body&& body) {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// Runs reads, which may raise, under rb_protect and answers the interpreter's
// jump state: 0 when the reads completed, a positive state when they raised,
// kReadsFailed when a C++ exception (out of memory) stopped them. A raise
// stops here instead of jumping over the caller's C++ objects, whose
// destructors would never run: the caller lets them go out of scope first and
// then re-raises a positive state with rb_jump_tag. Whatever the reads fill
// must live outside them (a raise still skips the reads' own frames), so they
// fill the caller's objects in place.
constexpr int kReadsFailed = -1;

template <typename Reads>
int run_reads_protected(Reads& reads) {
  int state = 0;
  const VALUE completed = rb_protect(
      [](VALUE data) -> VALUE {
        try {
          (*reinterpret_cast<Reads*>(data))();
        } catch (...) {
          return Qfalse;
        }
        return Qtrue;
      },
      reinterpret_cast<VALUE>(&reads), &state);
  if (state) {
    // The jump skipped the reads' frames: their stack is dead now.
    forget_stack_below();
    return state;
  }
  return completed == Qtrue ? 0 : kReadsFailed;
}

}  // namespace korvu_ext

#if __has_include("host/output_capture.h")
#include "host/output_capture.h"
namespace korvu_ext {
// Starts the console capture on a log path for the length of one call and
// stops it on every return. A capture that was already running (started by
// capture_outputs) is left running. Construct it only after every argument has
// been converted.
class LogCapture {
 public:
  explicit LogCapture(const std::string& path) {
    if (!path.empty() && !OutputCapture::is_open) {
      OutputCapture::start(path, false);
      started_ = OutputCapture::is_open;
    }
  }
  ~LogCapture() {
    if (started_) OutputCapture::stop();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

 private:
  bool started_ = false;
};
}  // namespace korvu_ext
#endif
