// Reading Ruby arguments into the program's values and building Ruby results.
// Every adapter converts all of its arguments with these before it does
// anything with side effects: a Ruby exception (a longjmp) must never skip a
// C++ destructor that would stop a console capture or close a file.
#pragma once

#include <ruby.h>
#include <ruby/encoding.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "vesk/geometry.h"

namespace korvu_ext {

using Point3 = vesk::Coordinate3D<double>;

// The module value, set once by Init_KorvuExt.
extern VALUE korvu_module;

// A number through the interpreter's own conversion (Integer and Float both
// accepted; anything else raises the interpreter's TypeError).
inline double read_number(VALUE value) { return NUM2DBL(value); }

inline bool is_finite(double v) { return std::isfinite(v); }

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

// A log path: nil gives the empty string (no capture); a string gives its
// bytes (an embedded NUL raises ArgumentError); anything else raises TypeError.
inline std::string read_log_path(VALUE value) {
  if (NIL_P(value)) return std::string();
  Check_Type(value, T_STRING);
  return std::string(StringValueCStr(value));
}

// Signed and unsigned 32-bit integers through the interpreter's conversions.
inline int32_t read_int(VALUE value) { return NUM2INT(value); }
inline uint32_t read_uint(VALUE value) { return NUM2UINT(value); }

inline VALUE make_point(const Point3& p) {
  return rb_ary_new_from_args(3, DBL2NUM(p.x), DBL2NUM(p.y), DBL2NUM(p.z));
}

inline VALUE make_utf8_string(const std::string& text) {
  return rb_utf8_str_new(text.data(), long(text.size()));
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
  if (state) return state;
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
