// BundleAdjustSingleCamera: Levenberg-Marquardt refinement of one camera's
// parameter block (Cam, one of the twelve blocks of parameter_blocks.h)
// against observation tracks whose points stay fixed.
//
// One iteration of optimize(): residuals (compute_error), robust weights of
// tuplet tracks when asked, the weighted error as the reference, the normal
// equations of the block (compute_jacobian_and_gradient) and one damped
// step with a search over the damping factor (lm_update). A trial step is
// kept only when the weighted error stays below 1.001 times the reference;
// a kept step small enough to count as converged ends the run. A run that
// keeps no step answers -1, and so does one whose final mean error is above
// the one it started from (each kept step may rise by up to 0.1 %): the
// camera and the points' coordinates are then put back as they were.
//
// The caller owns the camera list (exactly one block, changed in place),
// the tracks and the task, which must outlive the adjuster. The task is
// asked before every iteration and every damped trial: a stop answers -1
// with the camera put back. The adjuster
// writes into the tracks: the per-row weights of tuplet points, and the
// scale of every homogeneous point when a damping search runs out (the
// points themselves do not move).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <type_traits>

#include "bundle_adjustment/adjuster_core.h"
#include "bundle_adjustment/damping_search.h"
#include "bundle_adjustment/debug_switch.h"
#include "bundle_adjustment/parameter_blocks.h"
#include "bundle_adjustment/runnable.h"
#include "bundle_adjustment/saved_start.h"
#include "bundle_adjustment/start_checks.h"
#include "solvers/linear_solvers.h"

template <typename Cam, typename Pt, typename Obs>
class BundleAdjustSingleCamera : public BundleAdjustBase<Cam, Pt, Obs, BundleAdjustSingleCameraParams<Cam::N>> {
 public:
  static constexpr int N = Cam::N;
  using Base = BundleAdjustBase<Cam, Pt, Obs, BundleAdjustSingleCameraParams<Cam::N>>;

  // Asked before every iteration and every damped trial.
  Runnable& task;

  // cameras must hold exactly one block. The residual table gets one
  // zeroed record per track; the normal equations are filled by
  // compute_jacobian_and_gradient.
  BundleAdjustSingleCamera(Runnable& runnable, ReferenceVector<Cam>& cameras, ReferenceVector<Obs>& tracks,
                           const BAParameters& settings)
      : Base(cameras, tracks, settings), task(runnable) {}

  // gradient = sum w J^T r and normal_matrix = sum w J^T J over the tracks
  // usable in the camera, at the block's current parameters (J the block
  // Jacobian, r the stored residual, w the tuplet's row weight or 1).
  // normal_matrix comes out exactly symmetric.
  void compute_jacobian_and_gradient();

  // The unweighted sum of J^T J alone, after a fresh error pass with every
  // switch off: tuplet weights reset to one per camera, 1.0 each, and the
  // residual table cleared first. gradient is left zero. False when fewer
  // than two observations count.
  bool jacobian_only();

  // Solves normal_matrix x = gradient and applies step_factor x to the
  // block under its rules. converged is set when the block's relative test
  // holds or every |x_i| is below absolute_tolerance. False, with the
  // message "BundleAdjustSingleCamera: BAD JACOBIAN!!!!!" on the standard
  // output and nothing changed, when the system cannot be solved.
  bool update(bool& converged);

  // One Marquardt trial: every diagonal element a of normal_matrix is
  // raised by lambda * a for the solve of update and lowered by the same
  // amount afterwards. Returns what update returned.
  bool lm_update_internal(bool& converged, double lambda);

  // One damped step with a search over the damping factor, from the camera
  // as it is on entry; lambda carries the factor from call to call (0 at
  // the start of a run). converged is set only with a kept step. When no
  // factor brings the weighted error below 1.001 * previous_error, the
  // camera is put back, lambda becomes 0.003,
  // "BundleAdjustSingleCamera: CAN NOT DECREASE COST USING LAMBDA SEARCH"
  // is written to the standard output, every track point is rescaled to
  // unit length and search_exhausted() answers true. A stopped task ends
  // the search with the camera put back. Always true.
  bool lm_update(double previous_error, double& lambda, bool& converged);

  // Runs at most max_iterations iterations, stopping early on convergence
  // or when a damping search runs out; answers the mean residual of the
  // final camera, or -1 when an error evaluation fails, when the first
  // search runs out (no step lowers the error: nothing was adjusted) or
  // when the final mean residual is above the start's (the camera and the
  // points' coordinates are then as they were on entry).
  // A start that start_checks.h finds unusable is refused first: -1 and
  // one "ERROR:: " line naming the camera or the track. A stopped task
  // answers -1.
  double optimize();

  // Whether the last lm_update ran out of damping factors.
  bool search_exhausted() const { return search_exhausted_; }

 private:
  // The observation of track i in the camera and its weight; false when
  // the track is not usable there.
  bool usable_observation(const Cam& camera, uint32_t i, ObservedProjection& o, double& w) const;
  void reset_tuplet_weights();
  void clear_residual_table();
  bool start_is_usable() const;

  bool search_exhausted_ = false;
  // The points' coordinates before an exhausted search rescaled them.
  ba_detail::SavedPoints<Obs> points_before_rescaling_;
  // Whether the residual table holds the current camera's evaluation, with
  // its results (set by an accepted trial, cleared by every other).
  bool evaluated_ = false;
  double evaluated_error_ = 0.0;
  double evaluated_weighted_error_ = 0.0;
};

template <typename Cam, typename Pt, typename Obs>
bool BundleAdjustSingleCamera<Cam, Pt, Obs>::usable_observation(const Cam& camera, uint32_t i, ObservedProjection& o,
                                                                double& w) const {
  const Obs& track = *this->observations[i];
  o = observation_of(track, camera.camera_id);
  if (!is_adjustable(o)) return false;
  w = 1.0;
  if constexpr (std::is_same<Obs, MatchingTupletObservation>::value) w = track.point.get_weight(0);
  return true;
}

template <typename Cam, typename Pt, typename Obs>
void BundleAdjustSingleCamera<Cam, Pt, Obs>::compute_jacobian_and_gradient() {
  for (double& v : this->gradient.values) v = 0.0;
  for (double& v : this->normal_matrix.values) v = 0.0;
  if (this->cameras.size() == 0) return;
  Cam& camera = *this->cameras[0];
  const uint32_t n = std::min<uint32_t>(this->point_count, this->observations.size());
  vesk::FixedMatrix<double, 2, N> J;
  // Sums kept in locals, which nothing else can alias, in the same order.
  double A[N][N] = {};
  double g[N] = {};
  for (uint32_t i = 0; i < n && i < this->errors.size(); ++i) {
    ObservedProjection o;
    double w;
    if (!usable_observation(camera, i, o, w)) continue;
    camera.jacobian(this->observations[i]->point, vesk::Coordinate2D<float>(o.x, o.y), J);
    double J0[N], J1[N];
    for (int c = 0; c < N; ++c) {
      J0[c] = J[0][c];
      J1[c] = J[1][c];
    }
    for (int r = 0; r < N; ++r) {
      const double u = w * J0[r];
      const double v = w * J1[r];
      for (int c = r; c < N; ++c) A[r][c] += u * J0[c] + v * J1[c];
    }
    const ObservationError& e = this->errors[i];
    for (int c = 0; c < N; ++c) g[c] += (w * J0[c]) * e.rx + (w * J1[c]) * e.ry;
  }
  for (int r = 0; r < N; ++r) {
    for (int c = r; c < N; ++c) this->normal_matrix[r][c] = A[r][c];
    this->gradient[r][0] = g[r];
  }
  for (int r = 1; r < N; ++r) {
    for (int c = 0; c < r; ++c) this->normal_matrix[r][c] = this->normal_matrix[c][r];
  }
}

template <typename Cam, typename Pt, typename Obs>
bool BundleAdjustSingleCamera<Cam, Pt, Obs>::start_is_usable() const {
  if (this->cameras.size() == 0) return true;
  const int32_t id = this->cameras[0]->camera_id;
  const uint32_t n = std::min<uint32_t>(this->point_count, this->observations.size());
  std::vector<char> tracks_seen(n, 0);
  for (uint32_t t = 0; t < n; ++t) tracks_seen[t] = is_adjustable(observation_of(*this->observations[t], id));
  const std::vector<char> camera_seen(1, std::find(tracks_seen.begin(), tracks_seen.end(), 1) != tracks_seen.end());
  const auto no_shared_values = [](uint32_t, const char*&, const char*&, double&) { return false; };
  const auto each_pair = [&](auto visit) {
    for (uint32_t t = 0; t < n; ++t) {
      if (tracks_seen[t] && !visit(0u, t)) return;
    }
  };
  return ba_detail::usable_start("BundleAdjustSingleCamera", false, this->cameras, camera_seen, no_shared_values,
                                 this->observations, tracks_seen, this->parameters.robust_weights, each_pair);
}

template <typename Cam, typename Pt, typename Obs>
void BundleAdjustSingleCamera<Cam, Pt, Obs>::reset_tuplet_weights() {
  if constexpr (std::is_same<Obs, MatchingTupletObservation>::value) {
    for (uint32_t i = 0; i < this->observations.size(); ++i) {
      this->observations[i]->point.weights.assign(this->cameras.size(), 1.0);
    }
  }
}

template <typename Cam, typename Pt, typename Obs>
void BundleAdjustSingleCamera<Cam, Pt, Obs>::clear_residual_table() {
  for (ObservationError& e : this->errors) {
    e = ObservationError();
    e.depth_state = this->parameters.initial_depth_state;
  }
}

template <typename Cam, typename Pt, typename Obs>
bool BundleAdjustSingleCamera<Cam, Pt, Obs>::jacobian_only() {
  reset_tuplet_weights();
  clear_residual_table();
  if (this->compute_error(false, false, false, 2) < 0.0) return false;
  if (this->parameters.robust_weights) {
    for (uint32_t c = 0; c < this->cameras.size(); ++c) this->set_observation_weight(c);
  }
  for (double& v : this->gradient.values) v = 0.0;
  for (double& v : this->normal_matrix.values) v = 0.0;
  Cam& camera = *this->cameras[0];
  const uint32_t n = std::min<uint32_t>(this->point_count, this->observations.size());
  vesk::FixedMatrix<double, 2, N> J;
  for (uint32_t i = 0; i < n; ++i) {
    const ObservedProjection o = observation_of(*this->observations[i], camera.camera_id);
    if (!is_adjustable(o)) continue;
    camera.jacobian(this->observations[i]->point, vesk::Coordinate2D<float>(o.x, o.y), J);
    for (int r = 0; r < N; ++r) {
      for (int c = r; c < N; ++c) this->normal_matrix[r][c] += J[0][r] * J[0][c] + J[1][r] * J[1][c];
    }
  }
  for (int r = 1; r < N; ++r) {
    for (int c = 0; c < r; ++c) this->normal_matrix[r][c] = this->normal_matrix[c][r];
  }
  return true;
}

template <typename Cam, typename Pt, typename Obs>
bool BundleAdjustSingleCamera<Cam, Pt, Obs>::update(bool& converged) {
  vesk::FixedMatrix<double, N, 1> x;
  if (!solve<double, N, 1>(this->normal_matrix, this->gradient, x)) {
    std::cout << "BundleAdjustSingleCamera: BAD JACOBIAN!!!!!" << std::endl;
    return false;
  }
  const BAParameters& p = this->parameters;
  const bool relative = this->cameras[0]->update(x.values, p.step_factor, p, p.relative_tolerance);
  if (do_debug) {
    std::cout << "\n";
    for (int i = 0; i < std::min(N, 8); ++i) std::cout << "gradient " << i << " " << x[i][0] << " ";
    std::cout << std::endl;
  }
  if (relative) {
    converged = true;
  } else {
    // The solver refuses a solution that is not finite, so m is a number.
    double m = 0.0;
    for (int i = 0; i < N; ++i) m = std::max(m, std::fabs(x[i][0]));
    converged = p.absolute_tolerance > m;
  }
  return true;
}

template <typename Cam, typename Pt, typename Obs>
bool BundleAdjustSingleCamera<Cam, Pt, Obs>::lm_update_internal(bool& converged, double lambda) {
  // Damping in place and taking the same amounts off again keeps one set
  // of normal equations for every trial of the iteration.
  double d[N];
  for (int i = 0; i < N; ++i) d[i] = lambda * this->normal_matrix[i][i];
  for (int i = 0; i < N; ++i) this->normal_matrix[i][i] = this->normal_matrix[i][i] + d[i];
  const bool ok = update(converged);
  for (int i = 0; i < N; ++i) this->normal_matrix[i][i] = this->normal_matrix[i][i] - d[i];
  return ok;
}

template <typename Cam, typename Pt, typename Obs>
bool BundleAdjustSingleCamera<Cam, Pt, Obs>::lm_update(double previous_error, double& lambda, bool& converged) {
  search_exhausted_ = false;
  const double c = draw_lambda_factor();
  Cam& camera = *this->cameras[0];
  const BACameraModel saved = camera;
  const double bound = previous_error * kLambdaAcceptance;
  const BAParameters& p = this->parameters;

  const auto restore = [&] { camera.copy(saved); };
  const auto trial = [&](double damping) {
    evaluated_ = false;
    if (!lm_update_internal(converged, damping)) return DampingTrial::kRejected;
    const double r = this->compute_error(p.scale_residuals, false, p.tolerate_negative_depth, 2);
    const double e = this->compute_weighted_error(2);
    if (!(e >= 0.0 && e < bound)) return DampingTrial::kRejected;
    // The next iteration, or the answer, starts from this camera and this
    // table.
    evaluated_ = r >= 0.0;
    evaluated_error_ = r;
    evaluated_weighted_error_ = e;
    return converged ? DampingTrial::kConverged : DampingTrial::kAccepted;
  };
  const auto stopped = [this] { return task.isStopped(); };
  if (search_damping(lambda, c, restore, trial, stopped) != DampingSearch::kExhausted) return true;

  std::cout << "BundleAdjustSingleCamera: CAN NOT DECREASE COST USING LAMBDA SEARCH" << std::endl;
  camera.copy(saved);
  points_before_rescaling_.take(this->observations);
  for (uint32_t i = 0; i < this->observations.size(); ++i) this->observations[i]->point.normalize();
  const double e = this->compute_error(p.scale_residuals, false, p.tolerate_negative_depth, 2);
  converged = e < 0.0;
  search_exhausted_ = true;
  return true;
}

template <typename Cam, typename Pt, typename Obs>
double BundleAdjustSingleCamera<Cam, Pt, Obs>::optimize() {
  if (!start_is_usable()) return -1.0;
  const BAParameters& p = this->parameters;
  reset_tuplet_weights();
  clear_residual_table();
  double lambda = 0.0;
  bool converged = false;
  search_exhausted_ = false;
  evaluated_ = false;
  points_before_rescaling_.clear();
  const uint32_t rows = this->cameras.size();
  const BACameraModel start_camera = rows != 0 ? *this->cameras[0] : BACameraModel();
  double start_error = 0.0;
  bool lowered = false;
  const auto stop = [&] {
    for (uint32_t c = 0; c < rows; ++c) this->reset_observation_weight(c);
    return -1.0;
  };
  for (uint32_t iteration = 0; iteration < p.max_iterations && !converged; ++iteration) {
    if (task.isStopped()) return stop();
    // An accepted trial has just evaluated this camera with the same
    // switches; evaluating it again would write the same table.
    const bool fresh = evaluated_;
    if (!fresh) {
      const double e = this->compute_error(p.scale_residuals, false, p.tolerate_negative_depth, 2);
      if (e < 0.0) return -1.0;
      if (iteration == 0) start_error = e;
    }
    if (p.robust_weights) {
      for (uint32_t c = 0; c < rows; ++c) this->set_observation_weight(c);
    }
    const double w = fresh && !p.robust_weights ? evaluated_weighted_error_ : this->compute_weighted_error(2);
    compute_jacobian_and_gradient();
    if (!lm_update(w, lambda, converged) || task.isStopped()) return stop();
    // Another iteration would start from the same camera and the same
    // equations, and fail the same way.
    if (search_exhausted_) break;
    lowered = true;
  }
  for (uint32_t c = 0; c < rows; ++c) this->reset_observation_weight(c);
  // A run that kept nothing adjusted nothing.
  if (p.max_iterations != 0 && !lowered) return -1.0;
  const double error =
      evaluated_ ? evaluated_error_ : this->compute_error(p.scale_residuals, false, p.tolerate_negative_depth, 2);
  // Kept steps may each rise a little; a run that ends above its start
  // made the camera worse and lowered nothing.
  if (lowered && error > start_error) {
    static_cast<BACameraModel&>(*this->cameras[0]) = start_camera;
    points_before_rescaling_.restore(this->observations);
    return -1.0;
  }
  return error;
}
