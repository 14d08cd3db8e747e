// A matching pass over the records, and the global and local match of one
// face.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "bundle_adjustment/two_view_triangulation.h"
#include "matching/face_match_info_map.h"
#include "matching/face_matching.h"
#include "matching/face_texture.h"
#include "optimiser/curve_network.h"

using vesk::Coordinate2D;
using vesk::Coordinate3D;
// Ranks the queued faces by texture, finds or measures each one's placement in the right photo,
// and hands the results to a map that moves the nodes at the end. Both single-face matches keep
// their state in an ImagePatch: the left triangle stays fixed while candidates overwrite the right
// triangle in place. finish_match reads the outcome back from that patch, so the best placement
// must be restored there before it is called. The left mean must also be current before a distance
// is computed.
typedef Coordinate3D<double> Point;

namespace {

// Both matches take their settings from here, so their distances and search ranges rest on the
// same constants.
void set_match_parameters(MatchParameters& p) {
  p.profile_scales.set_with_min_scale(MatchParameters::min_alpha, 1);
  p.alpha_scales.set_with_min_scale(MatchParameters::min_alpha,
                                    unsigned(MatchParameters::number_of_alpha_deviation_values));
  p.beta_interval.set_interval(MatchParameters::beta_deviation,
                               unsigned(MatchParameters::number_of_beta_deviation_values));
  p.translation_interval.set_interval(MatchParameters::translation_deviation,
                                      unsigned(MatchParameters::number_of_translation_deviation_values));
}

// The normal is the cross product of two edges and is not normalised: its length is twice the
// triangle's area, so a point's distance to the plane needs a division by that length. For
// (0,0,5), (2,0,5), (0,3,5) the normal is (0,0,6) and d is -30, which is z = 5. Collinear points
// give a zero normal.
FaceMatching::Plane plane_through(const Point X[3]) {
  const Point n = vesk::cross(X[1] - X[0], X[2] - X[0]);
  FaceMatching::Plane p;
  p.a = n.x;
  p.b = n.y;
  p.c = n.z;
  p.d = -(X[0] * n);
  return p;
}

// Turns the line's normal (x, y) by 90 degrees to run along the line; the line y = 2, stored as
// (0, 1, -2), gives (-1, 0). Nothing is normalised here, so the result has unit length only if the
// line's normal has.
Coordinate2D<float> unit_along(const Coordinate3D<double>& line) {
  return Coordinate2D<float>(float(-line.y), float(line.x));
}

// Steps 14 to 17 of both matches: right vertices, triangulation, quality
// and plane.
void finish_match(ImagePatch& patch, const BACameraModel& left_camera, const BACameraModel& right_camera,
                  const vesk::RawImageBuffer& right, const MatchParameters& parameters,
                  const Coordinate2D<float>& offset, Coordinate2D<double>& r0, Coordinate2D<double>& r1,
                  Coordinate2D<double>& r2, FaceMatching::MatchQuality& quality) {
  // The placement is copied out before the quality is measured, because that measurement tries the
  // right triangle at shifted positions.
  r0 = patch.triangle[1][0];
  r1 = patch.triangle[1][1];
  r2 = patch.triangle[1][2];
  Point X[3];
  for (int k = 0; k < 3; ++k) {
    X[k] = Point(0, 0, 0);
    triangulate_pair(left_camera, patch.triangle[0][k], right_camera, patch.triangle[1][k], X[k]);
  }
  // With both recompute flags set, the quality is measured afresh at the final placement; the 0
  // passed as distance does not carry over a value from the search.
  const FaceMatching::MatchQuality q =
      FaceMatching::get_face_match_quality(patch, right, parameters, offset, 0.0f, true, true);
  quality = q;
  // This has to follow the assignment above, which would otherwise overwrite the plane with the
  // one in q.
  quality.plane = plane_through(X);
}

}  // namespace

bool FaceMatching::create_face_texture(const vesk::RawImageBuffer& left, const BACameraModel& left_camera,
                                       const BACameraModel& right_camera, const FaceBase3D& face, ImagePatch& patch) {
  patch.face = &face;
  for (int k = 0; k < 3; ++k) {
    if (!face.corners[k]) return false;
    const Point& X = face.corners[k]->position;
    double depth_left = 0.0, depth_right = 0.0;
    left_camera.project(X, patch.triangle[0][k], depth_left);
    right_camera.project(X, patch.triangle[1][k], depth_right);
    // Written as a negated comparison so that a NaN depth is rejected as well as a zero or
    // negative one. The patch is then only partly filled, and the callers give it up.
    if (!(depth_left > 0.0) || !(depth_right > 0.0)) return false;
  }
  return fill_left_texture(left, patch);
}

double FaceMatching::get_hf_variance_left(FaceBase3D& face, const BACameraModel& left_camera,
                                          const BACameraModel& right_camera, const vesk::RawImageBuffer& left,
                                          const vesk::RawImageBuffer&) {
  ImagePatch patch;
  // Each failure returns 0, the lowest rank in match, so a face that cannot be measured sorts
  // behind the textured ones.
  if (!create_face_texture(left, left_camera, right_camera, face, patch)) return 0.0;
  vesk::FixedMatrix<double, 3, 3> F;
  compute_fundamental_matrix(left_camera, right_camera, F);
  const CameraPairConstraint constraint(F);
  Coordinate2D<float> cl, cr;
  get_left_right_centers(patch, left, constraint, cl, cr);
  // cr lies on the right epipolar line of cl, so its own epipolar line in the left photo runs back
  // through cl, which makes this the search direction as seen on the left.
  const Coordinate2D<float> direction = unit_along(constraint.epiline_left(cr));
  if (!patch.compute_mean_and_hf_variance2(0, left, direction)) return 0.0;
  return patch.hf_variance[0];
}

namespace {

// The placement the global match starts from: the local affine (or, for a
// perspective pair, the rotation and scale of the homography's directions)
// map of the camera pair at the two centres, offset so that it carries the
// left centre onto the right one. scale is the map's scale.
PlanarResidueTransform starting_transform(const StereoProjection& sp, const Coordinate2D<float>& left_center,
                                          const Coordinate2D<float>& right_center, float& scale) {
  PlanarResidueTransform start;
  float predicted[2];
  if (!sp.is_perspective) {
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) start.matrix[i][j] = sp.affine_matrix[i][j];
    // The affine case has one map for the whole photo, so matrix and translation are taken as they
    // are; the perspective case below has to build a map that holds around the two centres.
    start.translation[0] = sp.affine_translation[0];
    start.translation[1] = sp.affine_translation[1];
    start.direction[0] = float(-sp.d);
    start.direction[1] = float(sp.c);
    for (int i = 0; i < 2; ++i)
      predicted[i] = start.matrix[i][0] * left_center.x + start.matrix[i][1] * left_center.y + start.translation[i];
  } else {
    const StereoProjection::PerspectiveStereoProjection& p = sp.perspective;
    const Coordinate2D<float> dr = p.direction_right(left_center), dl = p.direction_left(right_center);
    // The angle that turns the left epipolar direction onto the right one: with the left at 10
    // degrees and the right at 25, theta is 15 degrees.
    const double theta = std::atan2(double(dr.y), double(dr.x)) - std::atan2(double(dl.y), double(dl.x));
    const double s = p.scale;
    start.matrix[0][0] = float(s * std::cos(theta));
    start.matrix[0][1] = float(-s * std::sin(theta));
    start.matrix[1][0] = float(s * std::sin(theta));
    start.matrix[1][1] = float(s * std::cos(theta));
    const double x = left_center.x, y = left_center.y;
    const double hx = p.homography[0][0] * x + p.homography[0][1] * y + p.homography[0][2];
    const double hy = p.homography[1][0] * x + p.homography[1][1] * y + p.homography[1][2];
    const double hw = p.homography[2][0] * x + p.homography[2][1] * y + p.homography[2][2];
    predicted[0] = float(hw != 0.0 ? hx / hw : hx);
    predicted[1] = float(hw != 0.0 ? hy / hw : hy);
    // Chosen so that matrix times left centre plus translation gives exactly the homography's
    // prediction, although the matrix itself holds only rotation and scale.
    for (int i = 0; i < 2; ++i)
      start.translation[i] =
          predicted[i] - (start.matrix[i][0] * left_center.x + start.matrix[i][1] * left_center.y);
    start.direction[0] = dr.x;
    start.direction[1] = dr.y;
  }
  // The remaining gap between the predicted and the wanted right centre. A prediction of (100, 50)
  // with a right centre of (103, 48) gives the offset (3, -2).
  start.offset[0] = right_center.x - predicted[0];
  start.offset[1] = right_center.y - predicted[1];
  start.center[0] = left_center.x;
  start.center[1] = left_center.y;
  start.alpha = start.beta = 0.0f;
  start.initialize();
  const float det = start.matrix[0][0] * start.matrix[1][1] - start.matrix[0][1] * start.matrix[1][0];
  // The determinant is the factor by which areas grow, so its root is the factor for lengths: a
  // matrix that doubles both axes has determinant 4 and scale 2. The perspective scale loses its
  // sign because the value goes on to correlate_profiles as a sampling density.
  scale = sp.is_perspective ? float(std::fabs(sp.perspective.scale)) : std::sqrt(det);
  return start;
}

// Searches from the profile's local minima in stages: each stage refines
// fewer of the best candidates at a finer level of the multiresolution
// search, every candidate from the start placement. The best placement's
// right triangle goes into the patch, refined vertex by vertex; best and ok
// follow the best distance found.
void search_from_minima(ImagePatch& patch, const vesk::RawImageBuffer& right, const MatchParameters& parameters,
                        const Coordinate2D<float>& right_direction, const ImageProfile& profile,
                        std::vector<float>& distances, std::vector<uint8_t>& flags,
                        const PlanarResidueTransform& start, float& best, bool& ok) {
  // One entry per stage. The stage number is also passed as the level limit of the multiresolution
  // search, so the many early candidates get a cheap coarse search and the few survivors a finer
  // one.
  static const int kMinimaPerStage[] = {MatchParameters::number_of_minima, 26, 13, 7};
  constexpr unsigned kStages = sizeof kMinimaPerStage / sizeof kMinimaPerStage[0];
  // Starts as the current projection, so the face keeps that placement when no candidate beats the
  // distance passed in as best.
  Coordinate2D<double> best_triangle[3] = {patch.triangle[1][0], patch.triangle[1][1], patch.triangle[1][2]};
  for (unsigned stage = 0; stage < kStages; ++stage) {
    std::vector<int32_t> minima(std::size_t(kMinimaPerStage[stage]), -1);
    // Clearing wipes the flag of every position not listed, so a later stage can choose only among
    // the survivors of the one before.
    FaceMatching::collect_first_n_minima(distances, flags, minima, true);
    for (int32_t index : minima) {
      // Slots stay at -1 when fewer flagged positions are left than the stage has room for.
      if (index < 0 || !flags[std::size_t(index)]) continue;
      const Coordinate2D<float> candidate = profile.position(index);
      // A fresh copy for each candidate, because the search writes its best transform back and
      // would otherwise start the next candidate from the previous one's result.
      PlanarResidueTransform transform = start;
      const float d =
          FaceMatching::min_distance_multires(patch, right, parameters, right_direction, candidate, stage, transform);
      // Replaces the profile distance by the refined one, which the next stage ranks by. A
      // candidate that could not be evaluated gets FLT_MAX and falls to the end.
      distances[std::size_t(index)] = d;
      if (d < best) {
        best = d;
        ok = true;
        for (int k = 0; k < 3; ++k) best_triangle[k] = transform.map(patch.triangle[0][k]);
      }
    }
  }
  // The searches leave the right triangle at the last candidate tried, not the best one, so it is
  // restored before the vertex walk starts from it.
  for (int k = 0; k < 3; ++k) patch.triangle[1][k] = best_triangle[k];
  FaceMatching::min_distance_vertex_based_iterative_search(
      patch, right, parameters, Coordinate2D<double>(right_direction.x, right_direction.y), best);
}

}  // namespace

bool FaceMatching::match_global(FaceBase3D& face, const BACameraModel& left_camera, const BACameraModel& right_camera,
                                const vesk::RawImageBuffer& left, const vesk::RawImageBuffer& right, bool search,
                                Coordinate2D<double>& r0, Coordinate2D<double>& r1, Coordinate2D<double>& r2,
                                MatchQuality& quality) {
  ImagePatch patch;
  if (!create_face_texture(left, left_camera, right_camera, face, patch)) return false;
  vesk::FixedMatrix<double, 3, 3> F;
  compute_fundamental_matrix(left_camera, right_camera, F);
  const CameraPairConstraint constraint(F);
  const float radius = patch.get_radius(0);
  Coordinate2D<float> left_center(0, 0), right_center(0, 0);
  // Centres are sought where the left photo has texture, since a profile across a flat area could
  // not tell one position from another.
  if (!get_left_right_centers_with_search(patch, left, constraint, radius, left_center, right_center)) return false;
  MatchParameters parameters;
  set_match_parameters(parameters);
  const Coordinate2D<float> left_direction = unit_along(constraint.epiline_left(right_center));
  const Coordinate2D<float> right_direction = unit_along(constraint.epiline_right(left_center));
  // Must come before compute_face_distance below, which relies on a current left mean.
  if (!patch.compute_mean_and_hf_variance2(0, left, left_direction)) return false;

  StereoProjection sp;
  if (!constraint.get_local_affine_constraint(left_center, right_center, sp)) return false;
  float scale = 0.0f;
  const PlanarResidueTransform start = starting_transform(sp, left_center, right_center, scale);

  ImageProfile profile;
  std::vector<float> distances;
  if (!correlate_profiles(left_center, right_center, constraint, radius, MatchParameters::radius_right, scale,
                          parameters, left, right, profile, distances))
    return false;
  std::vector<uint8_t> flags;
  // The minima are required even without a search, so a face whose profile shows no distinct
  // candidate fails here with its outputs untouched.
  if (detect_local_minima(distances, flags, MatchParameters::max_color_difference / 255.0f) == 0) return false;

  float best = FLT_MAX;
  // Measures the current projection first. This is the whole result when search is off, and the
  // value that candidates must beat when it is on.
  bool ok = compute_face_distance(patch, right, parameters, best);
  if (search)
    search_from_minima(patch, right, parameters, right_direction, profile, distances, flags, start, best, ok);
  // Past the early exits the outputs are written whatever ok says, so a false result does not by
  // itself mean that they are unchanged.
  finish_match(patch, left_camera, right_camera, right, parameters, right_direction, r0, r1, r2, quality);
  return ok;
}

bool FaceMatching::match_local(FaceBase3D& face, const FaceBase3D& neighbour, const BACameraModel& left_camera,
                               const BACameraModel& right_camera, const vesk::RawImageBuffer& left,
                               const vesk::RawImageBuffer& right, const Plane& neighbour_plane,
                               Coordinate2D<double>& r0, Coordinate2D<double>& r1, Coordinate2D<double>& r2,
                               MatchQuality& quality) {
  MatchParameters parameters;
  set_match_parameters(parameters);
  // Nodes are compared by address, so two faces share a node only when they point to the same
  // object. With corners A, B, C and a neighbour holding A, C, D the free vertex is 1.
  int free_vertex = -1;
  for (int k = 0; k < 3 && free_vertex < 0; ++k) {
    const LinePoint3D* node = face.corners[k];
    if (node != neighbour.corners[0] && node != neighbour.corners[1] && node != neighbour.corners[2])
      free_vertex = k;
  }
  // The neighbour holds every node: nothing is left to search.
  if (free_vertex < 0) return false;
  ImagePatch patch;
  if (!create_face_texture(left, left_camera, right_camera, face, patch)) return false;
  // The distance compensates against the left mean, which must be current.
  if (!patch.compute_mean(0)) return false;
  float best = FLT_MAX;
  bool ok = compute_face_distance(patch, right, parameters, best);
  // Saved before the prediction overwrites the right triangle, so the current placement can still
  // win.
  Coordinate2D<double> best_triangle[3] = {patch.triangle[1][0], patch.triangle[1][1], patch.triangle[1][2]};

  // Predicted right placement through the neighbour's plane.
  const double(*R)[4] = left_camera.rotation;
  // The camera maps X to R X + t, so its centre in world coordinates is -R^T t; with R the
  // identity and t = (0, 0, 5) it is (0, 0, -5).
  const Point C(-(R[0][0] * left_camera.tx + R[1][0] * left_camera.ty + R[2][0] * left_camera.tz),
                -(R[0][1] * left_camera.tx + R[1][1] * left_camera.ty + R[2][1] * left_camera.tz),
                -(R[0][2] * left_camera.tx + R[1][2] * left_camera.ty + R[2][2] * left_camera.tz));
  const Point normal(neighbour_plane.a, neighbour_plane.b, neighbour_plane.c);
  for (int k = 0; k < 3; ++k) {
    const double dx = patch.triangle[0][k].x - left_camera.px, dy = patch.triangle[0][k].y - left_camera.py;
    const double r2sq = dx * dx + dy * dy;
    // The radial factor is applied to the measured offset from the principal point and yields the
    // undistorted one directly, without iteration. The results are then divided by the focal
    // length, with the aspect ratio for y, to give a viewing direction of depth 1.
    const double factor = 1 + left_camera.k0 + left_camera.k1 * r2sq + left_camera.k2 * r2sq * r2sq;
    const double nx = dx * factor / left_camera.f, ny = dy * factor / (left_camera.f * left_camera.ar);
    Point ray(R[0][0] * nx + R[1][0] * ny + R[2][0], R[0][1] * nx + R[1][1] * ny + R[2][1],
              R[0][2] * nx + R[1][2] * ny + R[2][2]);
    ray /= vesk::norm(ray);
    const double along = normal * ray;
    Point X(0, 0, 0);
    // Intersects the viewing ray with the plane. The normal's length cancels in the quotient, so
    // the plane need not be normalised: from C = (0,0,0) along (0,0,1), the plane 6z - 30 = 0
    // gives 30 / 6 = 5 and X = (0,0,5).
    if (std::fabs(along) > 1e-10) X = C + (-(normal * C + neighbour_plane.d) / along) * ray;
    double depth = 0.0;
    right_camera.project(X, patch.triangle[1][k], depth);
  }

  vesk::FixedMatrix<double, 3, 3> F;
  compute_fundamental_matrix(left_camera, right_camera, F);
  const CameraPairConstraint constraint(F);
  Coordinate2D<float> left_center, right_center;
  // Called after the prediction, so the right centre comes from the predicted triangle and not
  // from the projected one.
  get_left_right_centers(patch, left, constraint, left_center, right_center);
  double a = 0.0, b = 0.0;
  {
    const double x = left_center.x, y = left_center.y;
    // F times the left centre is its epipolar line in the right photo. Only the line's normal (a,
    // b) is needed for the direction, so the third component is not computed.
    a = F(0, 0) * x + F(0, 1) * y + F(0, 2);
    b = F(1, 0) * x + F(1, 1) * y + F(1, 2);
  }
  const double length = std::sqrt(a * a + b * b);
  const Coordinate2D<double> direction(-b / length, a / length);

  // Kept apart because each candidate overwrites the vertex; offsets are measured from here and do
  // not add up.
  const Coordinate2D<double> origin = patch.triangle[1][free_vertex];
  SearchInterval<float> offsets;
  offsets.set_interval(0.125f, 80);
  float s = offsets.min;
  for (uint32_t i = 0; i < offsets.count; ++i, s += offsets.step()) {
    // Only the free vertex moves, while the other two stay where the neighbour's plane puts them.
    // With origin (100, 50), direction (0.6, 0.8) and s = 0.5 the vertex goes to (100.3, 50.4).
    patch.triangle[1][free_vertex] = Coordinate2D<double>(origin.x + s * direction.x, origin.y + s * direction.y);
    float d = 0.0f;
    if (compute_face_distance(patch, right, parameters, d) && d < best) {
      best = d;
      ok = true;
      // All three vertices are copied, because the two shared ones now hold predicted positions
      // that differ from those saved earlier.
      for (int k = 0; k < 3; ++k) best_triangle[k] = patch.triangle[1][k];
    }
  }
  for (int k = 0; k < 3; ++k) patch.triangle[1][k] = best_triangle[k];
  min_distance_vertex_based_iterative_search(patch, right, parameters, direction, best);
  // The direction has unit length, so the sharpness of the match is probed one pixel either way
  // along the epipolar line.
  finish_match(patch, left_camera, right_camera, right, parameters,
               Coordinate2D<float>(float(direction.x), float(direction.y)), r0, r1, r2, quality);
  return ok;
}

void FaceMatching::match(ProjectedCurveOptimization&) {
  FaceMatchInfoMap map;
  for (FaceMatchData& record : match_data) {
    // Needed because match_global leaves the quality untouched when it fails early; without the
    // reset a result from an earlier pass would be offered again.
    record.quality = MatchQuality();
    record.hf_variance_left = record.face && record.left_image && record.right_image
                                  ? get_hf_variance_left(*record.face, record.left_camera, record.right_camera,
                                                         *record.left_image, *record.right_image)
                                  : 0.0;
  }
  // Stable, so that equal strengths keep the queue's order on every run.
  std::stable_sort(match_data.begin(), match_data.end(), [](const FaceMatchData& a, const FaceMatchData& b) {
    return a.hf_variance_left > b.hf_variance_left;
  });
  const std::size_t n = match_data.size();
  // The added 1 makes sure that at least one face is searched, and the cast rounds down: with a
  // ratio of 0.3, 5 records give 2.5 and so 2 searches.
  const std::size_t searched = std::size_t(float(n) * MatchParameters::match_ratio + 1.0f);
  for (std::size_t i = 0; i < n; ++i) {
    FaceMatchData& record = match_data[i];
    if (!record.face || !record.left_image || !record.right_image) continue;
    // The return value is not needed: an early failure leaves the no-match distance in the record,
    // which insert_vertex does not accept as an improvement.
    match_global(*record.face, record.left_camera, record.right_camera, *record.left_image, *record.right_image,
                 i < searched, record.right_vertices[0], record.right_vertices[1], record.right_vertices[2],
                 record.quality);
    PointerFace3D copy;
    for (int k = 0; k < 3; ++k) copy.corners[k] = record.face->corners[k];
    map.faces.push_back(copy);
    // All three corners are offered the same face quality; a node shared by several faces keeps
    // the match with the smallest distance.
    for (int k = 0; k < 3; ++k)
      map.insert_vertex(record.left_camera, record.right_camera, record.right_vertices[k], record.quality,
                        record.face->corners[k]);
  }
  // Runs after the loop because each match projects the nodes' positions; moving them earlier
  // would make a face's result depend on the faces matched before it. The check keeps front() from
  // being called on an empty queue.
  if (n > 0) map.update_vertices(match_data.front().right_camera);
}
