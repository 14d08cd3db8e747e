// Ruby adapters of the builder's stateless edge splitting and contour
// sampling. Every argument is read first; malformed or non-finite geometry
// and absurd counts answer nil before anything is computed.
#include "split_functions.h"

#include "ruby_values.h"
#include "surface/mesh_builder.h"

namespace korvu_ext {

namespace {

using Points = std::vector<Point3>;

VALUE make_point_list(const Points& points) {
  const VALUE list = rb_ary_new_capa(long(points.size()));
  for (const Point3& p : points) rb_ary_push(list, make_point(p));
  return list;
}

// Runs one split into two new lists; nil when the builder refuses it.
template <typename Split>
VALUE split_value(Split split) {
  return answer_or(Qnil, [&]() -> VALUE {
    Points chord, placed;
    if (!split(chord, placed)) return Qnil;
    return split_to_value_generic(chord, placed);
  });
}

// The count as the splits take it: an unsigned 32-bit number handed on as
// signed, so that one beyond the signed range comes back negative for the
// split to refuse. False for a negative count and one beyond 32 bits.
bool read_piece_count(VALUE count, int32_t& pieces) {
  uint32_t n;
  if (!read_count(count, n)) return false;
  pieces = static_cast<int32_t>(n);
  return true;
}

}  // namespace

VALUE split_to_value_generic(const Points& first, const Points& second) {
  return rb_ary_new_from_args(2, make_point_list(first), make_point_list(second));
}

/*
 * call-seq:
 *   KorvuExt.split_edge_on_line(start, end, count) -> [chord_points, placed_points] or nil
 *
 * Splits the straight edge from +start+ to +end+ into +count+ equal pieces.
 * Both lists run from +start+ to +end+ (<tt>count + 1</tt> points, or just the
 * two ends for a count below 2); on a line the chord points and the placed
 * points are the same. Nil for points that are not three finite numbers,
 * coincident ends, or a count that is negative or above 1,000,000 (so also
 * a count beyond 32 bits, NaN and the infinities).
 */
VALUE korvu_split_edge_on_line(VALUE, VALUE start, VALUE end, VALUE count) {
  Point3 s, e;
  if (!read_loose_point(start, s) || !read_loose_point(end, e)) return Qnil;
  int32_t pieces;
  if (!read_piece_count(count, pieces)) return Qnil;
  return split_value([&](Points& chord, Points& placed) {
    return MeshBuilder::split_edge_on_line(s, e, chord, placed, pieces);
  });
}

/*
 * call-seq:
 *   KorvuExt.split_edge_on_surface(start, end, start_normal, end_normal, count) -> [chord_points, placed_points] or nil
 *
 * As split_edge_on_line, with the inner placed points lifted onto the smooth
 * surface that the two end normals describe; the chord points stay on the
 * straight edge. Nil in the cases of split_edge_on_line (a count above
 * 1,000,000 included) and for malformed or non-finite normals.
 */
VALUE korvu_split_edge_on_surface(VALUE, VALUE start, VALUE end, VALUE start_normal, VALUE end_normal,
                                  VALUE count) {
  Point3 s, e, ns, ne;
  if (!read_loose_point(start, s) || !read_loose_point(end, e) || !read_loose_point(start_normal, ns) ||
      !read_loose_point(end_normal, ne))
    return Qnil;
  int32_t pieces;
  if (!read_piece_count(count, pieces)) return Qnil;
  return split_value([&](Points& chord, Points& placed) {
    return MeshBuilder::split_edge_on_surface(s, e, ns, ne, chord, placed, pieces);
  });
}

/*
 * call-seq:
 *   KorvuExt.split_edge_on_contour(previous, start, end, next, has_previous, has_next, count) -> [chord_points, placed_points] or nil
 *
 * As split_edge_on_line, with the inner placed points put on the smooth
 * contour through the edge and its neighbours +previous+ and +next+; each
 * neighbour counts only when its flag is exactly +true+. Nil in the cases of
 * split_edge_on_line, for a malformed or non-finite neighbour, and for a
 * count above 10,000: placing a point on a curved contour costs tens of
 * microseconds, so this split takes as many pieces as sample_edge_on_contour
 * takes points.
 */
VALUE korvu_split_edge_on_contour(VALUE, VALUE previous, VALUE start, VALUE end, VALUE next,
                                  VALUE has_previous, VALUE has_next, VALUE count) {
  Point3 p, s, e, n;
  if (!read_loose_point(previous, p) || !read_loose_point(start, s) || !read_loose_point(end, e) ||
      !read_loose_point(next, n))
    return Qnil;
  const bool with_previous = is_flag_set(has_previous);
  const bool with_next = is_flag_set(has_next);
  int32_t pieces;
  if (!read_piece_count(count, pieces)) return Qnil;
  return split_value([&](Points& chord, Points& placed) {
    return MeshBuilder::split_edge_on_contour(p, s, e, n, with_previous, with_next, chord, placed, pieces);
  });
}

constexpr std::size_t kMaxContourSamples = 10000;

/*
 * call-seq:
 *   KorvuExt.sample_edge_on_contour(previous, start, end, next, has_previous, has_next, points) -> Array or nil
 *
 * Maps each of +points+ onto the contour of split_edge_on_contour and answers
 * the mapped points, <tt>[x, y, z]</tt> each, in order; an element that is not
 * a three-element Array counts as the origin. Nil for an empty or non-Array
 * list, more than 10,000 points, and malformed or non-finite input.
 */
VALUE korvu_sample_edge_on_contour(VALUE, VALUE previous, VALUE start, VALUE end, VALUE next,
                                   VALUE has_previous, VALUE has_next, VALUE points) {
  Point3 p, s, e, n;
  if (!read_loose_point(previous, p) || !read_loose_point(start, s) || !read_loose_point(end, e) ||
      !read_loose_point(next, n))
    return Qnil;
  const bool with_previous = is_flag_set(has_previous);
  const bool with_next = is_flag_set(has_next);
  if (!RB_TYPE_P(points, T_ARRAY) || RARRAY_LEN(points) == 0) return Qnil;

  // The list is read under protection and freed before a raise is passed on.
  Points output;
  int raised = 0;
  {
    Points input;
    bool readable = true;
    auto reads = [&] {
      // Re-measured on every step: a conversion may run Ruby code.
      for (long i = 0; i < RARRAY_LEN(points); ++i) {
        const VALUE element = rb_ary_entry(points, i);
        Point3 q;
        if (RB_TYPE_P(element, T_ARRAY) && RARRAY_LEN(element) == 3 && !read_strict_point(element, q)) {
          readable = false;
          return;
        }
        input.push_back(q);
      }
    };
    raised = run_reads_protected(reads);
    // Placing a point on a curved contour costs tens of microseconds; lists
    // longer than any edge is sampled with are refused (after reading, so
    // that a bad element still raises).
    if (input.size() > kMaxContourSamples) readable = false;
    if (!raised && readable) {
      try {
        MeshBuilder::sample_edge_on_contour(p, s, e, n, with_previous, with_next, input, output);
      } catch (...) {
        output.clear();
      }
    }
  }
  if (raised > 0) rb_jump_tag(raised);
  if (output.empty()) return Qnil;
  return make_point_list(output);
}

}  // namespace korvu_ext
