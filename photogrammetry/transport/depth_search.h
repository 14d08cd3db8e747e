// Projections and depth searches of the transport transformation. A point
// seen by two cameras of one camera set is sought in the other set along a
// camera ray: a one-dimensional search over the ray's depth parameter for
// the smallest pixel distance in a second camera. The three searches
// (single_depth_search, dual_depth_search, focal_length_adj_search) share
// one bracketing step that narrows lower < current < upper until a value
// lies below the threshold.
//
// Naming: a reconstruction involves camera sets A (where the given point or
// axis lives) and B (where its counterpart is sought) and camera indices a
// and b; the four views Aa, Ab, Ba, Bb are always passed in that order.
#pragma once

#include "vesk/geometry.h"
#include "vesk/matrix.h"

// A host camera view: frame rows r0 (image x axis), r1 (image y axis), r2
// (view direction); the eye; the image plane distance n, which is the unit
// of depth; half the width (x) and height (y) of the view at distance n.
struct CameraView {
  vesk::FixedMatrix<double, 3, 3> frame;
  vesk::Coordinate3D<double> eye;
  double plane_distance = 1.0;
  vesk::Coordinate2D<double> half_extent;
};

// The view of a host camera: frame rows d x u (not normalised), the up
// vector u as given and the unit view direction d from eye to target;
// half extents y = n * tan(fov / 2) (fov in degrees) and x = y * aspect.
CameraView make_camera_view(const vesk::Coordinate3D<double>& eye, const vesk::Coordinate3D<double>& target,
                            const vesk::Coordinate3D<double>& up, double plane_distance, double field_of_view,
                            double aspect);

// Image size (width, height) in pixels; halves are taken in single precision.
using ImageSize = vesk::Coordinate2D<float>;

// A point's projection: pixels from the image centre along r0 and r1, depth
// over the plane distance (for a ray point, its ray parameter), and the
// distance from the centre, or -1 when the projection is invalid.
struct ProjectionPoint {
  double x = 0.0;
  double y = 0.0;
  double depth = 0.0;
  double centre_distance = -1.0;

  bool valid() const { return centre_distance >= 0.0; }
};

// A search: the bracket lower < current < upper with their pixel errors (-1:
// not evaluated or invalid), the level the linear candidates aim at, whether
// candidates are midpoints instead, and the value whose error the last step
// returned.
struct SearchState {
  double current = 0.0;
  double current_error = -1.0;
  double upper = 0.0;
  double upper_error = -1.0;
  double lower = 0.0;
  double lower_error = -1.0;
  double level = 0.0;
  bool bisect = false;
  double best = 0.0;

  // A fresh bracket of half-width `reach` around `start`, aiming at level.
  static SearchState around(double start, double reach, double level);
};

// Projection of P into a view with image size `size`. Valid when the point
// lies in front (depth > 0) and -W/2 <= x < W/2, -H/2 <= y < H/2.
ProjectionPoint project_to_view(const vesk::Coordinate3D<double>& P, const CameraView& view, const ImageSize& size);
// The point at ray parameter lambda (depth lambda * n) of the ray through
// pixel (x, y) of an image of the given size.
vesk::Coordinate3D<double> ray_point(const CameraView& view, double x, double y, const ImageSize& size,
                                     double lambda);
// The point at depth lambda * n on the view's optical axis.
vesk::Coordinate3D<double> axis_point(const CameraView& view, double lambda);

// Sets pa.depth = lambda and point = the ray point of Ba through pa at
// lambda; returns the pixel distance of point's projection into Bb from pb,
// or -1 when that projection is invalid.
double get_single_depth_distance(const CameraView& Ba, const CameraView& Bb, const ImageSize& size_a,
                                 const ImageSize& size_b, ProjectionPoint& pa, const ProjectionPoint& pb,
                                 const double& lambda, vesk::Coordinate3D<double>& point);
// Pixel distance between the axis point of Aa at lambda_a projected into Ab
// and the axis point of Ba at lambda_b projected into Bb (both with size_b);
// -1 when either projection is invalid.
double get_depth_distance(const CameraView& Aa, const CameraView& Ab, const CameraView& Ba, const CameraView& Bb,
                          const ImageSize& size_a, const ImageSize& size_b, const double& lambda_a,
                          const double& lambda_b, vesk::Coordinate3D<double>& pointA,
                          vesk::Coordinate3D<double>& pointB);
// The same without validity tests: a projection at depth 0 counts as the
// image centre; never negative.
double get_depth_distance_no_check(const CameraView& Aa, const CameraView& Ab, const CameraView& Ba,
                                   const CameraView& Bb, const ImageSize& size_a, const ImageSize& size_b,
                                   const double& lambda_a, const double& lambda_b,
                                   vesk::Coordinate3D<double>& pointA, vesk::Coordinate3D<double>& pointB);

// Guarded evaluations: when error < 0, evaluate at lambda and, while the
// result is invalid, move lambda halfway toward reference at most five
// times. Nothing happens when error is already >= 0.
void get_valid_depth_distance(const CameraView& Aa, const CameraView& Ab, const CameraView& Ba,
                              const CameraView& Bb, const ImageSize& size_a, const ImageSize& size_b,
                              const double& reference, const double& offset, vesk::Coordinate3D<double>& pointA,
                              vesk::Coordinate3D<double>& pointB, double& lambda, double& error);
void get_valid_depth_adj_distance(const CameraView& Aa, const CameraView& Ab, const CameraView& Ba,
                                  const CameraView& Bb, const ImageSize& size_a, const ImageSize& size_b,
                                  const double& reference, const double& lambda_a,
                                  vesk::Coordinate3D<double>& pointA, vesk::Coordinate3D<double>& pointB,
                                  double& offset, double& error);
void get_valid_single_depth_distance(const CameraView& Ba, const CameraView& Bb, const ImageSize& size_a,
                                     const ImageSize& size_b, const double& reference, ProjectionPoint& pa,
                                     const ProjectionPoint& pb, vesk::Coordinate3D<double>& point, double& lambda,
                                     double& error);

// One search step each; return the error belonging to state.best, or -1
// when the search cannot go on.
// Over the ray parameter of Ba through pa, matching pb in Bb.
double single_depth_search(const CameraView& Ba, const CameraView& Bb, const ImageSize& size_a,
                           const ImageSize& size_b, const double& threshold, ProjectionPoint& pa,
                           const ProjectionPoint& pb, vesk::Coordinate3D<double>& point, SearchState& state);
// Over the common axis parameter of Aa and Ba (Ba's shifted by offset).
double dual_depth_search(const CameraView& Aa, const CameraView& Ab, const CameraView& Ba, const CameraView& Bb,
                         const ImageSize& size_a, const ImageSize& size_b, const double& threshold,
                         const double& offset, vesk::Coordinate3D<double>& pointA,
                         vesk::Coordinate3D<double>& pointB, SearchState& state);
// Over the offset of Ba's axis point from Aa's at lambda_a.
double focal_length_adj_search(const CameraView& Aa, const CameraView& Ab, const CameraView& Ba,
                               const CameraView& Bb, const ImageSize& size_a, const ImageSize& size_b,
                               const double& threshold, const double& lambda_a, vesk::Coordinate3D<double>& pointA,
                               vesk::Coordinate3D<double>& pointB, SearchState& state);
