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
// system is the Gauss-Newton matrix bordered by the constraint rows,
// symmetric but indefinite.
//
// Only what is observed takes unknowns (full_adjuster_layout.h lays them
// out and checks the start).
//
// No point is coupled to another, so the system is never formed whole:
// each point keeps its own 4 x 4 block, its gradient and its coupling to
// the poses and shared blocks that see it. A solve eliminates every point
// with its multiplier (a 5 x 5 LU with pivoting, since the bordered block
// is indefinite), solves the reduced system of poses, shared values and the
// scale multiplier by LU, and substitutes back into every point. The
// equations grow with the observations, the residual table with cameras x
// tracks (more than kMaxResidualRecords records is refused); only the
// reduced system is dense, and a reduced system of more than
// kMaxDenseUnknowns unknowns is refused (optimize answers -1 without
// allocating it).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <type_traits>
#include <vector>

#include "bundle_adjustment/camera_group_adjuster.h"
#include "bundle_adjustment/full_adjuster_layout.h"
#include "bundle_adjustment/saved_start.h"
#include "vesk/assert.h"

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
class BundleAdjustFull : public BundleAdjustBase<Cam, Pt, Obs, BundleAdjustFullParams<Cam, S, Pt>>,
                         public FullAdjusterLayout<Cam, Obs, S> {
  static_assert(std::is_same<Cam, BAExternalOnly>::value, "full adjustment cameras are pose blocks");

 public:
  using Base = BundleAdjustBase<Cam, Pt, Obs, BundleAdjustFullParams<Cam, S, Pt>>;
  using Layout = FullAdjusterLayout<Cam, Obs, S>;
  using typename Layout::CameraParameterIndices;
  using typename Layout::PointParameterIndices;
  using Layout::camera_indices;
  using Layout::point_indices;
  using Layout::scale_camera;
  using Layout::scale_multiplier_index;
  using Layout::scale_reference;
  static constexpr int K = S::parameter_count;

  // One usable observation: its camera row and track, and its weighted
  // coupling of the camera's pose and shared values to the point's four
  // coordinates (zero when either side has no unknowns).
  struct ObservationCoupling {
    uint32_t row = 0;
    uint32_t track = 0;
    double pose[6][4];
    double shared[K][4];
  };
  // One adjusted point's part of the normal equations: the weighted
  // Gauss-Newton block of its coordinates (exactly symmetric) and its
  // observations (indices into couplings, in camera-row order).
  struct PointEquations {
    double block[4][4];
    uint32_t first = 0;
    uint32_t count = 0;
    // Its couplings merged per reduced block (see point_coupling_matrix).
    size_t coupling_first = 0;
    uint32_t coupling_columns = 0;
  };

  Runnable& task;
  // Camera positions of each group; every member must be below the number
  // of cameras (others are left out of the layout).
  const std::vector<std::vector<uint32_t>>& groups;
  // Filled by compute_jacobian_and_gradient: every usable observation
  // (tracks in order, camera rows in order within a track), each adjusted
  // point's equations (indexed like the tracks; unused for fixed points)
  // and, per point, its observations' indices in couplings.
  std::vector<ObservationCoupling> couplings;
  std::vector<PointEquations> point_equations;
  std::vector<uint32_t> point_couplings;
  // Per adjusted point, its couplings merged per reduced block (a pose block
  // per observing camera with a free pose, one shared block per group):
  // the 4 x m matrix B (row-major, from coupling_first * 4) and the reduced
  // index of each of its m columns (from coupling_first).
  std::vector<double> point_coupling_matrix;
  std::vector<int> point_coupling_columns;

  // Lays out the unknowns and sizes the reduced system (see system_ready).
  BundleAdjustFull(Runnable& runnable, ReferenceVector<Cam>& cameras, ReferenceVector<Obs>& tracks,
                   const BAParameters& settings, const std::vector<std::vector<uint32_t>>& camera_groups);
  virtual ~BundleAdjustFull() = default;

  // Whether the reduced system fits kMaxDenseUnknowns and is allocated (a
  // stop while it was being sized leaves it unready).
  bool system_ready() const { return system_ready_; }
  // Unknowns of the reduced system: poses, shared values, scale multiplier.
  uint32_t reduced_count() const { return reduced_count_; }
  // Place of full-layout unknown i in the reduced system, or -1 for a point
  // coordinate or a unit-norm multiplier.
  int32_t reduced_index(int32_t i) const {
    if (i < 0) return -1;
    if (static_cast<uint32_t>(i) < this->point_offset) return i;
    if (i == scale_multiplier_index) return static_cast<int32_t>(reduced_count_) - 1;
    return -1;
  }

  // The bordered normal equations at the current cameras and points: the
  // gradient of every unknown, the reduced matrix (exactly symmetric; zero
  // diagonal at the scale multiplier) and every point's block and
  // couplings: the entries of the whole system, each summed over the same
  // terms.
  void compute_jacobian_and_gradient();
  // Solves and applies the step: poses (rotation rebuilt), points, and each
  // group's shared values written into its cameras. converged when every
  // relative change is below relative_tolerance or every |x_i| (multipliers
  // included) is below absolute_tolerance. False, with "BundleAdjustFull:
  // BAD JACOBIAN!!!!!" on the standard output, when the system is singular;
  // false without a message when the task was stopped during the solve.
  bool update(bool& converged);
  bool lm_update_internal(bool& converged, double lambda);
  // One damped step with its search; cameras and points are put back after
  // every rejected try. When the search runs out, converged is set,
  // search_exhausted() answers true and a line beginning "BundleAdjustFull:
  // CAN NOT DECREASE COST USING LAMBDA SEARCH" is written. error and
  // weighted_error receive the errors of the state that stands. A stopped
  // task ends the search at once with the state put back. Always true.
  bool lm_update(double error0, double& lambda, bool& converged, double& error, double& weighted_error);
  bool search_exhausted() const { return search_exhausted_; }
  // The whole refinement: the final mean error, or -1 (also when the task
  // is stopped, when the error is not finite, and when nothing lowered the
  // error: the first search ran out, or the run ended above its start
  // error, as kept tries may each rise by up to 0.1 %). Refused with -1 and one
  // "ERROR:: " line before anything moves: a residual table over its cap;
  // an observed camera or track with a value that is not finite or too
  // large to square, a camera that cannot project (start_checks.h) or a
  // start residual that is not finite; a scale camera at the origin; and,
  // when iterations are asked, nothing to adjust.
  // Adjusted points off unit length are rescaled to it first, and the
  // observed members of a group that start with different shared values
  // start from the first one's (share_first_value).
  double optimize(std::vector<uint32_t>* failed_ids);

 protected:
  // Outcome of one solve of the damped system.
  enum class StepSolve {
    kSolved,
    kSingular,  // a singular point block or reduced system, or a value that is not finite
    kStopped,   // the task was stopped between point eliminations or inside the reduced factorization
  };
  // Solves the system with every diagonal entry a raised by lambda * a
  // into x (one entry per unknown, layout order).
  virtual StepSolve solve_step(double lambda, std::vector<double>& x);

 private:
  // The couplings of one point merged per reduced block: B (4 x columns,
  // row-major) and the reduced index of each column.
  struct PointCouplings {
    std::vector<int> starts, first_column, columns;
    std::vector<double> merged, B;
  };
  // The LU factors of one point's damped 5 x 5 block.
  struct PointFactor {
    double lu[25];
    int pivots[5];
  };
  // Most refinement passes of one solve.
  static constexpr int kRefinementPasses = 4;
  // Rows of the reduced matrix cleared, copied or multiplied between two
  // questions to the task.
  static constexpr int kRowsPerQuestion = 256;
  // Residual records cleared between two questions (6 MiB).
  static constexpr size_t kRecordsPerQuestion = size_t(1) << 18;

  // The damped 5 x 5 block of adjusted point t (coordinates, multiplier)
  // and its right-hand side before elimination.
  void point_system(uint32_t t, double lambda, double M[25], double b[5]) const;
  void gather_couplings(uint32_t t, PointCouplings& out) const;
  // Solves the factored system for rhs (one entry per unknown) into x.
  StepSolve substitute(const std::vector<double>& rhs, std::vector<double>& x);
  // gradient minus the damped system times x; false when the task was
  // stopped meanwhile.
  bool residual_of(double lambda, const std::vector<double>& x, std::vector<double>& residual);
  // Gives the observed members of every group one shared value to start
  // from (share_first_value).
  void share_group_values();

  using Layout::camera_observed_;
  bool system_ready_ = false;
  bool search_exhausted_ = false;
  // Whether the last compute_jacobian_and_gradient was ended early by a
  // stop.
  bool equations_stopped_ = false;
  uint32_t reduced_count_ = 0;
  double damping_ = 0.0;
  // The damped reduced matrix the solve factors; sized once, never cleared
  // (every try overwrites it whole).
  std::unique_ptr<double[]> work_matrix_;
  std::vector<int> work_pivots_;
  std::vector<PointFactor> point_factors_;
  PointCouplings couplings_scratch_;
};

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
BundleAdjustFull<Cam, Pt, Obs, S, SUpdater>::BundleAdjustFull(Runnable& runnable, ReferenceVector<Cam>& cameras,
                                                              ReferenceVector<Obs>& tracks,
                                                              const BAParameters& settings,
                                                              const std::vector<std::vector<uint32_t>>& camera_groups)
    : Base(cameras, tracks, settings), task(runnable), groups(camera_groups) {
  this->find_observed(this->camera_observed_, this->track_observed_);
  const typename Layout::UnknownCounts counts = this->lay_out(cameras, tracks, groups);
  const uint64_t n = counts.total;
  this->pose_parameter_count = counts.poses;
  this->shared_parameter_count = counts.shared;
  this->point_parameter_count = counts.points;
  this->point_constraint_count = counts.point_multipliers;
  this->scale_constraint_count = counts.scale_multipliers;
  this->pose_offset = 0;
  this->shared_offset = this->pose_parameter_count;
  this->point_offset = this->shared_offset + this->shared_parameter_count;
  this->point_constraint_offset = this->point_offset + this->point_parameter_count;
  this->scale_constraint_offset = this->point_constraint_offset + this->point_constraint_count;
  const uint64_t reduced = counts.camera_side + this->scale_constraint_count;
  // Unknowns are indexed by int32_t; the points themselves are limited only
  // by memory.
  if (reduced <= kMaxDenseUnknowns && n <= INT32_MAX && this->residual_table_ready()) {
    this->parameter_count = static_cast<uint32_t>(n);
    reduced_count_ = static_cast<uint32_t>(reduced);
    const size_t size = static_cast<size_t>(reduced * reduced);
    this->reduced_matrix.reserve(size);
    prefer_large_pages(this->reduced_matrix.data(), size * sizeof(double));
    // At the size limit the first write of the 2 GiB takes the kernel
    // seconds: it grows a band of rows at a time with a question between,
    // and a stop leaves the system unready (optimize then answers -1).
    const size_t band = static_cast<size_t>(kRowsPerQuestion) * static_cast<size_t>(reduced);
    for (size_t filled = 0; filled < size; filled += band) {
      if (filled > 0 && task.isStopped()) return;
      this->reduced_matrix.resize(std::min(size, filled + band), 0.0);
    }
    this->gradient.assign(static_cast<size_t>(n), 0.0);
    system_ready_ = true;
  } else {
    this->parameter_count = static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
  }
}

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
void BundleAdjustFull<Cam, Pt, Obs, S, SUpdater>::compute_jacobian_and_gradient() {
  if (!system_ready_) return;
  const int r_count = static_cast<int>(reduced_count_);
  double* A = this->reduced_matrix.data();
  std::vector<double>& g = this->gradient;
  // At the size limit the matrix is 2 GiB: clearing it, assembling it and
  // mirroring it each ask the task as they go. A stop leaves the equations
  // unfinished, and the solve then answers as stopped without reading them.
  equations_stopped_ = true;
  const auto stopped = [this] { return task.isStopped(); };
  for (int r = 0; r < r_count; ++r) {
    if (r > 0 && r % kRowsPerQuestion == 0 && stopped()) return;
    double* row = A + static_cast<size_t>(r) * r_count;
    std::fill(row, row + r_count, 0.0);
  }
  std::fill(g.begin(), g.end(), 0.0);
  const uint32_t rows = this->rows();
  const uint32_t tracks = this->tracks();
  couplings.clear();
  point_equations.assign(tracks, PointEquations());
  for (PointEquations& q : point_equations) {
    for (auto& row : q.block) {
      for (double& v : row) v = 0.0;
    }
  }
  vesk::FixedMatrix<double, 2, 6> C;
  vesk::FixedMatrix<double, 2, 4> P;
  vesk::FixedMatrix<double, 2, K> Sj;
  S shared;
  // Adds the block of rows U (length LU, start bu) against rows V (length
  // LV, start bv) of the reduced matrix, weighted; only entries on or above
  // the diagonal.
  const auto add_block = [A, r_count](int bu, const double* Uu, const double* Uv, int lu, int bv, const double* Vu,
                                      const double* Vv, int lv, double w) {
    for (int a = 0; a < lu; ++a) {
      double* row = A + static_cast<size_t>(bu + a) * r_count;
      for (int e = 0; e < lv; ++e) {
        if (bu + a > bv + e) continue;
        row[bv + e] += w * (Uu[a] * Vu[e] + Uv[a] * Vv[e]);
      }
    }
  };
  // The same product into a small dense block of its own (all entries).
  const auto product = [](double* out, int stride, const double* Uu, const double* Uv, int lu, const double* Vu,
                          const double* Vv, int lv, double w, bool upper_only) {
    for (int a = 0; a < lu; ++a) {
      for (int e = upper_only ? a : 0; e < lv; ++e) out[a * stride + e] += w * (Uu[a] * Vu[e] + Uv[a] * Vv[e]);
    }
  };
  const auto add_gradient = [&g](int b, const double* Ju, const double* Jv, int l, double w, const ObservationError& e) {
    for (int a = 0; a < l; ++a) g[b + a] += w * (Ju[a] * e.rx + Jv[a] * e.ry);
  };
  std::vector<uint32_t> seen(tracks, 0);
  // Track by track: one track's observations lie together in memory. Every
  // entry still sums its terms in the order of the dense system but for the
  // shared blocks, whose terms come track by track.
  const bool indexed = this->pairs_indexed();
  const typename Base::PairIndex& index = this->pair_index();
  for (uint32_t j = 0; j < tracks; ++j) {
    if ((j & 1023u) == 1023u && stopped()) return;
    Obs& track = *this->observations[j];
    const uint32_t k_end = indexed ? index.track_start[j + 1] : rows;
    for (uint32_t k = indexed ? index.track_start[j] : 0; k < k_end; ++k) {
      const uint32_t i = indexed ? index.track_rows[k] : k;
      Cam& camera = *this->cameras[i];
      const CameraParameterIndices& ci = camera_indices[i];
      const ObservedProjection o = observation_of(track, camera.camera_id);
      if (!is_adjustable(o)) continue;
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
        product(&point_equations[j].block[0][0], 4, P[0], P[1], 4, P[0], P[1], 4, w, true);
        add_gradient(point, P[0], P[1], 4, w, e);
      }
      if (sh >= 0) {
        shared.load(camera);
        shared.jacobian(track.point, at, Sj);
        add_block(sh, Sj[0], Sj[1], K, sh, Sj[0], Sj[1], K, w);
        add_gradient(sh, Sj[0], Sj[1], K, w, e);
      }
      if (point >= 0) {
        couplings.emplace_back();
        ObservationCoupling& k = couplings.back();
        k.row = i;
        k.track = j;
        for (auto& row : k.pose) {
          for (double& v : row) v = 0.0;
        }
        for (auto& row : k.shared) {
          for (double& v : row) v = 0.0;
        }
        if (pose >= 0) product(&k.pose[0][0], 4, C[0], C[1], 6, P[0], P[1], 4, w, false);
        if (sh >= 0) product(&k.shared[0][0], 4, Sj[0], Sj[1], K, P[0], P[1], 4, w, false);
        ++seen[j];
      }
      if (pose >= 0 && sh >= 0) add_block(pose, C[0], C[1], 6, sh, Sj[0], Sj[1], K, w);
    }
  }
  // Each point's observations, in camera-row order.
  uint32_t first = 0;
  for (uint32_t j = 0; j < tracks; ++j) {
    point_equations[j].first = first;
    first += seen[j];
  }
  point_couplings.assign(couplings.size(), 0);
  for (uint32_t k = 0; k < couplings.size(); ++k) {
    PointEquations& q = point_equations[couplings[k].track];
    point_couplings[q.first + q.count++] = k;
  }
  for (uint32_t j = 0; j < tracks; ++j) {
    const PointParameterIndices& pi = point_indices[j];
    if (pi.point_start < 0 || pi.multiplier_index < 0) continue;
    const BAPointH& X = this->observations[j]->point;
    const double x[4] = {X.X, X.Y, X.Z, X.W};
    g[pi.multiplier_index] = 1.0 - (x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3]);
    double (*B)[4] = point_equations[j].block;
    for (int r = 1; r < 4; ++r) {
      for (int c = 0; c < r; ++c) B[r][c] = B[c][r];
    }
  }
  point_coupling_matrix.clear();
  point_coupling_columns.clear();
  PointCouplings& pc = couplings_scratch_;
  for (uint32_t j = 0; j < tracks; ++j) {
    if (point_indices[j].point_start < 0) continue;
    gather_couplings(j, pc);
    PointEquations& q = point_equations[j];
    q.coupling_first = point_coupling_columns.size();
    q.coupling_columns = static_cast<uint32_t>(pc.columns.size());
    point_coupling_columns.insert(point_coupling_columns.end(), pc.columns.begin(), pc.columns.end());
    point_coupling_matrix.insert(point_coupling_matrix.end(), pc.B.begin(), pc.B.end());
  }
  if (scale_multiplier_index >= 0) {
    const Cam& camera = *this->cameras[scale_camera];
    const int ps = camera_indices[scale_camera].pose_start;
    const int sm = r_count - 1;
    const double t[3] = {camera.tx, camera.ty, camera.tz};
    for (int k = 0; k < 3; ++k) A[static_cast<size_t>(ps + 3 + k) * r_count + sm] += 2.0 * t[k];
    g[scale_multiplier_index] = scale_reference - (t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
  }
  equations_stopped_ = !mirror_upper_or_stop(A, r_count, stopped);
}

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
void BundleAdjustFull<Cam, Pt, Obs, S, SUpdater>::point_system(uint32_t t, double lambda, double M[25],
                                                               double b[5]) const {
  const PointParameterIndices& pi = point_indices[t];
  const double (*H)[4] = point_equations[t].block;
  const BAPointH& X = this->observations[t]->point;
  const double x[4] = {X.X, X.Y, X.Z, X.W};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) M[r * 5 + c] = H[r][c];
    M[r * 5 + r] = H[r][r] + lambda * H[r][r];
    M[r * 5 + 4] = 2.0 * x[r];
    M[20 + r] = 2.0 * x[r];
    b[r] = this->gradient[pi.point_start + r];
  }
  M[24] = 0.0;
  b[4] = this->gradient[pi.multiplier_index];
}

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
void BundleAdjustFull<Cam, Pt, Obs, S, SUpdater>::gather_couplings(uint32_t t, PointCouplings& out) const {
  // Merged per reduced block: a pose block per observing camera with a free
  // pose, one shared block per group met (summed in camera-row order).
  // merged holds four values (the point's coordinates) per column.
  out.starts.clear();
  out.first_column.clear();
  out.columns.clear();
  std::vector<double>& merged = out.merged;
  merged.clear();
  const auto add = [&](int start, int size, const double* coupling) {
    size_t b = 0;
    while (b < out.starts.size() && out.starts[b] != start) ++b;
    if (b == out.starts.size()) {
      out.starts.push_back(start);
      out.first_column.push_back(static_cast<int>(out.columns.size()));
      for (int c = 0; c < size; ++c) out.columns.push_back(start + c);
      merged.resize(4 * out.columns.size(), 0.0);
    }
    double* m = merged.data() + 4 * out.first_column[b];
    for (int k = 0; k < 4 * size; ++k) m[k] += coupling[k];
  };
  const PointEquations& q = point_equations[t];
  for (uint32_t k = 0; k < q.count; ++k) {
    const ObservationCoupling& o = couplings[point_couplings[q.first + k]];
    const CameraParameterIndices& ci = camera_indices[o.row];
    if (ci.pose_start >= 0) add(ci.pose_start, 6, &o.pose[0][0]);
    if (ci.shared_start >= 0) add(ci.shared_start, K, &o.shared[0][0]);
  }
  const size_t m = out.columns.size();
  out.B.assign(4 * m, 0.0);
  for (size_t c = 0; c < m; ++c) {
    for (int a = 0; a < 4; ++a) out.B[a * m + c] = merged[4 * c + a];
  }
}

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
typename BundleAdjustFull<Cam, Pt, Obs, S, SUpdater>::StepSolve BundleAdjustFull<Cam, Pt, Obs, S, SUpdater>::substitute(
    const std::vector<double>& rhs, std::vector<double>& x) {
  const int r_count = static_cast<int>(reduced_count_);
  const uint32_t tracks = this->tracks();
  std::vector<double> rc(static_cast<size_t>(r_count));
  for (int i = 0; i < r_count; ++i) rc[i] = rhs[i < static_cast<int>(this->point_offset) ? i : scale_multiplier_index];
  for (uint32_t t = 0; t < tracks; ++t) {
    if ((t & 1023u) == 1023u && task.isStopped()) return StepSolve::kStopped;
    const PointParameterIndices& pi = point_indices[t];
    if (pi.point_start < 0) continue;
    double y[5];
    for (int a = 0; a < 4; ++a) y[a] = rhs[pi.point_start + a];
    y[4] = rhs[pi.multiplier_index];
    const PointFactor& f = point_factors_[t];
    lu_substitute(f.lu, 5, f.pivots, y);
    const size_t m = point_equations[t].coupling_columns;
    const double* B = point_coupling_matrix.data() + 4 * point_equations[t].coupling_first;
    const int* columns = point_coupling_columns.data() + point_equations[t].coupling_first;
    for (size_t c = 0; c < m; ++c) {
      rc[columns[c]] -= B[c] * y[0] + B[m + c] * y[1] + B[2 * m + c] * y[2] + B[3 * m + c] * y[3];
    }
  }
  const auto stopped = [this] { return task.isStopped(); };
  if (r_count > 0 && !lu_substitute_or_stop(work_matrix_.get(), r_count, work_pivots_.data(), rc.data(), stopped)) {
    return StepSolve::kStopped;
  }
  x.assign(rhs.size(), 0.0);
  for (int i = 0; i < r_count; ++i) x[i < static_cast<int>(this->point_offset) ? i : scale_multiplier_index] = rc[i];
  for (uint32_t t = 0; t < tracks; ++t) {
    if ((t & 1023u) == 1023u && task.isStopped()) return StepSolve::kStopped;
    const PointParameterIndices& pi = point_indices[t];
    if (pi.point_start < 0) continue;
    const size_t m = point_equations[t].coupling_columns;
    const double* B = point_coupling_matrix.data() + 4 * point_equations[t].coupling_first;
    const int* columns = point_coupling_columns.data() + point_equations[t].coupling_first;
    double y[5];
    for (int a = 0; a < 4; ++a) {
      double s = rhs[pi.point_start + a];
      for (size_t c = 0; c < m; ++c) s -= B[a * m + c] * rc[columns[c]];
      y[a] = s;
    }
    y[4] = rhs[pi.multiplier_index];
    const PointFactor& f = point_factors_[t];
    lu_substitute(f.lu, 5, f.pivots, y);
    for (int a = 0; a < 4; ++a) x[pi.point_start + a] = y[a];
    x[pi.multiplier_index] = y[4];
  }
  return StepSolve::kSolved;
}

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
typename BundleAdjustFull<Cam, Pt, Obs, S, SUpdater>::StepSolve BundleAdjustFull<Cam, Pt, Obs, S, SUpdater>::solve_step(
    double lambda, std::vector<double>& x) {
  const int n = static_cast<int>(this->parameter_count);
  const int r_count = static_cast<int>(reduced_count_);
  const uint32_t tracks = this->tracks();
  if (equations_stopped_) return StepSolve::kStopped;
  if (n == 0 || point_equations.size() < tracks) return StepSolve::kSingular;
  const size_t size = static_cast<size_t>(r_count) * static_cast<size_t>(r_count);
  if (!work_matrix_) {
    work_matrix_.reset(new double[size]);
    prefer_large_pages(work_matrix_.get(), size * sizeof(double));
  }
  double* R = work_matrix_.get();
  const auto stopped = [this] { return task.isStopped(); };
  for (int i = 0; i < r_count; ++i) {
    if (i > 0 && i % kRowsPerQuestion == 0 && stopped()) return StepSolve::kStopped;
    const double* from = this->reduced_matrix.data() + static_cast<size_t>(i) * r_count;
    double* row = R + static_cast<size_t>(i) * r_count;
    std::copy(from, from + r_count, row);
    row[i] += lambda * from[i];
  }
  point_factors_.resize(tracks);
  std::vector<double> Y;
  double b[5];
  for (uint32_t t = 0; t < tracks; ++t) {
    if ((t & 1023u) == 1023u && task.isStopped()) return StepSolve::kStopped;
    if (point_indices[t].point_start < 0) continue;
    PointFactor& f = point_factors_[t];
    point_system(t, lambda, f.lu, b);
    if (!lu_factor(f.lu, 5, f.pivots)) return StepSolve::kSingular;
    const size_t m = point_equations[t].coupling_columns;
    const double* B = point_coupling_matrix.data() + 4 * point_equations[t].coupling_first;
    const int* columns = point_coupling_columns.data() + point_equations[t].coupling_first;
    Y.assign(5 * m, 0.0);
    double column[5];
    for (size_t c = 0; c < m; ++c) {
      for (int a = 0; a < 4; ++a) column[a] = B[a * m + c];
      column[4] = 0.0;
      lu_substitute(f.lu, 5, f.pivots, column);
      for (int a = 0; a < 5; ++a) Y[a * m + c] = column[a];
    }
    // R -= B^T Y, each pair once, into the upper triangle: the lower one
    // takes the same values afterwards.
    for (size_t u = 0; u < m; ++u) {
      const size_t ru = static_cast<size_t>(columns[u]);
      const double b0 = B[u], b1 = B[m + u], b2 = B[2 * m + u], b3 = B[3 * m + u];
      for (size_t v = u; v < m; ++v) {
        const double s = b0 * Y[v] + b1 * Y[m + v] + b2 * Y[2 * m + v] + b3 * Y[3 * m + v];
        const size_t rv = static_cast<size_t>(columns[v]);
        R[std::min(ru, rv) * r_count + std::max(ru, rv)] -= s;
      }
    }
  }
  if (!mirror_upper_or_stop(R, r_count, stopped)) return StepSolve::kStopped;
  if (r_count > 0) {
    // At the size limit one factorization takes minutes: it reads the stop
    // flag every block of columns, and a stop there is answered like one
    // between point eliminations.
    work_pivots_.resize(static_cast<size_t>(r_count));
    const LuOutcome factored = lu_factor_blocked(R, r_count, work_pivots_.data(), stopped);
    if (factored == LuOutcome::kStopped) return StepSolve::kStopped;
    if (factored != LuOutcome::kFactored) return StepSolve::kSingular;
  }
  StepSolve solved = substitute(this->gradient, x);
  if (solved != StepSolve::kSolved) return solved;
  // Eliminating the points first loses digits where the reduced system
  // nearly cancels; refining against the whole system restores them.
  std::vector<double> residual, correction;
  for (int pass = 0; pass < kRefinementPasses; ++pass) {
    if (!residual_of(lambda, x, residual)) return StepSolve::kStopped;
    solved = substitute(residual, correction);
    if (solved != StepSolve::kSolved) return solved;
    double largest = 0.0, change = 0.0;
    for (int i = 0; i < n; ++i) {
      x[i] += correction[i];
      largest = std::max(largest, std::fabs(x[i]));
      change = std::max(change, std::fabs(correction[i]));
    }
    if (!(change > 1e-15 * largest)) break;
  }
  for (double v : x) {
    if (!std::isfinite(v)) return StepSolve::kSingular;
  }
  return StepSolve::kSolved;
}

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
bool BundleAdjustFull<Cam, Pt, Obs, S, SUpdater>::residual_of(double lambda, const std::vector<double>& x,
                                                               std::vector<double>& residual) {
  const int r_count = static_cast<int>(reduced_count_);
  const uint32_t tracks = this->tracks();
  residual = this->gradient;
  const auto full = [&](int i) { return i < static_cast<int>(this->point_offset) ? i : scale_multiplier_index; };
  for (int i = 0; i < r_count; ++i) {
    if (i % kRowsPerQuestion == 0 && task.isStopped()) return false;
    const double* row = this->reduced_matrix.data() + static_cast<size_t>(i) * r_count;
    double s = lambda * row[i] * x[full(i)];
    for (int j = 0; j < r_count; ++j) s += row[j] * x[full(j)];
    residual[full(i)] -= s;
  }
  double M[25], b[5];
  for (uint32_t t = 0; t < tracks; ++t) {
    if ((t & 1023u) == 1023u && task.isStopped()) return false;
    const PointParameterIndices& pi = point_indices[t];
    if (pi.point_start < 0) continue;
    point_system(t, lambda, M, b);
    const size_t m = point_equations[t].coupling_columns;
    const double* B = point_coupling_matrix.data() + 4 * point_equations[t].coupling_first;
    const int* columns = point_coupling_columns.data() + point_equations[t].coupling_first;
    double xp[5];
    for (int a = 0; a < 4; ++a) xp[a] = x[pi.point_start + a];
    xp[4] = x[pi.multiplier_index];
    for (int a = 0; a < 5; ++a) {
      double s = 0.0;
      for (int e = 0; e < 5; ++e) s += M[a * 5 + e] * xp[e];
      if (a < 4) {
        for (size_t c = 0; c < m; ++c) s += B[a * m + c] * x[full(columns[c])];
      }
      residual[a < 4 ? pi.point_start + a : pi.multiplier_index] -= s;
    }
    for (size_t c = 0; c < m; ++c) {
      residual[full(columns[c])] -= B[c] * xp[0] + B[m + c] * xp[1] + B[2 * m + c] * xp[2] + B[3 * m + c] * xp[3];
    }
  }
  return true;
}

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
bool BundleAdjustFull<Cam, Pt, Obs, S, SUpdater>::update(bool& converged) {
  std::vector<double> x;
  const StepSolve solved = system_ready_ ? solve_step(damping_, x) : StepSolve::kSingular;
  if (solved == StepSolve::kStopped) return false;
  if (solved != StepSolve::kSolved) {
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
      const double d = h * x[k + a];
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
      const double d = h * x[i + a];
      *c[a] = *c[a] + d;
      relative(d, *c[a]);
    }
  }
  for (const std::vector<uint32_t>& group : groups) {
    // A member without a usable observation keeps its values.
    ReferenceVector<Cam> members;
    int k = -1;
    for (uint32_t m : group) {
      if (m >= this->rows() || !camera_observed_[m]) continue;
      if (members.size() == 0) k = camera_indices[m].shared_start;
      members.push_back(this->cameras[m]);
    }
    if (k < 0) continue;
    S shared;
    shared.load(*members[0]);
    double step[K];
    for (int a = 0; a < K; ++a) step[a] = x[k + a];
    conv = SUpdater::apply(shared, step, members, p) && conv;
  }
  if (conv) {
    converged = true;
  } else {
    double m = 0.0;
    for (double v : x) m = std::max(m, std::fabs(v));
    converged = m < p.absolute_tolerance;
  }
  return true;
}

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
void BundleAdjustFull<Cam, Pt, Obs, S, SUpdater>::share_group_values() {
  for (const std::vector<uint32_t>& group : groups) {
    ReferenceVector<Cam> members;
    for (uint32_t m : group) {
      if (m < this->rows() && camera_observed_[m]) members.push_back(this->cameras[m]);
    }
    share_first_value<S>(members);
  }
}

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
bool BundleAdjustFull<Cam, Pt, Obs, S, SUpdater>::lm_update_internal(bool& converged, double lambda) {
  // The damping reaches the solve only: the equations stay as assembled
  // for every try of the iteration.
  damping_ = lambda;
  const bool ok = update(converged);
  damping_ = 0.0;
  return ok;
}

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
bool BundleAdjustFull<Cam, Pt, Obs, S, SUpdater>::lm_update(double error0, double& lambda, bool& converged,
                                                            double& error, double& weighted_error) {
  search_exhausted_ = false;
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
    if (!lm_update_internal(converged, damping)) {
      // A try stopped part-way has changed nothing yet.
      return false;
    }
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
    if (task.isStopped()) return true;
  }
  lambda = start;
  for (int k = 0; k < tries; ++k) {
    if (attempt(lambda)) return true;
    if (task.isStopped()) return true;
    lambda = c * lambda;
  }
  lambda = start;
  error = this->compute_error(p.scale_residuals, false, p.tolerate_negative_depth, 2);
  converged = true;
  search_exhausted_ = true;
  weighted_error = this->compute_weighted_error(2);
  std::cout << "BundleAdjustFull: CAN NOT DECREASE COST USING LAMBDA SEARCH  error0= " << error0
            << " calibration_error= " << error << " weighted_error= " << weighted_error << std::endl;
  return true;
}

template <typename Cam, typename Pt, typename Obs, typename S, typename SUpdater>
double BundleAdjustFull<Cam, Pt, Obs, S, SUpdater>::optimize(std::vector<uint32_t>*) {
  if (!system_ready_) {
    if (!this->residual_table_ready()) {
      vesk::VKerror(0) << "BundleAdjustFull: " << this->camera_count << " cameras x " << this->point_count
                       << " tracks need more than the " << kMaxResidualRecords << " residual records allowed"
                       << std::endl;
    }
    return -1.0;
  }
  const BAParameters& p = this->parameters;
  const uint32_t rows = this->cameras.size();
  bool converged = false;
  double lambda = 0.0;
  // At the size limit indexing the pairs and clearing the residual records
  // take about a tenth of a second each: the task is asked before the one
  // and as the other goes, and a stop seen there ends the run before it
  // evaluates anything (the caller puts back the points rescaled so far).
  const auto abandon = [this] {
    this->forget_adjustable_pairs();
    return -1.0;
  };
  if (task.isStopped()) return -1.0;
  // The evaluations and the equations visit only the observed pairs: the
  // records of the others stay clear, since the run evaluates without
  // outliers.
  this->index_adjustable_pairs();
  if (task.isStopped()) return abandon();
  const typename Base::PairIndex& index = this->pair_index();
  if (!this->start_is_usable(this->cameras, this->observations, p.robust_weights, index.track_start,
                             index.track_rows)) {
    return abandon();
  }
  if (p.max_iterations != 0) {
    if (this->parameter_count == 0) {
      vesk::VKerror(0) << "BundleAdjustFull: nothing to adjust: no observed camera or track has a free unknown"
                       << std::endl;
      return abandon();
    }
    this->normalize_points(this->observations);
    share_group_values();
  }
  ba_detail::reset_row_weights(this->observations, rows);
  ObservationError cleared;
  cleared.depth_state = p.initial_depth_state;
  for (size_t r = 0; r < this->errors.size(); r += kRecordsPerQuestion) {
    if (task.isStopped()) return abandon();
    const size_t end = std::min(this->errors.size(), r + kRecordsPerQuestion);
    std::fill(this->errors.begin() + r, this->errors.begin() + end, cleared);
  }
  double error = this->compute_error(p.scale_residuals, false, p.tolerate_negative_depth, 2);
  const double start_error = error;
  if (p.robust_weights) {
    for (uint32_t c = 0; c < rows; ++c) this->set_observation_weight(c);
  }
  double weighted = this->compute_weighted_error(2);
  const auto finish = [&](bool failed) {
    for (uint32_t c = 0; c < rows; ++c) this->reset_observation_weight(c);
    const double result = failed ? -1.0 : this->compute_error(p.scale_residuals, false, p.tolerate_negative_depth, 2);
    this->forget_adjustable_pairs();
    // An error that overflowed is no answer, and a run that ends above its
    // start made things worse: it lowered nothing.
    if (!std::isfinite(result) || (p.max_iterations != 0 && result > start_error)) return -1.0;
    return result;
  };
  if (p.max_iterations == 0) return finish(false);
  if (error < 0.0) return finish(true);
  for (uint32_t iteration = 0;;) {
    if (task.isStopped()) return finish(true);
    if (p.robust_weights) {
      for (uint32_t c = 0; c < rows; ++c) this->set_observation_weight(c);
    }
    compute_jacobian_and_gradient();
    lm_update(weighted, lambda, converged, error, weighted);
    if (task.isStopped()) return finish(true);
    // A first search that runs out leaves the start standing: nothing
    // lowered its error.
    if (iteration == 0 && search_exhausted_) return finish(true);
    if (++iteration >= p.max_iterations || converged) return finish(false);
    if (error < 0.0) return finish(true);
  }
}

// Adjusts copies of the cameras (each keeps its own mode and pose_flags)
// with the points of the tracks in place, one shared block S per group of
// camera positions. On a result of 0 or more the cameras are written back;
// otherwise (a run that ended above its start error included), and
// whenever the task was stopped by the time the run ended, cameras and
// points are left exactly as they were (the answer is then -1). Returns
// the adjuster's result.
template <typename Obs, typename S, typename SUpdater>
double bundle_adjust_same_param_full(Runnable& task, ReferenceVector<BACameraModel>& cameras,
                                     ReferenceVector<Obs>& tracks, const BAParameters& settings,
                                     const std::vector<std::vector<uint32_t>>& groups,
                                     std::vector<uint32_t>* failed_ids) {
  std::vector<BAExternalOnly> blocks(cameras.size());
  ReferenceVector<BAExternalOnly> list(blocks);
  for (uint32_t i = 0; i < cameras.size(); ++i) blocks[i].copy(*cameras[i]);
  const ba_detail::SavedStart<Obs> start(cameras, tracks, nullptr);
  double x;
  {
    BundleAdjustFull<BAExternalOnly, BAPointH, Obs, S, SUpdater> adjuster(task, list, tracks, settings, groups);
    x = adjuster.optimize(failed_ids);
  }
  // A stop after the run's last question is still a stop: no success is
  // written back once the task was stopped.
  if (x >= 0.0 && task.isStopped()) x = -1.0;
  if (x >= 0.0) {
    for (uint32_t i = 0; i < cameras.size(); ++i) *cameras[i] = static_cast<const BACameraModel&>(blocks[i]);
  } else {
    // A failed run leaves no half-moved reconstruction behind.
    start.restore(cameras, tracks, nullptr);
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
// negative or not finite. An empty list answers -1 and leaves failed as it
// was.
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
  if (!(x >= 0.0) || !std::isfinite(x)) failed = true;
  return x > 0.0 && std::isfinite(x) ? x : -1.0;
}
