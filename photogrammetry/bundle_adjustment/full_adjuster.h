// BundleAdjustFull: one joint Levenberg-Marquardt refinement of camera
// poses, the homogeneous points of the tracks and one shared intrinsic
// block S per camera group (shared_blocks.h).
//
// Unknowns, in this order: six pose values (emx emy emz tx ty tz) per
// camera whose pose is free (pose_flags bit 0 clear), the S values of every
// group, four coordinates per adjusted point, one unit-norm multiplier per
// adjusted point, and one scale multiplier when a camera with a free pose
// has pose_flags bit 1 set (the first such camera keeps the squared length
// of its translation). The multipliers are Lagrange multipliers: the
// system is the dense Gauss-Newton matrix bordered by the constraint rows,
// symmetric but indefinite, and solved by LU.
//
// The system is dense: more than kMaxDenseUnknowns unknowns are refused
// (optimize answers -1 without allocating).
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <type_traits>
#include <vector>

#include "bundle_adjustment/camera_group_adjuster.h"

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
class BundleAdjustFull : public BundleAdjustBase<Cam, Pt, Obs, BundleAdjustFullParams<Cam, S, Pt>> {
  static_assert(std::is_same<Cam, BAExternalOnly>::value, "full adjustment cameras are pose blocks");

 public:
  using Base = BundleAdjustBase<Cam, Pt, Obs, BundleAdjustFullParams<Cam, S, Pt>>;
  static constexpr int K = S::parameter_count;

  struct CameraParameterIndices {
    int32_t pose_start = -1;
    int32_t shared_start = -1;
  };
  struct PointParameterIndices {
    int32_t point_start = -1;
    int32_t multiplier_index = -1;
  };

  Runnable& task;
  // Camera positions of each group; every member must be below the number
  // of cameras (others are left out of the layout).
  const std::vector<std::vector<uint32_t>>& groups;
  std::vector<CameraParameterIndices> camera_indices;
  std::vector<PointParameterIndices> point_indices;
  double scale_reference = 0.0;
  int32_t scale_multiplier_index = -1;
  int32_t scale_camera = -1;

  // Lays out the unknowns and sizes the system (see system_ready).
  BundleAdjustFull(Runnable& runnable, ReferenceVector<Cam>& cameras, ReferenceVector<Obs>& tracks,
                   const BAParameters& settings, const std::vector<std::vector<uint32_t>>& camera_groups);

  // Whether the layout fits kMaxDenseUnknowns and the system is allocated.
  bool system_ready() const { return system_ready_; }

  // The bordered normal equations at the current cameras and points
  // (exactly symmetric; zero diagonal in the multiplier rows).
  void compute_jacobian_and_gradient();
  // Solves and applies the step: poses (rotation rebuilt), points, and each
  // group's shared values written into its cameras. converged when every
  // relative change is below relative_tolerance or every |x_i| (multipliers
  // included) is below absolute_tolerance. False, with "BundleAdjustFull:
  // BAD JACOBIAN!!!!!" on the standard output, when the system is singular.
  bool update(bool& converged);
  bool lm_update_internal(bool& converged, double lambda);
  // One damped step with its search; cameras and points are put back after
  // every rejected try. When the search runs out, converged is set and a
  // line beginning "BundleAdjustFull: CAN NOT DECREASE COST USING LAMBDA
  // SEARCH" is written. error and weighted_error receive the errors of the
  // state that stands. Always true.
  bool lm_update(double error0, double& lambda, bool& converged, double& error, double& weighted_error);
  // The whole refinement: the final mean error, or -1.
  double optimize(std::vector<uint32_t>* failed_ids);

 private:
  bool system_ready_ = false;
};

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
BundleAdjustFull<Cam, Pt, Obs, S, SUpdater>::BundleAdjustFull(Runnable& runnable, ReferenceVector<Cam>& cameras,
                                                              ReferenceVector<Obs>& tracks,
                                                              const BAParameters& settings,
                                                              const std::vector<std::vector<uint32_t>>& camera_groups)
    : Base(cameras, tracks, settings), task(runnable), groups(camera_groups) {
  const uint32_t n_cameras = this->camera_count;
  const uint32_t n_points = this->point_count;
  uint64_t n = 0;
  camera_indices.assign(n_cameras, CameraParameterIndices());
  this->pose_parameter_count = 0;
  for (uint32_t c = 0; c < n_cameras; ++c) {
    if (cameras[c]->pose_flags & kPoseFlagFixed) continue;
    camera_indices[c].pose_start = static_cast<int32_t>(std::min<uint64_t>(n, INT32_MAX));
    n += 6;
    this->pose_parameter_count += 6;
  }
  this->shared_parameter_count = 0;
  for (const std::vector<uint32_t>& group : groups) {
    for (uint32_t m : group) {
      if (m < n_cameras) camera_indices[m].shared_start = static_cast<int32_t>(std::min<uint64_t>(n, INT32_MAX));
    }
    n += K;
    this->shared_parameter_count += K;
  }
  const auto adjusted = [&](uint32_t p) {
    if constexpr (std::is_same<Obs, MatchingTupletObservation>::value) return !tracks[p]->fixed_point;
    (void)p;
    return true;
  };
  point_indices.assign(n_points, PointParameterIndices());
  this->point_parameter_count = 0;
  for (uint32_t p = 0; p < n_points; ++p) {
    if (!adjusted(p)) continue;
    point_indices[p].point_start = static_cast<int32_t>(std::min<uint64_t>(n, INT32_MAX));
    n += 4;
    this->point_parameter_count += 4;
  }
  this->point_constraint_count = 0;
  for (uint32_t p = 0; p < n_points; ++p) {
    if (!adjusted(p)) continue;
    point_indices[p].multiplier_index = static_cast<int32_t>(std::min<uint64_t>(n, INT32_MAX));
    n += 1;
    this->point_constraint_count += 1;
  }
  this->scale_constraint_count = 0;
  // The scale camera must have pose variables for its constraint to act on.
  for (uint32_t c = 0; c < n_cameras; ++c) {
    const Cam& camera = *cameras[c];
    if ((camera.pose_flags & kPoseFlagScaleCamera) && !(camera.pose_flags & kPoseFlagFixed)) {
      scale_multiplier_index = static_cast<int32_t>(std::min<uint64_t>(n, INT32_MAX));
      n += 1;
      this->scale_constraint_count = 1;
      scale_camera = static_cast<int32_t>(c);
      scale_reference = camera.tx * camera.tx + camera.ty * camera.ty + camera.tz * camera.tz;
      break;
    }
  }
  this->pose_offset = 0;
  this->shared_offset = this->pose_parameter_count;
  this->point_offset = this->shared_offset + this->shared_parameter_count;
  this->point_constraint_offset = this->point_offset + this->point_parameter_count;
  this->scale_constraint_offset = this->point_constraint_offset + this->point_constraint_count;
  if (n <= kMaxDenseUnknowns && this->residual_table_ready()) {
    this->parameter_count = static_cast<uint32_t>(n);
    this->normal_matrix = vesk::DynamicMatrix<double>(static_cast<int>(n), static_cast<int>(n));
    this->gradient = vesk::DynamicMatrix<double>(static_cast<int>(n), 1);
    system_ready_ = true;
  } else {
    this->parameter_count = static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
  }
}

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
void BundleAdjustFull<Cam, Pt, Obs, S, SUpdater>::compute_jacobian_and_gradient() {
  if (!system_ready_) return;
  const int n = static_cast<int>(this->parameter_count);
  auto& A = this->normal_matrix;
  auto& g = this->gradient;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) A[r][c] = 0.0;
    g[r][0] = 0.0;
  }
  const uint32_t rows = this->rows();
  const uint32_t tracks = this->tracks();
  vesk::FixedMatrix<double, 2, 6> C;
  vesk::FixedMatrix<double, 2, 4> P;
  vesk::FixedMatrix<double, 2, K> Sj;
  S shared;
  // Adds the block of rows U (length LU, start bu) against rows V (length
  // LV, start bv), weighted; only entries on or above the diagonal.
  const auto add_block = [&A](int bu, const double* Uu, const double* Uv, int lu, int bv, const double* Vu,
                              const double* Vv, int lv, double w) {
    for (int a = 0; a < lu; ++a) {
      for (int e = 0; e < lv; ++e) {
        if (bu + a > bv + e) continue;
        A[bu + a][bv + e] += w * (Uu[a] * Vu[e] + Uv[a] * Vv[e]);
      }
    }
  };
  const auto add_gradient = [&g](int b, const double* Ju, const double* Jv, int l, double w, const ObservationError& e) {
    for (int a = 0; a < l; ++a) g[b + a][0] += w * (Ju[a] * e.rx + Jv[a] * e.ry);
  };
  for (uint32_t i = 0; i < rows; ++i) {
    Cam& camera = *this->cameras[i];
    const CameraParameterIndices& ci = camera_indices[i];
    for (uint32_t j = 0; j < tracks; ++j) {
      Obs& track = *this->observations[j];
      const ObservedProjection o = observation_of(track, camera.camera_id);
      if (!is_usable(o)) continue;
      const vesk::Coordinate2D<float> at(o.x, o.y);
      const ObservationError& e = this->errors[this->record(i, j)];
      const double w = ba_detail::row_weight(track, i);
      const int pose = ci.pose_start;
      const int point = point_indices[j].point_start;
      const int sh = ci.shared_start;
      if (pose >= 0) {
        camera.jacobian(track.point, at, C);
        add_block(pose, C[0], C[1], 6, pose, C[0], C[1], 6, w);
        add_gradient(pose, C[0], C[1], 6, w, e);
      }
      if (point >= 0) {
        track.point.jacobian(camera, P);
        add_block(point, P[0], P[1], 4, point, P[0], P[1], 4, w);
        add_gradient(point, P[0], P[1], 4, w, e);
      }
      if (sh >= 0) {
        shared.load(camera);
        shared.jacobian(track.point, at, Sj);
        add_block(sh, Sj[0], Sj[1], K, sh, Sj[0], Sj[1], K, w);
        add_gradient(sh, Sj[0], Sj[1], K, w, e);
      }
      if (sh >= 0 && point >= 0) add_block(sh, Sj[0], Sj[1], K, point, P[0], P[1], 4, w);
      if (pose >= 0 && point >= 0) add_block(pose, C[0], C[1], 6, point, P[0], P[1], 4, w);
      if (pose >= 0 && sh >= 0) add_block(pose, C[0], C[1], 6, sh, Sj[0], Sj[1], K, w);
    }
  }
  for (uint32_t j = 0; j < tracks; ++j) {
    const PointParameterIndices& pi = point_indices[j];
    if (pi.point_start < 0 || pi.multiplier_index < 0) continue;
    const BAPointH& X = this->observations[j]->point;
    const double x[4] = {X.X, X.Y, X.Z, X.W};
    for (int k = 0; k < 4; ++k) A[pi.point_start + k][pi.multiplier_index] += 2.0 * x[k];
    g[pi.multiplier_index][0] = 1.0 - (x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3]);
  }
  if (scale_multiplier_index >= 0) {
    const Cam& camera = *this->cameras[scale_camera];
    const int ps = camera_indices[scale_camera].pose_start;
    const double t[3] = {camera.tx, camera.ty, camera.tz};
    for (int k = 0; k < 3; ++k) A[ps + 3 + k][scale_multiplier_index] += 2.0 * t[k];
    g[scale_multiplier_index][0] = scale_reference - (t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
  }
  for (int r = 1; r < n; ++r) {
    for (int c = 0; c < r; ++c) A[r][c] = A[c][r];
  }
}

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
bool BundleAdjustFull<Cam, Pt, Obs, S, SUpdater>::update(bool& converged) {
  vesk::DynamicMatrix<double> x;
  if (!system_ready_ || !solve(this->normal_matrix, this->gradient, x)) {
    std::cout << "BundleAdjustFull: BAD JACOBIAN!!!!!" << std::endl;
    return false;
  }
  const BAParameters& p = this->parameters;
  const double h = p.step_factor;
  bool conv = true;
  const auto relative = [&](double d, double v) { conv = conv && std::fabs(d / v) < p.relative_tolerance; };
  for (uint32_t j = 0; j < this->rows(); ++j) {
    const int k = camera_indices[j].pose_start;
    if (k < 0) continue;
    Cam& camera = *this->cameras[j];
    double v[3];
    double* pose[6] = {&v[0], &v[1], &v[2], &camera.tx, &camera.ty, &camera.tz};
    v[0] = camera.emx;
    v[1] = camera.emy;
    v[2] = camera.emz;
    for (int a = 0; a < 6; ++a) {
      const double d = h * x[k + a][0];
      *pose[a] = *pose[a] + d;
      relative(d, *pose[a]);
    }
    CExpMap map(v[0], v[1], v[2]);
    map.GetRotation(camera.rotation);
    for (int a = 0; a < 3; ++a) map.Partial_R_Partial_EM3(a, camera.rotation_derivative[a]);
    map.GetValue(v);
    camera.emx = v[0];
    camera.emy = v[1];
    camera.emz = v[2];
  }
  for (uint32_t t = 0; t < this->tracks(); ++t) {
    const int i = point_indices[t].point_start;
    if (i < 0) continue;
    BAPointH& X = this->observations[t]->point;
    double* c[4] = {&X.X, &X.Y, &X.Z, &X.W};
    for (int a = 0; a < 4; ++a) {
      const double d = h * x[i + a][0];
      *c[a] = *c[a] + d;
      relative(d, *c[a]);
    }
  }
  for (const std::vector<uint32_t>& group : groups) {
    if (group.empty() || group[0] >= this->rows()) continue;
    const int k = camera_indices[group[0]].shared_start;
    if (k < 0) continue;
    S shared;
    shared.load(*this->cameras[group[0]]);
    ReferenceVector<Cam> members;
    for (uint32_t m : group) {
      if (m < this->rows()) members.push_back(this->cameras[m]);
    }
    double step[K];
    for (int a = 0; a < K; ++a) step[a] = x[k + a][0];
    conv = SUpdater::apply(shared, step, members, p) && conv;
  }
  if (conv) {
    converged = true;
  } else {
    double m = 0.0;
    for (int r = 0; r < x.rows(); ++r) m = std::max(m, std::fabs(x[r][0]));
    converged = m < p.absolute_tolerance;
  }
  return true;
}

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
bool BundleAdjustFull<Cam, Pt, Obs, S, SUpdater>::lm_update_internal(bool& converged, double lambda) {
  if (!system_ready_) return update(converged);
  const int n = static_cast<int>(this->parameter_count);
  std::vector<double> d(n);
  for (int i = 0; i < n; ++i) d[i] = lambda * this->normal_matrix[i][i];
  for (int i = 0; i < n; ++i) this->normal_matrix[i][i] = this->normal_matrix[i][i] + d[i];
  const bool ok = update(converged);
  for (int i = 0; i < n; ++i) this->normal_matrix[i][i] = this->normal_matrix[i][i] - d[i];
  return ok;
}

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
bool BundleAdjustFull<Cam, Pt, Obs, S, SUpdater>::lm_update(double error0, double& lambda, bool& converged,
                                                            double& error, double& weighted_error) {
  const double c = draw_lambda_factor();
  const BAParameters& p = this->parameters;
  const double lower = p.fine_lambda_search ? 1e-8 : 1e-6;
  const double start = p.fine_lambda_search ? 1.1e-8 : 1.1e-6;
  const int tries = p.fine_lambda_search ? 67 : 60;
  const uint32_t rows = this->cameras.size();
  const uint32_t tracks = this->observations.size();
  std::vector<BACameraModel> saved_cameras;
  saved_cameras.reserve(rows);
  for (uint32_t i = 0; i < rows; ++i) saved_cameras.push_back(*this->cameras[i]);
  std::vector<BAPointH> saved_points;
  saved_points.reserve(tracks);
  for (uint32_t j = 0; j < tracks; ++j) saved_points.push_back(this->observations[j]->point);
  const auto restore = [&] {
    for (uint32_t i = 0; i < rows; ++i) this->cameras[i]->copy(saved_cameras[i]);
    for (uint32_t j = 0; j < tracks; ++j) {
      BAPointH& X = this->observations[j]->point;
      X.X = saved_points[j].X;
      X.Y = saved_points[j].Y;
      X.Z = saved_points[j].Z;
      X.W = saved_points[j].W;
    }
  };
  const double bound = error0 * kLambdaAcceptance;
  // A solved try is judged by its weighted error alone; a rejected one is
  // undone.
  const auto attempt = [&](double damping) {
    if (!lm_update_internal(converged, damping)) return false;
    error = this->compute_error(p.scale_residuals, false, p.tolerate_negative_depth, 2);
    weighted_error = this->compute_weighted_error(2);
    if (weighted_error >= 0.0 && weighted_error < bound) return true;
    restore();
    return false;
  };
  const double candidates[3] = {lambda / c, lambda, lambda * c};
  for (double v : candidates) {
    if (!(v > lower)) continue;
    if (attempt(v)) {
      lambda = v;
      return true;
    }
  }
  lambda = start;
  for (int k = 0; k < tries; ++k) {
    if (attempt(lambda)) return true;
    lambda = c * lambda;
  }
  lambda = start;
  error = this->compute_error(p.scale_residuals, false, p.tolerate_negative_depth, 2);
  converged = true;
  weighted_error = this->compute_weighted_error(2);
  std::cout << "BundleAdjustFull: CAN NOT DECREASE COST USING LAMBDA SEARCH  error0= " << error0
            << " calibration_error= " << error << " weighted_error= " << weighted_error << std::endl;
  return true;
}

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
double BundleAdjustFull<Cam, Pt, Obs, S, SUpdater>::optimize(std::vector<uint32_t>*) {
  if (!system_ready_) return -1.0;
  const BAParameters& p = this->parameters;
  const uint32_t rows = this->cameras.size();
  bool converged = false;
  double lambda = 0.0;
  ba_detail::reset_row_weights(this->observations, rows);
  for (ObservationError& e : this->errors) {
    e = ObservationError();
    e.depth_state = p.initial_depth_state;
  }
  double error = this->compute_error(p.scale_residuals, false, p.tolerate_negative_depth, 2);
  if (p.robust_weights) {
    for (uint32_t c = 0; c < rows; ++c) this->set_observation_weight(c);
  }
  double weighted = this->compute_weighted_error(2);
  const auto finish = [&](bool failed) {
    for (uint32_t c = 0; c < rows; ++c) this->reset_observation_weight(c);
    return failed ? -1.0 : this->compute_error(p.scale_residuals, false, p.tolerate_negative_depth, 2);
  };
  if (p.max_iterations == 0) return finish(false);
  if (error < 0.0) return finish(true);
  for (uint32_t iteration = 0;;) {
    if (p.robust_weights) {
      for (uint32_t c = 0; c < rows; ++c) this->set_observation_weight(c);
    }
    compute_jacobian_and_gradient();
    lm_update(weighted, lambda, converged, error, weighted);
    if (++iteration >= p.max_iterations || converged) return finish(false);
    if (error < 0.0) return finish(true);
  }
}

// Adjusts copies of the cameras (each keeps its own mode and pose_flags)
// with the points of the tracks in place, one shared block S per group of
// camera positions. On a result of 0 or more the cameras are written back;
// otherwise cameras and points are left exactly as they were. Returns the
// adjuster's result.
template <typename Obs, typename S, typename SUpdater>
double bundle_adjust_same_param_full(Runnable& task, ReferenceVector<BACameraModel>& cameras,
                                     ReferenceVector<Obs>& tracks, const BAParameters& settings,
                                     const std::vector<std::vector<uint32_t>>& groups,
                                     std::vector<uint32_t>* failed_ids) {
  std::vector<BAExternalOnly> blocks(cameras.size());
  ReferenceVector<BAExternalOnly> list(blocks);
  for (uint32_t i = 0; i < cameras.size(); ++i) blocks[i].copy(*cameras[i]);
  std::vector<BAPointH> saved_points;
  saved_points.reserve(tracks.size());
  for (uint32_t j = 0; j < tracks.size(); ++j) saved_points.push_back(tracks[j]->point);
  double x;
  {
    BundleAdjustFull<BAExternalOnly, BAPointH, Obs, S, SUpdater> adjuster(task, list, tracks, settings, groups);
    x = adjuster.optimize(failed_ids);
  }
  if (x >= 0.0) {
    for (uint32_t i = 0; i < cameras.size(); ++i) *cameras[i] = static_cast<const BACameraModel&>(blocks[i]);
  } else {
    // A failed run leaves no half-moved reconstruction behind.
    for (uint32_t j = 0; j < tracks.size(); ++j) {
      BAPointH& X = tracks[j]->point;
      X.X = saved_points[j].X;
      X.Y = saved_points[j].Y;
      X.Z = saved_points[j].Z;
      X.W = saved_points[j].W;
    }
  }
  return x;
}

// The full adjustment of a camera list. The first camera's mode chooses
// the shared block: focal free (bits 16 and 1 clear) with radial fixed
// (bit 4) -> focal length; focal free otherwise -> focal length and radial
// distortion; focal fixed, radial free -> radial distortion; focal and
// radial fixed, principal free (bits 8 and 1 clear) -> principal point;
// else no group at all (poses and points only). Groups are the runs of
// adjacent cameras with equal group_id, whatever its value. Returns the
// mean error when above 0, else -1; failed is set when the result is
// negative. An empty list answers -1 and leaves failed as it was.
template <typename Obs>
double bundle_adjust_full_t(Runnable& task, ReferenceVector<BACameraModel>& cameras, ReferenceVector<Obs>& tracks,
                            const BAParameters& settings, bool& failed, std::vector<uint32_t>* failed_ids) {
  const uint32_t n = cameras.size();
  if (n == 0) return -1.0;
  const uint16_t mode = cameras[0]->mode;
  const bool radial_fixed = (mode & 4) != 0;
  const bool focal_free = (mode & 16) == 0 && (mode & 1) == 0;
  const bool principal_free = (mode & 8) == 0 && (mode & 1) == 0;
  std::vector<std::vector<uint32_t>> groups;
  const bool intrinsics_fixed = radial_fixed && !focal_free && !principal_free;
  if (!intrinsics_fixed) {
    groups.reserve(n);
    for (uint32_t i = 0; i < n;) {
      uint32_t j = i + 1;
      while (j < n && cameras[j]->group_id == cameras[i]->group_id) ++j;
      groups.emplace_back();
      for (uint32_t k = i; k < j; ++k) groups.back().push_back(k);
      i = j;
    }
  }
  failed = false;
  double x;
  if (focal_free && radial_fixed) {
    x = bundle_adjust_same_param_full<Obs, BACCDFocalOnly, BACCDFocalOnlyUpdater>(task, cameras, tracks, settings,
                                                                                  groups, failed_ids);
  } else if (focal_free) {
    x = bundle_adjust_same_param_full<Obs, BACCDFocalScaledRadialOnly, BACCDFocalScaledRadialOnlyUpdater>(
        task, cameras, tracks, settings, groups, failed_ids);
  } else if (!radial_fixed) {
    x = bundle_adjust_same_param_full<Obs, BAScaledRadialOnly, BAScaledRadialOnlyUpdater>(task, cameras, tracks,
                                                                                          settings, groups,
                                                                                          failed_ids);
  } else if (principal_free) {
    x = bundle_adjust_same_param_full<Obs, BAPrincipalOnly, BAPrincipalOnlyUpdater>(task, cameras, tracks, settings,
                                                                                    groups, failed_ids);
  } else {
    x = bundle_adjust_same_param_full<Obs, BACCDFocalOnly, BACCDFocalOnlyUpdater>(task, cameras, tracks, settings,
                                                                                  groups, failed_ids);
  }
  if (x < 0.0) failed = true;
  return x > 0.0 ? x : -1.0;
}
