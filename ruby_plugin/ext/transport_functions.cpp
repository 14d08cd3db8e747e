// Ruby adapters of the transport transformation and form cutting. Every
// argument is read under protection into plain C++ values before anything
// runs; a malformed or non-finite value answers nil, and a raise from the
// interpreter's own conversions is passed on only after those values are
// released.
#include "transport_functions.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "bezier/form_cutting.h"
#include "ruby_values.h"
#include "transport/transport_transformation.h"
#include "vesk/assert.h"

namespace korvu_ext {

namespace {

using Size2 = vesk::Coordinate2D<float>;

// Requests beyond these are refused rather than attempted: a point costs a
// search for every ordered pair of cameras.
constexpr long kMaxCameras = 100;
constexpr long kMaxPoints = 1000000;
constexpr double kMaxPointPairSearches = 250000.0;

// One camera set as its seven parallel lists.
struct CameraLists {
  std::vector<Point3> eyes, targets, ups;
  std::vector<double> distances, fields_of_view, aspects;
  std::vector<Size2> sizes;

  void reserve(size_t n) {
    eyes.reserve(n);
    targets.reserve(n);
    ups.reserve(n);
    distances.reserve(n);
    fields_of_view.reserve(n);
    aspects.reserve(n);
    sizes.reserve(n);
  }
};

// Reads camera k (eight values from 8 k) of a flat camera list.
bool read_camera(VALUE list, long k, CameraLists& set) {
  const long base = 8 * k;
  Point3 eye, target, up;
  double distance, fov, aspect;
  float width, height;
  if (!read_real_point(rb_ary_entry(list, base), eye) || !read_real_point(rb_ary_entry(list, base + 1), target) ||
      !read_real_point(rb_ary_entry(list, base + 2), up) || !read_finite_real(rb_ary_entry(list, base + 3), distance) ||
      !read_finite_real(rb_ary_entry(list, base + 4), fov) || !read_finite_real(rb_ary_entry(list, base + 5), aspect) ||
      !read_pixel_count(rb_ary_entry(list, base + 6), width) || !read_pixel_count(rb_ary_entry(list, base + 7), height)) {
    return false;
  }
  set.eyes.push_back(eye);
  set.targets.push_back(target);
  set.ups.push_back(up);
  set.distances.push_back(distance);
  set.fields_of_view.push_back(fov);
  set.aspects.push_back(aspect);
  set.sizes.emplace_back(width, height);
  return true;
}

// Reads a point list: elements that are not three-element arrays end it
// (ended = true, what was read stays for the caller to drop); a
// three-element array that is not three finite numbers refuses the call.
bool read_points(VALUE list, std::vector<Point3>& points, bool& ended) {
  ended = false;
  if (!RB_TYPE_P(list, T_ARRAY) || RARRAY_LEN(list) > kMaxPoints) return false;
  points.reserve(size_t(RARRAY_LEN(list)));
  for (long i = 0; i < RARRAY_LEN(list); ++i) {
    const VALUE element = rb_ary_entry(list, i);
    if (!RB_TYPE_P(element, T_ARRAY) || RARRAY_LEN(element) != 3) {
      ended = true;
      return true;
    }
    Point3 p;
    if (!read_real_point(element, p)) return false;
    points.push_back(p);
  }
  return true;
}

struct TransportInput {
  CameraLists a, b;
  std::vector<Point3> points_a, points_b;
};

bool read_transport_input(VALUE cameras_a, VALUE cameras_b, VALUE points_a, VALUE points_b, TransportInput& in) {
  if (!RB_TYPE_P(cameras_a, T_ARRAY) || !RB_TYPE_P(cameras_b, T_ARRAY)) return false;
  const long length = RARRAY_LEN(cameras_a);
  if (length % 8 != 0 || RARRAY_LEN(cameras_b) != length || length / 8 > kMaxCameras) return false;
  const long cameras = length / 8;
  in.a.reserve(size_t(cameras));
  in.b.reserve(size_t(cameras));
  for (long k = 0; k < cameras; ++k) {
    // A conversion may run Ruby code that shortens a list: re-measure.
    if (RARRAY_LEN(cameras_a) != length || RARRAY_LEN(cameras_b) != length) return false;
    if (!read_camera(cameras_a, k, in.a) || !read_camera(cameras_b, k, in.b)) return false;
  }
  bool ended = false;
  if (!read_points(points_a, in.points_a, ended)) return false;
  if (ended) in.points_a.clear();
  if (!read_points(points_b, in.points_b, ended)) return false;
  if (ended) {
    in.points_a.clear();
    in.points_b.clear();
  }
  const double pairs = double(cameras) * double(cameras - 1);
  return double(in.points_a.size() + in.points_b.size()) * pairs <= kMaxPointPairSearches;
}

// The 4 x 4 matrix [[M, t], [0, 0, 0, 1]] in column order.
VALUE make_transformation(const double* m) {
  const double columns[16] = {m[0], m[3], m[6], 0.0, m[1], m[4], m[7], 0.0,
                              m[2], m[5], m[8], 0.0, m[9], m[10], m[11], 1.0};
  VALUE result = rb_ary_new_capa(16);
  for (double v : columns) rb_ary_push(result, DBL2NUM(v));
  return result;
}

struct CuttingInput {
  bool flag = false;
  Point3 point;
  FormCutting::RotationAxis axis;
  std::vector<Point3> points;
};

// The three points must be [x, y, z] of finite numbers; each element of
// the list is one, or stands for (0, 0, 0) with an assertion.
bool read_cutting_input(VALUE flag, VALUE point, VALUE axis_start, VALUE axis_end, VALUE points, CuttingInput& in) {
  in.flag = is_flag_set(flag);
  if (!read_real_point(point, in.point) || !read_real_point(axis_start, in.axis.first) ||
      !read_real_point(axis_end, in.axis.second) || !RB_TYPE_P(points, T_ARRAY) || RARRAY_LEN(points) > kMaxPoints) {
    return false;
  }
  in.points.reserve(size_t(RARRAY_LEN(points)));
  for (long i = 0; i < RARRAY_LEN(points); ++i) {
    const VALUE element = rb_ary_entry(points, i);
    Point3 p(0.0, 0.0, 0.0);
    if (RB_TYPE_P(element, T_ARRAY) && RARRAY_LEN(element) == 3) {
      if (!read_real_point(element, p)) return false;
    } else {
      ASSERT_AT(false, "ruby_plugin/FormCutting", 58, "false");
    }
    in.points.push_back(p);
  }
  return true;
}

VALUE form_cutting_impl(VALUE flag, VALUE point, VALUE axis_start, VALUE axis_end, VALUE points) {
  int raised = 0;
  VALUE result = Qnil;
  {
    CuttingInput in;
    bool read = false;
    auto reads = [&] { read = read_cutting_input(flag, point, axis_start, axis_end, points, in); };
    raised = run_reads_protected(reads);
    bool cut = false;
    if (!raised && read) {
      try {
        cut = FormCutting::get_orthogonal_silhouette(in.flag, in.point, in.axis, in.points);
      } catch (...) {
        cut = false;
      }
    }
    if (cut) {
      // Building the answer allocates Ruby objects, which may raise while
      // the points are still held: build it under protection.
      struct Build {
        const std::vector<Point3>* points;
        VALUE answer;
      } build{&in.points, Qnil};
      int state = 0;
      rb_protect(
          [](VALUE data) -> VALUE {
            Build& b = *reinterpret_cast<Build*>(data);
            b.answer = rb_ary_new_capa(long(b.points->size()));
            for (const Point3& p : *b.points) {
              rb_ary_push(b.answer, rb_ary_new_from_args(3, DBL2NUM(p.x), DBL2NUM(p.y), DBL2NUM(p.z)));
            }
            return Qnil;
          },
          reinterpret_cast<VALUE>(&build), &state);
      if (state) raised = state;
      result = build.answer;
    }
  }
  if (raised > 0) rb_jump_tag(raised);
  return result;
}

}  // namespace

/*
 * call-seq:
 *   KorvuExt.get_transport_transformation(cameras_a, cameras_b, points_a, points_b) -> Array or nil
 *
 * The affine map carrying the space of a first set of host camera views onto a
 * second set of the same views (camera i of both is the same image), so that a
 * point seen at some pixel of camera i in the first set is seen at the same
 * pixel of camera i in the second. The answer is a 4 x 4 matrix as sixteen
 * Floats in column order (the translation in elements 12 to 14).
 *
 * Each camera list is a flat Array of eight elements per camera: eye, target
 * and up (<tt>[x, y, z]</tt> each), the image plane distance, the vertical
 * field of view in degrees, the aspect ratio (width over height), and the
 * image width and height in pixels; both lists hold the same number of
 * cameras. +points_a+ and +points_b+ are <tt>[x, y, z]</tt> points seen in the
 * first and second set; an element of another shape ends the point lists and
 * the map is fitted to the cameras alone.
 *
 * Nil for camera lists of unequal or wrong length or of more than 100
 * cameras, for non-finite values, when the points times
 * <tt>cameras * (cameras - 1)</tt> exceed 250,000 searches, and when no
 * finite map can be fitted.
 */
VALUE korvu_get_transport_transformation(VALUE, VALUE cameras_a, VALUE cameras_b, VALUE points_a, VALUE points_b) {
  int raised = 0;
  bool fitted = false;
  double m[12] = {};
  {
    std::vector<double> matrix;
    TransportInput in;
    bool read = false;
    auto reads = [&] { read = read_transport_input(cameras_a, cameras_b, points_a, points_b, in); };
    raised = run_reads_protected(reads);
    if (!raised && read) {
      try {
        fitted = calculate_transport_transfomation(in.a.eyes, in.a.targets, in.a.ups, in.a.distances,
                                                   in.a.fields_of_view, in.a.aspects, in.a.sizes, in.b.eyes,
                                                   in.b.targets, in.b.ups, in.b.distances, in.b.fields_of_view,
                                                   in.b.aspects, in.b.sizes, in.points_a, in.points_b, matrix);
      } catch (...) {
        fitted = false;
      }
    }
    if (fitted) {
      for (double v : matrix) fitted = fitted && std::isfinite(v);
      fitted = fitted && matrix.size() == 12;
    }
    if (fitted) {
      for (int i = 0; i < 12; ++i) m[i] = matrix[size_t(i)];
    }
  }
  if (raised > 0) rb_jump_tag(raised);
  if (!fitted) return Qnil;
  return make_transformation(m);
}

/*
 * call-seq:
 *   KorvuExt.form_cutting(flag, point, axis_start, axis_end, points) -> Array or nil
 *
 * The silhouette of +points+ orthogonal to the rotation axis from
 * +axis_start+ to +axis_end+, as seen from +point+ (+flag+ counts only when
 * exactly +true+). In this system the silhouette leaves the points as they are:
 * the answer is +points+ as <tt>[x, y, z]</tt> Float triples, with
 * <tt>[0.0, 0.0, 0.0]</tt> for an element that is not a three-element Array.
 * Nil for a malformed or non-finite point or axis, and when +points+ is not
 * an Array.
 */
VALUE korvu_form_cutting(VALUE, VALUE flag, VALUE point, VALUE axis_start, VALUE axis_end, VALUE points) {
  return form_cutting_impl(flag, point, axis_start, axis_end, points);
}

VALUE korvu_cut_form(VALUE, VALUE flag, VALUE point, VALUE axis_start, VALUE axis_end, VALUE points) {
  return form_cutting_impl(flag, point, axis_start, axis_end, points);
}

}  // namespace korvu_ext
