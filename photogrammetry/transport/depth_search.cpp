// Projections and depth searches; see depth_search.h.
#include "transport/depth_search.h"

#include <cmath>

using vesk::Coordinate3D;

namespace {

// With v measured from the eye, rows 0, 1 and 2 give its sideways, upward and forward components,
// in the row order make_camera_view fills in.
double row_dot(const CameraView& view, int row, const Coordinate3D<double>& v) {
  return view.frame[row][0] * v.x + view.frame[row][1] * v.y + view.frame[row][2] * v.z;
}

// R^T * (a, b, c): a vector given along the view's rows, in world axes.
Coordinate3D<double> from_view_axes(const CameraView& view, double a, double b, double c) {
  // The transpose undoes row_dot only while the three rows are orthonormal, which depends on the
  // up vector given to make_camera_view.
  const auto& R = view.frame;
  return {R[0][0] * a + R[1][0] * b + R[2][0] * c, R[0][1] * a + R[1][1] * b + R[2][1] * c,
          R[0][2] * a + R[1][2] * b + R[2][2] * c};
}

double pixel_distance(const ProjectionPoint& a, const ProjectionPoint& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y));
}

// The projection without any validity test; depth 0 gives the centre.
ProjectionPoint project_unchecked(const Coordinate3D<double>& P, const CameraView& view, const ImageSize& size) {
  ProjectionPoint p;
  const Coordinate3D<double> v = P - view.eye;
  const double z = row_dot(view, 2, v);
  if (z == 0.0) {
    p.centre_distance = 0.0;
    return p;
  }
  // Depth counts in multiples of plane_distance, so dividing by t moves the point along its ray
  // onto the image plane, and half_width / half_extent turns that into pixels from the image
  // centre. With plane_distance 1, half_extent.x 0.5 and half_width 500, a point 4 ahead and 2
  // sideways has t = 4 and x = 2 / 4 * 1000 = 500. A point behind the eye gets a negative t and
  // still yields coordinates.
  const double t = z / view.plane_distance;
  const float half_width = size.x * 0.5f, half_height = size.y * 0.5f;
  p.x = row_dot(view, 0, v) / t * (half_width / view.half_extent.x);
  p.y = row_dot(view, 1, v) / t * (half_height / view.half_extent.y);
  p.depth = t;
  p.centre_distance = std::sqrt(p.x * p.x + p.y * p.y);
  return p;
}

// One bracketing step over a variable whose distance is dist(v) (-1 when
// invalid); guarded(v, error) evaluates a bracket end, halving toward the
// current value while it is invalid.
template <typename Distance, typename Guarded>
double search_step(SearchState& s, double T, Distance dist, Guarded guarded) {
  // Best restarts at current on each call: it names the value whose error is returned, not the
  // smallest error met over the whole search.
  s.best = s.current;
  if (s.current_error < 0.0) s.current_error = dist(s.current);
  // With a positive threshold this also ends the step when current itself is invalid, since -1 is
  // below T. The caller has to tell a negative answer from a small one.
  if (s.current_error < T) return s.current_error;

  // A negative error means either not yet evaluated or invalid, so an end that failed in an
  // earlier step is tried again here, closer to current each time.
  if (s.upper_error < 0.0) guarded(s.upper, s.upper_error);
  if (s.upper_error >= 0.0 && s.upper_error < T) {
    s.best = s.upper;
    return s.upper_error;
  }
  if (s.lower_error < 0.0) guarded(s.lower, s.lower_error);
  if (s.lower_error >= 0.0 && s.lower_error < T) {
    s.best = s.lower;
    return s.lower_error;
  }
  // Current alone is valid here, and one point gives no line to follow.
  if (s.upper_error < 0.0 && s.lower_error < 0.0) return -1.0;

  // Candidates: where the line through an end and current reaches level,
  // or the midpoints once bisecting.
  double cu = -1.0, cl = -1.0;
  // With upper 12 at error 10, current 10 at error 6 and level 0, the slope is 2 per unit and cu =
  // 12 + 0.5 * (0 - 10) = 7, beyond current on the far side from upper.
  if (s.upper_error > 0.0) {
    cu = s.bisect ? (s.current + s.upper) / 2
                  : s.upper + (s.current - s.upper) / (s.current_error - s.upper_error) * (s.level - s.upper_error);
  }
  if (s.lower_error > 0.0) {
    cl = s.bisect ? (s.current + s.lower) / 2
                  : s.lower + (s.current - s.lower) / (s.current_error - s.lower_error) * (s.level - s.lower_error);
  }

  // Slides the bracket one place down. The new lower end stays unevaluated until the next call,
  // and the error returned is the one already known for the new current.
  const auto shift_down = [&s](double new_lower) {
    s.upper = s.current;
    s.upper_error = s.current_error;
    s.current = s.lower;
    s.current_error = s.lower_error;
    s.lower = new_lower;
    s.lower_error = -1.0;
    s.best = s.current;
    return s.current_error;
  };
  const auto shift_up = [&s](double new_upper) {
    s.lower = s.current;
    s.lower_error = s.current_error;
    s.current = s.upper;
    s.current_error = s.upper_error;
    s.upper = new_upper;
    s.upper_error = -1.0;
    s.best = s.current;
    return s.current_error;
  };
  // Current moves to v inside the bracket; the old current becomes the end
  // on the far side of v.
  const auto move_inside = [&s](double v) {
    // The end that v moves toward stays, so the bracket shrinks. As v has no error yet, best and
    // the returned error stay with the old current, and the next call evaluates v.
    if (v > s.current) {
      s.lower = s.current;
      s.lower_error = s.current_error;
      s.current = v;
      s.current_error = -1.0;
      s.best = s.lower;
      return s.lower_error;
    }
    s.upper = s.current;
    s.upper_error = s.current_error;
    s.current = v;
    s.current_error = -1.0;
    s.best = s.upper;
    return s.upper_error;
  };

  // Only lower and current give a line. With lower 8 at error 4, current 10 at error 6 and level
  // 0, cl = 8 + 1 * (0 - 4) = 4, so the bracket becomes 4, 8, 10 and leaves the invalid upper end
  // behind. A cl above current replaces that end instead, to be tried on the next call.
  if (s.upper_error < 0.0) {
    if (cl < s.lower) return shift_down(cl);
    if (cl > s.current) {
      s.upper = cl;
      s.upper_error = -1.0;
      return s.current_error;
    }
    return -1.0;  // the candidate falls inside the valid half, or is undefined
  }
  // The mirror case: the line through upper and current either carries the bracket upward or
  // proposes a new lower end.
  if (s.lower_error < 0.0) {
    if (cu > s.upper) return shift_up(cu);
    if (cu < s.current) {
      s.lower = cu;
      s.lower_error = -1.0;
      return s.current_error;
    }
    return -1.0;
  }

  // Equal errors make the line level and the division yields an infinity or NaN; a NaN fails these
  // comparisons, so such a candidate is not taken.
  const bool cu_inside = s.lower < cu && cu < s.upper;
  const bool cl_inside = s.lower < cl && cl < s.upper;
  if (cu_inside) {
    // These two evaluations only choose between the candidates. Their errors are not kept, so the
    // next call evaluates the chosen one again as current.
    if (cl_inside && dist(cu) > dist(cl)) cu = cl;
    return move_inside(cu);
  }
  if (cl_inside) return move_inside(cl);
  if (s.upper_error > s.current_error && s.current_error > s.lower_error) {
    // Falling toward lower: continue below it.
    if (cu < s.lower) cl = cl > cu ? cl : cu;
    // When both lines reach the level below the bracket, cl now holds the larger value, so the
    // bracket extends by the shorter of the two extrapolations.
    if (cl < s.lower) return shift_down(cl);
    return -1.0;
  }
  if (s.lower_error > s.current_error && s.current_error > s.upper_error) {
    // Comparing with lower is enough: a cl inside the bracket has already returned above, so one
    // greater than lower lies at or beyond upper. The smaller candidate is again the shorter
    // extrapolation.
    if (cl > s.lower) cu = cu < cl ? cu : cl;
    if (cu > s.upper) return shift_up(cu);
    return -1.0;
  }
  // A valley or a peak: first accept the threshold as the level, then
  // bisect while close to it, and halve toward the lower end.
  if (s.current_error < T + 0.5) {
    // Aiming at a level the valley never reaches throws both candidates out of the bracket. For 8,
    // 10, 12 with errors 2.2, 1.2, 2.2 and T = 1, level 0 gives 7.6 and 12.4, while level 1 gives
    // 9.6 and 10.4, both inside. Nothing moves in this step; the next call recomputes the
    // candidates.
    if (T > s.level) {
      s.level = T;
      return s.current_error;
    }
    // The flag lives in the state and takes effect on the next call, whose candidates are then
    // midpoints and no longer depend on the slopes. This call still goes on to halve below.
    s.bisect = true;
  } else if (s.current_error >= T + 0.5) {
    s.bisect = false;
  }
  // The half next to the end with the larger error is dropped: 8, 10, 12 with errors 3, 1.8, 2.2
  // becomes 10, 11, 12. Equal errors take the lower half.
  if (s.lower_error > s.upper_error) {
    const double v = (s.upper + s.current) / 2;
    s.lower = s.current;
    s.lower_error = s.current_error;
    s.current = v;
    s.current_error = -1.0;
    s.best = s.lower;
    return s.lower_error;
  }
  const double v = (s.lower + s.current) / 2;
  s.upper = s.current;
  s.upper_error = s.current_error;
  s.current = v;
  s.current_error = -1.0;
  s.best = s.upper;
  return s.upper_error;
}

// Evaluates a bracket end; while invalid, at most five times, halves its
// distance to reference and evaluates again.
template <typename Distance>
void guarded_evaluation(const Distance& dist, double reference, double& value, double& error) {
  // An end with a known valid error costs nothing more. Otherwise value itself is moved: from 12
  // with reference 10 it goes to 11, 10.5, 10.25, 10.125 and 10.0625. If the last is invalid too,
  // value stays there and error stays negative.
  if (error >= 0.0) return;
  error = dist(value);
  for (int i = 0; i < 5 && error < 0.0; ++i) {
    value = reference + (value - reference) / 2;
    error = dist(value);
  }
}

}  // namespace

CameraView make_camera_view(const Coordinate3D<double>& eye, const Coordinate3D<double>& target,
                            const Coordinate3D<double>& up, double plane_distance, double field_of_view,
                            double aspect) {
  constexpr double kPi = 3.141592653589793;
  const Coordinate3D<double> view = target - eye;
  // Eye and target must differ, or the norm is zero and the direction is not finite.
  const Coordinate3D<double> d = view / vesk::norm(view);
  // Up is used as given, neither normalised nor made perpendicular to d. The caller must pass a
  // unit vector at right angles to the viewing direction for the rows to be orthonormal.
  const Coordinate3D<double> rows[3] = {vesk::cross(d, up), up, d};
  CameraView v;
  for (int i = 0; i < 3; ++i) {
    v.frame[i][0] = rows[i].x;
    v.frame[i][1] = rows[i].y;
    v.frame[i][2] = rows[i].z;
  }
  v.eye = eye;
  v.plane_distance = plane_distance;
  // The field of view is the full vertical angle in degrees, and dividing by 360 instead of 180
  // halves it: 90 degrees gives tan(45 degrees) = 1, so half_extent.y equals plane_distance.
  // Aspect is width over height.
  v.half_extent.y = plane_distance * std::tan(field_of_view * kPi / 360.0);
  v.half_extent.x = v.half_extent.y * aspect;
  return v;
}

// Reach must be positive, as search_step relies on lower < current < upper. The errors are left at
// their defaults, since nothing has been evaluated yet.
SearchState SearchState::around(double start, double reach, double level) {
  SearchState s;
  s.current = start;
  s.upper = start + reach;
  s.lower = start - reach;
  s.level = level;
  s.best = start;
  return s;
}

ProjectionPoint project_to_view(const Coordinate3D<double>& P, const CameraView& view, const ImageSize& size) {
  const Coordinate3D<double> v = P - view.eye;
  const double z = row_dot(view, 2, v);
  if (z == 0.0) return ProjectionPoint();
  ProjectionPoint p = project_unchecked(P, view, size);
  const double half_width = size.x * 0.5f, half_height = size.y * 0.5f;
  // The range is half open: at a width of 1000, x = -500 is inside and x = 500 is not.
  const bool inside = -half_width <= p.x && p.x < half_width && -half_height <= p.y && p.y < half_height;
  // Written as a negation so that a NaN depth is refused along with points behind the eye. Only
  // centre_distance is marked; x, y and depth keep their computed values.
  if (!inside || !(p.depth > 0.0)) p.centre_distance = -1.0;
  return p;
}

Coordinate3D<double> ray_point(const CameraView& view, double x, double y, const ImageSize& size, double lambda) {
  const float half_width = size.x * 0.5f, half_height = size.y * 0.5f;
  return view.eye + from_view_axes(view, lambda * view.half_extent.x / half_width * x,
                                   lambda * view.half_extent.y / half_height * y, lambda * view.plane_distance);
}

// Equals ray_point at x = y = 0, the image centre, and so needs no image size.
Coordinate3D<double> axis_point(const CameraView& view, double lambda) {
  const double s = lambda * view.plane_distance;
  return view.eye + Coordinate3D<double>(s * view.frame[2][0], s * view.frame[2][1], s * view.frame[2][2]);
}

double get_single_depth_distance(const CameraView& Ba, const CameraView& Bb, const ImageSize& size_a,
                                 const ImageSize& size_b, ProjectionPoint& pa, const ProjectionPoint& pb,
                                 const double& lambda, Coordinate3D<double>& point) {
  // Written before the validity test, so pa.depth and point hold the last depth tried even when
  // the answer is -1.
  pa.depth = lambda;
  point = ray_point(Ba, pa.x, pa.y, size_a, lambda);
  const ProjectionPoint p = project_to_view(point, Bb, size_b);
  if (!p.valid()) return -1.0;
  return pixel_distance(p, pb);
}

double get_depth_distance(const CameraView& Aa, const CameraView& Ab, const CameraView& Ba, const CameraView& Bb,
                          const ImageSize&, const ImageSize& size_b, const double& lambda_a, const double& lambda_b,
                          Coordinate3D<double>& pointA, Coordinate3D<double>& pointB) {
  // When this first projection is invalid, pointB is left as it was.
  pointA = axis_point(Aa, lambda_a);
  const ProjectionPoint p = project_to_view(pointA, Ab, size_b);
  if (!p.valid()) return -1.0;
  pointB = axis_point(Ba, lambda_b);
  const ProjectionPoint q = project_to_view(pointB, Bb, size_b);
  if (!q.valid()) return -1.0;
  return pixel_distance(p, q);
}

double get_depth_distance_no_check(const CameraView& Aa, const CameraView& Ab, const CameraView& Ba,
                                   const CameraView& Bb, const ImageSize&, const ImageSize& size_b,
                                   const double& lambda_a, const double& lambda_b, Coordinate3D<double>& pointA,
                                   Coordinate3D<double>& pointB) {
  pointA = axis_point(Aa, lambda_a);
  pointB = axis_point(Ba, lambda_b);
  // A square root is never negative, so this variant never reports -1, even for points outside the
  // image or behind the eye.
  return pixel_distance(project_unchecked(pointA, Ab, size_b), project_unchecked(pointB, Bb, size_b));
}

void get_valid_depth_distance(const CameraView& Aa, const CameraView& Ab, const CameraView& Ba,
                              const CameraView& Bb, const ImageSize& size_a, const ImageSize& size_b,
                              const double& reference, const double& offset, Coordinate3D<double>& pointA,
                              Coordinate3D<double>& pointB, double& lambda, double& error) {
  const auto dist = [&](double v) {
    // Both depths move together here, with offset as their fixed difference.
    return get_depth_distance(Aa, Ab, Ba, Bb, size_a, size_b, v, v + offset, pointA, pointB);
  };
  guarded_evaluation(dist, reference, lambda, error);
}

void get_valid_depth_adj_distance(const CameraView& Aa, const CameraView& Ab, const CameraView& Ba,
                                  const CameraView& Bb, const ImageSize& size_a, const ImageSize& size_b,
                                  const double& reference, const double& lambda_a, Coordinate3D<double>& pointA,
                                  Coordinate3D<double>& pointB, double& offset, double& error) {
  const auto dist = [&](double v) {
    // Here lambda_a stays fixed and only the second depth moves. The unchecked distance is never
    // negative, so guarded_evaluation accepts its first evaluation and does not halve.
    return get_depth_distance_no_check(Aa, Ab, Ba, Bb, size_a, size_b, lambda_a, lambda_a + v, pointA, pointB);
  };
  guarded_evaluation(dist, reference, offset, error);
}

void get_valid_single_depth_distance(const CameraView& Ba, const CameraView& Bb, const ImageSize& size_a,
                                     const ImageSize& size_b, const double& reference, ProjectionPoint& pa,
                                     const ProjectionPoint& pb, Coordinate3D<double>& point, double& lambda,
                                     double& error) {
  const auto dist = [&](double v) { return get_single_depth_distance(Ba, Bb, size_a, size_b, pa, pb, v, point); };
  guarded_evaluation(dist, reference, lambda, error);
}

// Makes one step per call; the caller keeps state between calls and repeats. An answer of zero or
// more is the error at state.best, and a negative one means the step found no way on. Point and
// pa.depth belong to the last depth evaluated, which can differ from state.best.
double single_depth_search(const CameraView& Ba, const CameraView& Bb, const ImageSize& size_a,
                           const ImageSize& size_b, const double& threshold, ProjectionPoint& pa,
                           const ProjectionPoint& pb, Coordinate3D<double>& point, SearchState& state) {
  const auto dist = [&](double v) { return get_single_depth_distance(Ba, Bb, size_a, size_b, pa, pb, v, point); };
  const auto guarded = [&](double& value, double& error) {
    guarded_evaluation(dist, state.current, value, error);
  };
  return search_step(state, threshold, dist, guarded);
}

// The same stepping as single_depth_search, over the first depth with the second held at offset
// from it. PointA and pointB likewise follow the last evaluation.
double dual_depth_search(const CameraView& Aa, const CameraView& Ab, const CameraView& Ba, const CameraView& Bb,
                         const ImageSize& size_a, const ImageSize& size_b, const double& threshold,
                         const double& offset, Coordinate3D<double>& pointA, Coordinate3D<double>& pointB,
                         SearchState& state) {
  const auto dist = [&](double v) {
    return get_depth_distance(Aa, Ab, Ba, Bb, size_a, size_b, v, v + offset, pointA, pointB);
  };
  const auto guarded = [&](double& value, double& error) {
    const double reference = state.current;
    get_valid_depth_distance(Aa, Ab, Ba, Bb, size_a, size_b, reference, offset, pointA, pointB, value, error);
  };
  return search_step(state, threshold, dist, guarded);
}

// The state here searches the difference between the two depths, not a depth: lambda_a is fixed
// and state.best is the offset added to it.
double focal_length_adj_search(const CameraView& Aa, const CameraView& Ab, const CameraView& Ba,
                               const CameraView& Bb, const ImageSize& size_a, const ImageSize& size_b,
                               const double& threshold, const double& lambda_a, Coordinate3D<double>& pointA,
                               Coordinate3D<double>& pointB, SearchState& state) {
  const auto dist = [&](double v) {
    return get_depth_distance_no_check(Aa, Ab, Ba, Bb, size_a, size_b, lambda_a, lambda_a + v, pointA, pointB);
  };
  const auto guarded = [&](double& value, double& error) {
    const double reference = state.current;
    get_valid_depth_adj_distance(Aa, Ab, Ba, Bb, size_a, size_b, reference, lambda_a, pointA, pointB, value, error);
  };
  return search_step(state, threshold, dist, guarded);
}
