// Adjusters of a calibration group of cameras that share one intrinsic
// value, against observation tracks whose points stay fixed:
//
// BundleAdjustSameParamCameras refines every camera's pose (emx emy emz tx
// ty tz, rows 6i..6i+5 of a dense system) together with the shared block S
// (rows 6n..6n+N-1; see shared_blocks.h), whose updater writes the shared
// value into every camera after each step. Members that start with
// different shared values start from the first observed member's
// (share_first_value) when iterations are asked; the start error is
// theirs. Cameras meet only through the shared rows: blocks pairing two
// cameras stay zero. A camera without a usable observation has no
// equations: a unit diagonal holds its step at zero, so that the others
// solve as they would without it, and it keeps its pose and shared value.
//
// BundleAdjustSameParamOnly refines the shared aspect ratio alone (a 1 x 1
// system); every other parameter stays fixed, and a camera without a usable
// observation keeps its ratio.
//
// Both refuse a start that start_checks.h finds unusable (-1 and one
// "ERROR:: " line naming the camera or track, nothing moved). Both iterate
// like the single-camera adjuster: error, robust weights of
// tuplet tracks when asked, weighted error, normal equations, one damped
// step with a search over the damping factor. A trial is kept only when
// its error is below the bound, however small its step; a rejected trial
// puts the cameras and the shared block back together, so every trial
// steps from the state the equations describe. The loops stop when a
// search runs out; a run that keeps no trial answers -1, and so does one
// whose final mean error is above the one it started from (each kept trial
// may rise by up to 0.1 %), with the cameras and the points' coordinates
// put back as they were when the iterations began.
// A dense system of more than kMaxDenseUnknowns unknowns is refused:
// optimize answers -1 without allocating it. The task is asked before
// every iteration and every damped trial, and through the normal equations
// and the solve of a large system: a stop answers -1 with the cameras put
// back.
#pragma once

#include <cmath>
#include <iostream>
#include <type_traits>
#include <vector>

#include "bundle_adjustment/adjuster_core.h"
#include "bundle_adjustment/damping_search.h"
#include "bundle_adjustment/runnable.h"
#include "bundle_adjustment/saved_start.h"
#include "bundle_adjustment/shared_blocks.h"
#include "bundle_adjustment/start_checks.h"
#include "camera/exp_map.h"
#include "solvers/linear_solvers.h"

namespace ba_detail {

// Gives every tuplet point one weight of 1.0 per camera row; other track
// kinds have no weights.
template <typename Obs>
void reset_row_weights(ReferenceVector<Obs>& tracks, uint32_t rows) {
  if constexpr (std::is_same<Obs, MatchingTupletObservation>::value) {
    for (uint32_t i = 0; i < tracks.size(); ++i) tracks[i]->point.weights.assign(rows, 1.0);
  } else {
    (void)tracks;
    (void)rows;
  }
}

// The weight of track t in camera row c: the tuplet's row weight, else 1.
template <typename Obs>
double row_weight(const Obs& track, uint32_t c) {
  if constexpr (std::is_same<Obs, MatchingTupletObservation>::value) {
    return track.point.get_weight(c);
  } else {
    (void)track;
    (void)c;
    return 1.0;
  }
}

// The refinement both group adjusters run: fresh row weights and residual
// records, then damped steps until converged, max_iterations steps or a
// search that ran out (the next step would repeat it), with robust weights
// when asked and taken off again at the end. The final mean error, or -1
// when an error pass fails, when the first search runs out (nothing lowers
// the error: nothing was adjusted), when the final error is above the
// start's (the cameras and the points' coordinates are put back then) or
// when the task is stopped. search_exhausted() must be false on entry.
template <typename Adjuster>
double run_damped_iterations(Adjuster& a) {
  const BAParameters& p = a.parameters;
  const uint32_t rows = a.cameras.size();
  std::vector<BACameraModel> start_cameras;
  start_cameras.reserve(rows);
  for (uint32_t i = 0; i < rows; ++i) start_cameras.push_back(*a.cameras[i]);
  a.points_before_rescaling.clear();
  double start_error = 0.0;
  reset_row_weights(a.observations, rows);
  for (ObservationError& e : a.errors) {
    e = ObservationError();
    e.depth_state = p.initial_depth_state;
  }
  double lambda = 0.0;
  bool converged = false;
  bool lowered = false;
  const auto stop = [&] {
    for (uint32_t c = 0; c < rows; ++c) a.reset_observation_weight(c);
    return -1.0;
  };
  for (uint32_t iteration = 0; iteration < p.max_iterations && !converged; ++iteration) {
    if (a.task.isStopped()) return stop();
    const double e = a.compute_error(p.scale_residuals, false, p.tolerate_negative_depth, 2);
    if (e < 0.0) return -1.0;
    if (iteration == 0) start_error = e;
    if (p.robust_weights) {
      for (uint32_t c = 0; c < rows; ++c) a.set_observation_weight(c);
    }
    const double w = a.compute_weighted_error(2);
    a.compute_jacobian_and_gradient();
    if (a.task.isStopped()) return stop();
    a.lm_update(w, lambda, converged);
    if (a.task.isStopped()) return stop();
    if (a.search_exhausted()) break;
    lowered = true;
  }
  for (uint32_t c = 0; c < rows; ++c) a.reset_observation_weight(c);
  // A run that kept nothing adjusted nothing.
  if (p.max_iterations != 0 && !lowered) return -1.0;
  const double error = a.compute_error(p.scale_residuals, false, p.tolerate_negative_depth, 2);
  // Kept trials may each rise a little; a run that ends above its start
  // made the cameras worse and lowered nothing.
  if (lowered && error > start_error) {
    for (uint32_t i = 0; i < rows; ++i) static_cast<BACameraModel&>(*a.cameras[i]) = start_cameras[i];
    a.points_before_rescaling.restore(a.observations);
    return -1.0;
  }
  return error;
}

// One damped step of a group adjuster (see search_damping), the cameras
// saved here and the shared value put back by restore_shared. When every
// try fails, the cameras and the shared value are restored, every track
// point is rescaled to unit length (its coordinates kept first in
// a.points_before_rescaling), "<name>: CAN NOT DECREASE COST USING LAMBDA
// SEARCH" is written and exhausted set. A stopped task ends the
// search with the cameras and the shared value put back. Always true.
template <typename Adjuster, typename RestoreShared>
bool damped_group_step(Adjuster& a, const char* name, double previous_error, double& lambda, bool& converged,
                       RestoreShared restore_shared, bool& exhausted) {
  exhausted = false;
  const double c = draw_lambda_factor();
  const uint32_t rows = a.cameras.size();
  std::vector<BACameraModel> saved;
  saved.reserve(rows);
  for (uint32_t i = 0; i < rows; ++i) saved.push_back(*a.cameras[i]);
  const double bound = previous_error * kLambdaAcceptance;
  const BAParameters& p = a.parameters;

  const auto restore = [&] {
    for (uint32_t i = 0; i < rows; ++i) a.cameras[i]->copy(saved[i]);
    restore_shared();
  };
  const auto trial = [&](double damping) {
    if (!a.lm_update_internal(converged, damping)) return DampingTrial::kRejected;
    a.compute_error(p.scale_residuals, false, p.tolerate_negative_depth, 2);
    const double e = a.compute_weighted_error(2);
    if (!(e >= 0.0 && e < bound)) return DampingTrial::kRejected;
    return converged ? DampingTrial::kConverged : DampingTrial::kAccepted;
  };
  const auto stopped = [&a] { return a.task.isStopped(); };
  if (search_damping(lambda, c, restore, trial, stopped) != DampingSearch::kExhausted) return true;

  std::cout << name << ": CAN NOT DECREASE COST USING LAMBDA SEARCH" << std::endl;
  restore();
  a.points_before_rescaling.take(a.observations);
  for (uint32_t i = 0; i < a.observations.size(); ++i) a.observations[i]->point.normalize();
  const double e = a.compute_error(p.scale_residuals, false, p.tolerate_negative_depth, 2);
  converged = e < 0.0;
  exhausted = true;
  return true;
}

// The start checks of a group adjuster named who: its observed cameras
// (their values in S's units too), the tracks they see and the start
// residuals of the pairs visit_pairs(visit) hands on.
template <typename S, typename Cam, typename Obs, typename VisitPairs>
bool group_start_is_usable(const char* who, const ReferenceVector<Cam>& cameras, const std::vector<char>& observed,
                           const ReferenceVector<Obs>& tracks, const std::vector<char>& tracks_observed,
                           bool robust_weights, VisitPairs visit_pairs) {
  const auto shared_fault = [&](uint32_t r, const char*& kind, const char*& name, double& value) {
    return unusable_shared_value<S>(*cameras[r], kind, name, value);
  };
  const auto each_pair = [&](auto visit) {
    bool go = true;
    visit_pairs([&](uint32_t r, uint32_t t) {
      if (go) go = visit(r, t);
    });
  };
  return usable_start(who, true, cameras, observed, shared_fault, tracks, tracks_observed, robust_weights, each_pair);
}

}  // namespace ba_detail

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
class BundleAdjustSameParamCameras
    : public BundleAdjustBase<Cam, Pt, Obs, BundleAdjustSameParamCamerasParams<S, 6>> {
  static_assert(std::is_same<Cam, BAExternalOnly>::value, "group cameras are pose blocks");

 public:
  using Base = BundleAdjustBase<Cam, Pt, Obs, BundleAdjustSameParamCamerasParams<S, 6>>;
  static constexpr int K = S::parameter_count;

  Runnable& task;
  // The shared values, loaded from the cameras by every Jacobian pass.
  S shared_block;
  // Rows of the normal equations cleared between two questions to the
  // task.
  static constexpr int kRowsPerQuestion = 256;
  // Systems of more unknowns are factored by the blocked LU: from about
  // 170 cameras on it is many times faster than the column-by-column one,
  // whose answers smaller systems keep bit for bit.
  static constexpr int kBlockedSolveUnknowns = 1024;

  // Sizes the (6n + K) system unless it has more than kMaxDenseUnknowns
  // unknowns (see system_ready).
  BundleAdjustSameParamCameras(Runnable& runnable, ReferenceVector<Cam>& cameras, ReferenceVector<Obs>& tracks,
                               const BAParameters& settings)
      : Base(cameras, tracks, settings), task(runnable) {
    this->find_observed(observed_, tracks_observed_);
    for (uint32_t i = 0; i < this->rows(); ++i) {
      if (observed_[i]) observed_cameras_.push_back(cameras[i]);
    }
    const uint64_t n = uint64_t(this->pose_parameter_count) + K;
    if (n <= kMaxDenseUnknowns && this->residual_table_ready()) {
      this->gradient = vesk::DynamicMatrix<double>(static_cast<int>(n), 1);
      this->normal_matrix = vesk::DynamicMatrix<double>(static_cast<int>(n), static_cast<int>(n));
      // Its rows lie together, not yet written.
      prefer_large_pages(this->normal_matrix[0], static_cast<size_t>(n * n) * sizeof(double));
      system_ready_ = true;
    }
  }

  // Whether the dense system and the residual table were allocated.
  bool system_ready() const { return system_ready_; }
  int unknowns() const { return this->normal_matrix.rows(); }

  // Normal equations of every pose and the shared block at the current
  // cameras (exactly symmetric); loads shared_block from the camera of the
  // last usable observation. A stopped task leaves them unfinished.
  void compute_jacobian_and_gradient();
  // Solves, moves every pose (rotation rebuilt) and the shared block, and
  // writes the shared value into every camera. converged when the shared
  // values passed their relative test or every pose component of the
  // solution is below absolute_tolerance. Cameras without a usable
  // observation are not touched. False, with "BundleAdjustSame
  // ParamCameras: BAD JACOBIAN!!!!!" on the standard output and nothing
  // changed, when the system cannot be solved; false without a message
  // when the task was stopped during the solve.
  bool update(bool& converged);
  // update on the system with every diagonal element a raised by lambda * a.
  bool lm_update_internal(bool& converged, double lambda);
  // One damped step (see single_camera_adjuster.h); when the search runs
  // out, the cameras and the shared block are put back, every track point
  // is rescaled to unit length and search_exhausted() is true. Always true.
  bool lm_update(double previous_error, double& lambda, bool& converged);
  // The whole refinement; the final mean error, or -1. failed_ids is not
  // written (only the camera-by-camera pass lists cameras).
  double optimize(std::vector<uint32_t>* failed_ids);

  bool search_exhausted() const { return search_exhausted_; }
  // The points' coordinates before the last exhausted search rescaled them.
  ba_detail::SavedPoints<Obs> points_before_rescaling;

 private:
  bool start_is_usable() const {
    return ba_detail::group_start_is_usable<S>("BundleAdjustSameParamCameras", this->cameras, observed_,
                                               this->observations, tracks_observed_,
                                               this->parameters.robust_weights,
                                               [this](auto visit) { this->visit_adjustable_pairs(visit); });
  }

  bool system_ready_ = false;
  bool search_exhausted_ = false;
  // Whether each camera row and track has a usable observation, and the
  // cameras that have one: the only ones a step moves.
  std::vector<char> observed_;
  std::vector<char> tracks_observed_;
  ReferenceVector<Cam> observed_cameras_;
};

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
void BundleAdjustSameParamCameras<Cam, Pt, Obs, S, SUpdater>::compute_jacobian_and_gradient() {
  if (!system_ready_) return;
  const int n = unknowns();
  // At the size limit the matrix alone takes seconds to clear and mirror:
  // the task is asked every kRowsPerQuestion rows cleared, every camera
  // and every band of rows mirrored.
  const auto stopped_at = [this](int r) { return r % kRowsPerQuestion == 0 && task.isStopped(); };
  for (int r = 0; r < n; ++r) {
    if (stopped_at(r)) return;
    double* row = this->normal_matrix[r];
    for (int c = 0; c < n; ++c) row[c] = 0.0;
    this->gradient[r][0] = 0.0;
  }
  for (double& v : this->shared_gradient.values) v = 0.0;
  for (double& v : this->shared_normal_matrix.values) v = 0.0;
  const int s0 = static_cast<int>(this->pose_parameter_count);
  const uint32_t rows = this->rows();
  const uint32_t tracks = this->tracks();
  vesk::FixedMatrix<double, 2, 6> J;
  vesk::FixedMatrix<double, 2, K> Js;
  for (uint32_t i = 0; i < rows; ++i) {
    if (task.isStopped()) return;
    Cam& camera = *this->cameras[i];
    const int j = 6 * static_cast<int>(i);
    for (uint32_t t = 0; t < tracks; ++t) {
      const Obs& track = *this->observations[t];
      const ObservedProjection o = observation_of(track, camera.camera_id);
      if (!is_adjustable(o)) continue;
      const vesk::Coordinate2D<float> at(o.x, o.y);
      camera.jacobian(track.point, at, J);
      const double w = ba_detail::row_weight(track, i);
      for (int c = 0; c < 6; ++c) {
        for (int k = c; k < 6; ++k) this->normal_matrix[j + c][j + k] += w * (J[0][c] * J[0][k] + J[1][c] * J[1][k]);
      }
      const ObservationError& e = this->errors[this->record(i, t)];
      for (int c = 0; c < 6; ++c) this->gradient[j + c][0] += w * (J[0][c] * e.rx + J[1][c] * e.ry);
      shared_block.load(camera);
      shared_block.jacobian(track.point, at, Js);
      for (int a = 0; a < K; ++a) {
        for (int b = a; b < K; ++b) {
          this->shared_normal_matrix[a][b] += w * (Js[0][a] * Js[0][b] + Js[1][a] * Js[1][b]);
        }
        this->shared_gradient[a][0] += w * (Js[0][a] * e.rx + Js[1][a] * e.ry);
      }
      for (int c = 0; c < 6; ++c) {
        for (int a = 0; a < K; ++a) this->normal_matrix[j + c][s0 + a] += w * (J[0][c] * Js[0][a] + J[1][c] * Js[1][a]);
      }
    }
  }
  for (int a = 0; a < K; ++a) {
    this->gradient[s0 + a][0] = this->shared_gradient[a][0];
    for (int b = a; b < K; ++b) this->normal_matrix[s0 + a][s0 + b] = this->shared_normal_matrix[a][b];
  }
  for (uint32_t i = 0; i < rows; ++i) {
    if (observed_[i]) continue;
    for (int c = 0; c < 6; ++c) this->normal_matrix[6 * static_cast<int>(i) + c][6 * static_cast<int>(i) + c] = 1.0;
  }
  // The rows lie together in the matrix's storage.
  mirror_upper_or_stop(this->normal_matrix[0], n, [this] { return task.isStopped(); });
}

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
bool BundleAdjustSameParamCameras<Cam, Pt, Obs, S, SUpdater>::update(bool& converged) {
  vesk::DynamicMatrix<double> x;
  const auto stopped = [this] { return task.isStopped(); };
  DenseSolve solved = DenseSolve::kFailed;
  if (system_ready_ && unknowns() > kBlockedSolveUnknowns) {
    solved = solve_blocked_or_stop(this->normal_matrix, this->gradient, x, stopped);
  } else if (system_ready_) {
    solved = solve_or_stop(this->normal_matrix, this->gradient, x, stopped);
  }
  if (solved == DenseSolve::kStopped) return false;
  if (solved != DenseSolve::kSolved) {
    std::cout << "BundleAdjustSameParamCameras: BAD JACOBIAN!!!!!" << std::endl;
    return false;
  }
  const BAParameters& p = this->parameters;
  const double h = p.step_factor;
  const uint32_t rows = this->rows();
  for (uint32_t i = 0; i < rows; ++i) {
    if (!observed_[i]) continue;
    Cam& camera = *this->cameras[i];
    const int j = 6 * static_cast<int>(i);
    double v[3] = {camera.emx + h * x[j][0], camera.emy + h * x[j + 1][0], camera.emz + h * x[j + 2][0]};
    camera.tx = camera.tx + h * x[j + 3][0];
    camera.ty = camera.ty + h * x[j + 4][0];
    camera.tz = camera.tz + h * x[j + 5][0];
    CExpMap map(v[0], v[1], v[2]);
    map.GetRotation(camera.rotation);
    for (int k = 0; k < 3; ++k) map.Partial_R_Partial_EM3(k, camera.rotation_derivative[k]);
    map.GetValue(v);
    camera.emx = v[0];
    camera.emy = v[1];
    camera.emz = v[2];
  }
  const int s0 = static_cast<int>(this->pose_parameter_count);
  double shared_step[K];
  for (int a = 0; a < K; ++a) shared_step[a] = x[s0 + a][0];
  const bool flag = SUpdater::apply(shared_block, shared_step, observed_cameras_, p);
  if (flag) {
    converged = true;
  } else {
    double m = 0.0;
    for (int r = 0; r < s0; ++r) m = std::max(m, std::fabs(x[r][0]));
    converged = m < p.absolute_tolerance;
  }
  return true;
}

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
bool BundleAdjustSameParamCameras<Cam, Pt, Obs, S, SUpdater>::lm_update_internal(bool& converged, double lambda) {
  if (!system_ready_) return update(converged);
  const int n = unknowns();
  std::vector<double> d(n);
  for (int i = 0; i < n; ++i) d[i] = lambda * this->normal_matrix[i][i];
  for (int i = 0; i < n; ++i) this->normal_matrix[i][i] = this->normal_matrix[i][i] + d[i];
  const bool ok = update(converged);
  for (int i = 0; i < n; ++i) this->normal_matrix[i][i] = this->normal_matrix[i][i] - d[i];
  return ok;
}

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
bool BundleAdjustSameParamCameras<Cam, Pt, Obs, S, SUpdater>::lm_update(double previous_error, double& lambda,
                                                                          bool& converged) {
  const S saved_shared = shared_block;
  return ba_detail::damped_group_step(
      *this, "BundleAdjustSameParamCameras", previous_error, lambda, converged,
      [&] { shared_block = saved_shared; }, search_exhausted_);
}

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
double BundleAdjustSameParamCameras<Cam, Pt, Obs, S, SUpdater>::optimize(std::vector<uint32_t>*) {
  if (!system_ready_ || !start_is_usable()) return -1.0;
  search_exhausted_ = false;
  if (this->parameters.max_iterations != 0) share_first_value<S>(observed_cameras_);
  // The evaluations visit only the adjustable pairs: the same sums in the
  // same order, but at the size limit a visit of every camera and track
  // takes a second without a question to the task. The run clears every
  // record first and evaluates without outliers, as the index requires.
  this->index_adjustable_pairs();
  const double e = ba_detail::run_damped_iterations(*this);
  this->forget_adjustable_pairs();
  return e;
}

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
class BundleAdjustSameParamOnly : public BundleAdjustBase<Cam, Pt, Obs, BundleAdjustSameParamOnlyParams<S, 6>> {
  static_assert(std::is_same<S, BAAspectRatioOnly>::value, "the aspect ratio is the one value refined alone");

 public:
  using Base = BundleAdjustBase<Cam, Pt, Obs, BundleAdjustSameParamOnlyParams<S, 6>>;

  Runnable& task;
  // The shared aspect ratio, in shared_block.ar.
  S shared_block;

  BundleAdjustSameParamOnly(Runnable& runnable, ReferenceVector<Cam>& cameras, ReferenceVector<Obs>& tracks,
                            const BAParameters& settings)
      : Base(cameras, tracks, settings), task(runnable) {
    this->find_observed(observed_, tracks_observed_);
    for (uint32_t i = 0; i < this->rows(); ++i) {
      if (observed_[i]) observed_cameras_.push_back(cameras[i]);
    }
  }

  // gradient = sum w h ry and normal_matrix = sum w h^2 with h = f yc / zc,
  // the derivative of the v projection with respect to ar; loads
  // shared_block from the camera of the last visible sample.
  void compute_jacobian_and_gradient();
  // Adds step_factor * x (x = gradient / normal_matrix, or gradient itself
  // when |normal_matrix| < 1e-9) to the shared aspect ratio and writes it
  // into every camera with a usable observation; converged when |x| <
  // absolute_tolerance. Always true.
  bool update(bool& converged);
  bool lm_update_internal(bool& converged, double lambda);
  // One damped step; when the search runs out the cameras and the shared
  // value are put back, the points rescaled to unit length, and
  // "BundleAdjustSameParamOnly: CAN NOT DECREASE COST USING LAMBDA SEARCH"
  // written. Always true.
  bool lm_update(double previous_error, double& lambda, bool& converged);
  // The whole refinement; the final mean error, or -1. Cameras that start
  // with different ratios start from the first observed camera's when
  // iterations are asked.
  double optimize();

  bool search_exhausted() const { return search_exhausted_; }
  // The points' coordinates before the last exhausted search rescaled them.
  ba_detail::SavedPoints<Obs> points_before_rescaling;

 private:
  bool start_is_usable() const {
    return ba_detail::group_start_is_usable<S>("BundleAdjustSameParamOnly", this->cameras, observed_,
                                               this->observations, tracks_observed_,
                                               this->parameters.robust_weights,
                                               [this](auto visit) { this->visit_adjustable_pairs(visit); });
  }

  bool search_exhausted_ = false;
  // Whether each camera row and track has a usable observation (cameras
  // without one keep their ratio), and the cameras that have one.
  std::vector<char> observed_;
  std::vector<char> tracks_observed_;
  ReferenceVector<Cam> observed_cameras_;
};

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
void BundleAdjustSameParamOnly<Cam, Pt, Obs, S, SUpdater>::compute_jacobian_and_gradient() {
  this->gradient[0][0] = 0.0;
  this->normal_matrix[0][0] = 0.0;
  if (!this->table_covers()) return;
  const uint32_t rows = this->rows();
  const uint32_t tracks = this->tracks();
  for (uint32_t c = 0; c < rows; ++c) {
    const Cam& camera = *this->cameras[c];
    for (uint32_t t = 0; t < tracks; ++t) {
      const Obs& track = *this->observations[t];
      const ObservedProjection o = observation_of(track, camera.camera_id);
      if (!is_adjustable(o)) continue;
      shared_block.copy(camera);
      shared_block.jac.refresh(shared_block, track.point, vesk::Coordinate2D<float>(o.x, o.y));
      const double h = shared_block.f * shared_block.jac.yc / shared_block.jac.zc;
      const ObservationError& e = this->errors[this->record(c, t)];
      const double w = ba_detail::row_weight(track, c);
      this->normal_matrix[0][0] += w * h * h;
      this->gradient[0][0] += (w * 0.0) * e.rx;
      this->gradient[0][0] += (w * h) * e.ry;
    }
  }
}

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
bool BundleAdjustSameParamOnly<Cam, Pt, Obs, S, SUpdater>::update(bool& converged) {
  const double a = this->normal_matrix[0][0];
  const double x = std::fabs(a) < 1e-9 ? this->gradient[0][0] : this->gradient[0][0] * (1.0 / a);
  shared_block.ar = shared_block.ar + this->parameters.step_factor * x;
  for (uint32_t c = 0; c < this->cameras.size(); ++c) {
    if (c < observed_.size() && observed_[c]) this->cameras[c]->ar = shared_block.ar;
  }
  converged = this->parameters.absolute_tolerance > std::fabs(x);
  return true;
}

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
bool BundleAdjustSameParamOnly<Cam, Pt, Obs, S, SUpdater>::lm_update_internal(bool& converged, double lambda) {
  const double d = lambda * this->normal_matrix[0][0];
  this->normal_matrix[0][0] = this->normal_matrix[0][0] + d;
  const bool ok = update(converged);
  this->normal_matrix[0][0] = this->normal_matrix[0][0] - d;
  return ok;
}

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
bool BundleAdjustSameParamOnly<Cam, Pt, Obs, S, SUpdater>::lm_update(double previous_error, double& lambda,
                                                                       bool& converged) {
  const double saved_ar = shared_block.ar;
  return ba_detail::damped_group_step(
      *this, "BundleAdjustSameParamOnly", previous_error, lambda, converged,
      [&] { shared_block.ar = saved_ar; }, search_exhausted_);
}

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
double BundleAdjustSameParamOnly<Cam, Pt, Obs, S, SUpdater>::optimize() {
  if (!this->residual_table_ready() || !start_is_usable()) return -1.0;
  search_exhausted_ = false;
  if (this->parameters.max_iterations != 0) share_first_value<S>(observed_cameras_);
  // The evaluations visit only the adjustable pairs (see
  // BundleAdjustSameParamCameras::optimize).
  this->index_adjustable_pairs();
  const double e = ba_detail::run_damped_iterations(*this);
  this->forget_adjustable_pairs();
  return e;
}
