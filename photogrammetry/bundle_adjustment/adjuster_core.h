// The two lowest layers of every bundle adjuster, BundleAdjustCore and
// BundleAdjustBase, over a camera block Cam, a point type Pt (BAPointH), a
// track type Obs (BAObservation, MultiVertex, MatchingTupletObservation) and
// a parameter set Params that decides which counts the adjuster keeps and
// how its normal equations are stored.
//
// The layers hold a copy of the settings, the residual table `errors` and
// references to the caller's cameras and tracks, and compute residuals
// (set_error), the mean reprojection error (compute_error), robust
// per-camera weights of tuplet tracks (get/set/reset_observation_weight)
// and the weighted error (compute_weighted_error).
//
// Indexing: a camera's row is its place in `cameras`; it selects residual
// records (row * number of tracks + track, in size_t) and the robust weights
// of a tuplet. The camera's camera_id selects the per-camera entry inside a
// track; an id that names no entry is a camera that does not see the track.
// A residual table larger than kMaxResidualRecords is refused: the table
// stays empty and every evaluation answers -1.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <type_traits>
#include <vector>

#include "bundle_adjustment/adjustment_settings.h"
#include "bundle_adjustment/homogeneous_point.h"
#include "bundle_adjustment/observation_tracks.h"
#include "camera/reference_vector.h"
#include "vesk/assert.h"
#include "vesk/matrix.h"

// One record of the residual table: corrected observation minus
// projection, in pixels, and the point's depth history in this camera
// (0 unknown, 1 seen in front, -1 seen behind first). A residual of exactly
// (0, 0) is a record without a residual.
struct ObservationError {
  double rx = 0.0;
  double ry = 0.0;
  int8_t depth_state = 0;
};

// Largest residual table an adjuster allocates (camera rows x tracks).
constexpr uint64_t kMaxResidualRecords = uint64_t(1) << 27;

// Most unknowns of a dense normal system the group adjusters allocate, and
// of the full adjuster's reduced system (poses, shared values and scale
// multiplier; its points are not counted): 16384 unknowns take 2 GiB per
// matrix, and a solve holds two or three such matrices at once. Larger
// systems are refused (-1).
constexpr uint32_t kMaxDenseUnknowns = 16384;

// How the pairs of camera rows and tracks are laid out and visited.
enum class BAPairLayout {
  kSingleCamera,  // camera row 0 with every track; record p
  kCameraGrid,    // every camera row with every track; record r * n + p
  kSinglePoint,   // every camera row with track 0; record r
};

// Parameter set of the single-camera adjuster of an N-parameter block.
template <int N>
struct BundleAdjustSingleCameraParams {
  static constexpr BAPairLayout layout = BAPairLayout::kSingleCamera;
  uint32_t point_count = 0;
  BAParameters parameters;
  std::vector<ObservationError> errors;
  vesk::FixedMatrix<double, N, 1> gradient;
  vesk::FixedMatrix<double, N, N> normal_matrix;

  void set_counts(uint32_t, uint32_t points) { point_count = points; }
  uint32_t camera_rows() const { return 1; }
  uint32_t track_count() const { return point_count; }
};

// Parameter set of the single-point adjuster: P point variables (the
// homogeneous coordinates) and C constraint variables.
template <int P, int C>
struct BundleAdjustSinglePointParams {
  static constexpr BAPairLayout layout = BAPairLayout::kSinglePoint;
  uint32_t camera_count = 0;
  BAParameters parameters;
  std::vector<ObservationError> errors;
  vesk::FixedMatrix<double, P + C, 1> gradient;
  vesk::FixedMatrix<double, P + C, P + C> normal_matrix;

  BundleAdjustSinglePointParams() = default;
  // Copies the settings; the residual table stays empty.
  explicit BundleAdjustSinglePointParams(BAParameters settings) : parameters(settings) {}

  void set_counts(uint32_t cameras, uint32_t) { camera_count = cameras; }
  uint32_t camera_rows() const { return camera_count; }
  uint32_t track_count() const { return 1; }
};

// Parameter set of the adjuster that refines one value S shared by a group
// (the aspect ratio): a 1 x 1 system.
template <typename S, int PoseN>
struct BundleAdjustSameParamOnlyParams {
  static constexpr BAPairLayout layout = BAPairLayout::kCameraGrid;
  uint32_t camera_count = 0;
  uint32_t point_count = 0;
  BAParameters parameters;
  std::vector<ObservationError> errors;
  vesk::FixedMatrix<double, 1, 1> gradient;
  vesk::FixedMatrix<double, 1, 1> normal_matrix;

  void set_counts(uint32_t cameras, uint32_t points) {
    camera_count = cameras;
    point_count = points;
  }
  uint32_t camera_rows() const { return camera_count; }
  uint32_t track_count() const { return point_count; }
};

// Parameter set of the group adjuster with PoseN pose variables per camera
// and the S::parameter_count variables of the shared block S after them
// (from shared_offset). The adjuster sizes gradient and normal_matrix.
template <typename S, int PoseN>
struct BundleAdjustSameParamCamerasParams {
  static constexpr BAPairLayout layout = BAPairLayout::kCameraGrid;
  static constexpr int shared_count = S::parameter_count;
  uint32_t camera_count = 0;
  uint32_t point_count = 0;
  uint32_t pose_parameter_count = 0;
  uint32_t shared_offset = 0;
  BAParameters parameters;
  std::vector<ObservationError> errors;
  vesk::DynamicMatrix<double> gradient;
  vesk::DynamicMatrix<double> normal_matrix;
  vesk::FixedMatrix<double, shared_count, 1> shared_gradient;
  vesk::FixedMatrix<double, shared_count, shared_count> shared_normal_matrix;

  void set_counts(uint32_t cameras, uint32_t points) {
    camera_count = cameras;
    point_count = points;
    pose_parameter_count = PoseN * cameras;
    shared_offset = PoseN * cameras;
  }
  uint32_t camera_rows() const { return camera_count; }
  uint32_t track_count() const { return point_count; }
};

// Parameter set of the full adjuster: poses, shared blocks, points, point
// constraints and a scale constraint, laid out by the full adjuster itself,
// which also sizes gradient (one entry per unknown) and reduced_matrix (the
// row-major block of poses, shared values and scale multiplier; the points
// keep their blocks in the adjuster).
template <typename Cam, typename S, typename Pt>
struct BundleAdjustFullParams {
  static constexpr BAPairLayout layout = BAPairLayout::kCameraGrid;
  uint32_t camera_count = 0;
  uint32_t point_count = 0;
  uint32_t pose_parameter_count = 0;
  uint32_t shared_parameter_count = 0;
  uint32_t point_parameter_count = 0;
  uint32_t point_constraint_count = 0;
  uint32_t scale_constraint_count = 0;
  uint32_t parameter_count = 0;
  uint32_t pose_offset = 0;
  uint32_t shared_offset = 0;
  uint32_t point_offset = 0;
  uint32_t point_constraint_offset = 0;
  uint32_t scale_constraint_offset = 0;
  BAParameters parameters;
  std::vector<ObservationError> errors;
  std::vector<double> gradient;
  std::vector<double> reduced_matrix;

  void set_counts(uint32_t cameras, uint32_t points) {
    camera_count = cameras;
    point_count = points;
  }
  uint32_t camera_rows() const { return camera_count; }
  uint32_t track_count() const { return point_count; }
};

// Holds the settings, the residual table, the normal equations (through
// Params) and the references to the caller's cameras and tracks, which must
// outlive it; owns nothing else. Robust weights live in tuplet tracks only;
// for the other track types the weight operations change nothing.
template <typename Cam, typename Pt, typename Obs, typename Params>
class BundleAdjustCore : public Params {
 public:
  ReferenceVector<Cam>& cameras;
  ReferenceVector<Obs>& observations;

  // Copies the settings, takes the counts from the two lists and sizes the
  // residual table for them (see residual_table_ready).
  BundleAdjustCore(ReferenceVector<Cam>& camera_list, ReferenceVector<Obs>& track_list, const BAParameters& settings)
      : cameras(camera_list), observations(track_list) {
    this->parameters = settings;
    this->set_counts(camera_list.size(), track_list.size());
    table_ready_ = size_errors();
  }

  // False when the residual table was refused as too large; every
  // evaluation then answers -1 and nothing was allocated.
  bool residual_table_ready() const { return table_ready_; }

  // Robust weight of the residual of camera row c and track p: 0 for a zero
  // residual (or a pair outside the table), exp(-m / 100) for a residual of
  // length m below 200, exp(-2) above it or when m is not a number.
  double get_observation_weight(unsigned int c, unsigned int p) const;
  // With robust_weights set, gives every tuplet track visible in camera row
  // c the weight 1.0 for that row. Other track types: no effect.
  void reset_observation_weight(unsigned int c);
  // With robust_weights set, recomputes the weights of camera row c of the
  // tuplet tracks it sees from its residuals: mean residual of 2 pixels or
  // more, robust weight times tuplet_weight; below, robust weight over
  // (1 + spread of the tuplet's two points in the image, capped at 500);
  // then rescaled to mean 1 over the weighted tracks, or 1.0 for every
  // visible track when nothing can be weighted. Other track types: no effect.
  void set_observation_weight(unsigned int c);

 protected:
  // Camera rows and tracks an evaluation visits, never past the lists.
  uint32_t rows() const { return std::min<uint32_t>(this->camera_rows(), cameras.size()); }
  uint32_t tracks() const { return std::min<uint32_t>(this->track_count(), observations.size()); }
  // Record of camera row c and track p.
  size_t record(unsigned int c, unsigned int p) const {
    return static_cast<size_t>(c) * observations.size() + static_cast<size_t>(p);
  }
  // Whether the table holds a record for every pair the evaluations visit.
  bool table_covers() const {
    const uint32_t r = rows(), t = tracks();
    if (r == 0 || t == 0) return true;
    return record(r - 1, t - 1) < this->errors.size();
  }

 private:
  static constexpr bool kTuplets = std::is_same<Obs, MatchingTupletObservation>::value;

  bool size_errors() {
    const uint64_t rows_needed = this->camera_rows();
    const uint64_t records = Params::layout == BAPairLayout::kSingleCamera ? uint64_t(this->track_count())
                             : Params::layout == BAPairLayout::kSinglePoint
                                 ? rows_needed
                                 : rows_needed * uint64_t(this->track_count());
    if (records > kMaxResidualRecords) return false;
    this->errors.assign(static_cast<size_t>(records), ObservationError());
    return true;
  }

  // Writes weights[c] of a track; reports and skips a row past the end.
  static void store_weight(BAPointHEx& point, unsigned int c, double value) {
    if (c < point.weights.size()) {
      point.weights[c] = value;
    } else {
      ASSERT_AT(false, "mesh/BundleAdjustBase", 1359, "c < weights.size()");
    }
  }

  bool table_ready_ = false;
};

template <typename Cam, typename Pt, typename Obs, typename Params>
double BundleAdjustCore<Cam, Pt, Obs, Params>::get_observation_weight(unsigned int c, unsigned int p) const {
  const size_t index = record(c, p);
  if (index >= this->errors.size()) return 0.0;
  const ObservationError& e = this->errors[index];
  const double m = std::sqrt(e.rx * e.rx + e.ry * e.ry);
  if (m == 0.0) return 0.0;
  if (!(m < 200.0)) return std::exp(-2.0);
  return std::exp(m / -100.0);
}

template <typename Cam, typename Pt, typename Obs, typename Params>
void BundleAdjustCore<Cam, Pt, Obs, Params>::reset_observation_weight(unsigned int c) {
  if (!this->parameters.robust_weights) return;
  if constexpr (kTuplets) {
    if (c >= cameras.size()) return;
    const int32_t id = cameras[c]->camera_id;
    const uint32_t n = tracks();
    for (uint32_t i = 0; i < n; ++i) {
      MatchingTupletObservation& track = *observations[i];
      if (!track.is_visible(id)) continue;
      store_weight(track.point, c, 1.0);
    }
  }
}

template <typename Cam, typename Pt, typename Obs, typename Params>
void BundleAdjustCore<Cam, Pt, Obs, Params>::set_observation_weight(unsigned int c) {
  if constexpr (kTuplets) {
    const uint32_t n_tracks = tracks();
    if (!this->parameters.robust_weights || n_tracks == 0) return;
    if (c >= cameras.size() || !table_covers()) return;
    const Cam& camera = *cameras[c];
    const int32_t id = camera.camera_id;

    // Mean residual length of the visible tracks that have a residual.
    uint32_t n = 0;
    double S = 0.0;
    for (uint32_t i = 0; i < n_tracks; ++i) {
      if (!observations[i]->is_visible(id)) continue;
      const ObservationError& e = this->errors[record(c, i)];
      const double m = std::sqrt(e.rx * e.rx + e.ry * e.ry);
      if (m > 0.0) {
        ++n;
        S += m;
      }
    }

    bool weighted = false;
    if (n > 0) {
      double W = 0.0;
      uint32_t k = 0;
      const bool base_regime = !(S / static_cast<double>(n) < 2.0);
      for (uint32_t i = 0; i < n_tracks; ++i) {
        MatchingTupletObservation& track = *observations[i];
        if (!track.is_visible(id)) continue;
        double factor;
        if (base_regime) {
          factor = track.tuplet_weight;
        } else {
          // Tuplets whose two points lie far apart in the image are held
          // down: they constrain the camera through their own spread.
          const auto project = [&camera](const vesk::Coordinate3D<double>& X, double& u, double& v) {
            const double (*R)[4] = camera.rotation;
            const double depth = R[2][0] * X.x + R[2][1] * X.y + R[2][2] * X.z + camera.tz;
            u = (R[0][0] * X.x + R[0][1] * X.y + R[0][2] * X.z + camera.tx) * camera.f / depth + camera.px;
            v = (R[1][0] * X.x + R[1][1] * X.y + R[1][2] * X.z + camera.ty) * (camera.f * camera.ar) / depth +
                camera.py;
          };
          double uA, vA, uB, vB;
          project(track.first_point, uA, vA);
          project(track.second_point, uB, vB);
          const double D = std::sqrt((uA - uB) * (uA - uB) + (vA - vB) * (vA - vB));
          const double F = D > 500.0 ? 501.0 : D + 1.0;
          factor = 1.0 / F;
        }
        const double g = this->get_observation_weight(c, i);
        if (g > 0.0) {
          const double w = g * factor;
          W += w;
          store_weight(track.point, c, w);
          ++k;
        }
      }
      if (W > 0.0) {
        for (uint32_t i = 0; i < n_tracks; ++i) {
          MatchingTupletObservation& track = *observations[i];
          if (!track.is_visible(id)) continue;
          if (c >= track.point.weights.size()) {
            // Both the read and the write of the rescaling are reported.
            ASSERT_AT(false, "mesh/BundleAdjustBase", 1358, "c < weights.size()");
            ASSERT_AT(false, "mesh/BundleAdjustBase", 1359, "c < weights.size()");
            continue;
          }
          const double q = track.point.weights[c];
          track.point.weights[c] = static_cast<double>(k) * (q / W);
        }
        weighted = true;
      }
    }
    if (!weighted) {
      for (uint32_t i = 0; i < n_tracks; ++i) {
        MatchingTupletObservation& track = *observations[i];
        if (track.is_visible(id)) store_weight(track.point, c, 1.0);
      }
    }
  } else {
    (void)c;
  }
}

// The residual of one observation before any scaling: the observation
// corrected for radial distortion minus the pinhole projection of P, plus
// 1e-12 on each axis, in pixels; and P's depth in the camera (times W).
template <typename Cam>
void observation_residual(const Cam& K, const BAPointH& P, const ObservedProjection& projection, double& rx,
                          double& ry, double& depth) {
  const double x = projection.x, y = projection.y;
  const double dx = x - K.px;
  const double dy = y - K.py;
  const double r2 = dx * dx + dy * dy;
  const double F = ((1 + K.k0) + r2 * K.k1) + r2 * (r2 * K.k2);

  const double (*R)[4] = K.rotation;
  const double cx = ((R[0][0] * P.X + R[0][1] * P.Y) + R[0][2] * P.Z) + K.tx * P.W;
  const double cy = ((R[1][0] * P.X + R[1][1] * P.Y) + R[1][2] * P.Z) + K.ty * P.W;
  depth = ((R[2][0] * P.X + R[2][1] * P.Y) + R[2][2] * P.Z) + K.tz * P.W;
  const double u = (cx * K.f) / depth + K.px;
  const double v = (cy * (K.f * K.ar)) / depth + K.py;

  rx = ((dx * F + K.px) - u) + 1e-12;
  ry = ((dy * F + K.py) - v) + 1e-12;
}

// Residuals and errors over the core's data.
template <typename Cam, typename Pt, typename Obs, typename Params>
class BundleAdjustBase : public BundleAdjustCore<Cam, Pt, Obs, Params> {
 public:
  using BundleAdjustCore<Cam, Pt, Obs, Params>::BundleAdjustCore;

  // Residual of track p observed by camera row c: the observation
  // corrected for radial distortion minus the pinhole projection of the
  // track's point, plus 1e-12 on each axis, stored in the pair's record.
  // With scale_residuals a residual longer than 0.1 pixel is stored scaled
  // to 0.1 / sqrt(weight) (weight 0 read as 1). Returns its unscaled length,
  // or -1 when the point is behind the camera; the record then holds zeros
  // (tolerate_negative_depth, or a residual above 5000 pixels) or the
  // residual with both signs flipped. A pair outside the lists or the table
  // answers -1 and writes nothing.
  double set_error(unsigned int c, unsigned int p, const ObservedProjection& projection,
                   bool tolerate_negative_depth, bool scale_residuals);

  // Brings the residual table up to date and returns the mean residual
  // length over the counted samples: the visible inliers (visible
  // outliers too, when use_outliers is set and the inliers are fewer than
  // min_count). A point behind a camera is left out with
  // tolerate_negative_depth; otherwise it counts with length 0, or, when
  // the same pair had it in front before, ends the evaluation with an error
  // line and -1. Fewer than min_count samples: -1.
  double compute_error(bool scale_residuals, bool use_outliers, bool tolerate_negative_depth,
                       unsigned int min_count);

  // Robust-weighted root mean square of the non-zero residuals of usable
  // observations (tuplets weighted by their row's weight, others by 1); -1
  // when fewer than min_count count or the weights add up to 0.
  double compute_weighted_error(unsigned int min_count);

 protected:
  // The adjustable pairs of a camera grid, by track and by camera row, each
  // in ascending order: most tracks are seen by a few of many cameras.
  struct PairIndex {
    std::vector<uint32_t> track_start, track_rows;  // rows of track p: [track_start[p], track_start[p + 1])
    std::vector<uint32_t> row_start, row_tracks;    // tracks of row r: [row_start[r], row_start[r + 1])
  };

  // Lists the adjustable pairs; until forget_adjustable_pairs(), the
  // evaluations visit only those. The caller promises that every other
  // pair's record holds a zero residual and that nothing but evaluations
  // without outliers writes the table meanwhile: the records the index
  // skips then stay as the full visit would leave them.
  void index_adjustable_pairs();
  void forget_adjustable_pairs() { pairs_indexed_ = false; }
  // Marks the camera rows and the tracks of a camera grid that have a usable
  // observation (an adjustable pair): the others have no equations, and
  // unknowns of theirs would make every step singular. Every one is marked
  // when the residual table was refused (no run follows; the scene may be
  // huge).
  void find_observed(std::vector<char>& rows, std::vector<char>& tracks) const;
  bool pairs_indexed() const { return pairs_indexed_; }
  const PairIndex& pair_index() const { return pair_index_; }
  // Calls visit(row, track) for every adjustable pair of a camera grid,
  // track by track, rows ascending.
  template <typename Visit>
  void visit_adjustable_pairs(Visit visit) const;

 private:
  using Core = BundleAdjustCore<Cam, Pt, Obs, Params>;
  PairIndex pair_index_;
  bool pairs_indexed_ = false;
  // Evaluates one pair of the first pass; false when the evaluation ends.
  bool first_pass_pair(unsigned int r, unsigned int p, bool scale_residuals, bool tolerate_negative_depth,
                       uint32_t& count, double& sum);
  void outlier_pass_pair(unsigned int r, unsigned int p, bool scale_residuals, bool tolerate_negative_depth,
                         uint32_t& count, double& sum);
  // Visits every pair in the layout's order; stops when visit returns false.
  template <typename Visit>
  bool for_each_pair(Visit visit);
};

template <typename Cam, typename Pt, typename Obs, typename Params>
double BundleAdjustBase<Cam, Pt, Obs, Params>::set_error(unsigned int c, unsigned int p,
                                                         const ObservedProjection& projection,
                                                         bool tolerate_negative_depth, bool scale_residuals) {
  if (c >= this->cameras.size() || p >= this->observations.size()) return -1.0;
  const size_t index = this->record(c, p);
  if (index >= this->errors.size()) return -1.0;
  const BAPointH& P = this->observations[p]->point;
  ObservationError& E = this->errors[index];
  const double weight = projection.weight;
  double depth;
  observation_residual(*this->cameras[c], P, projection, E.rx, E.ry, depth);
  const double m = std::sqrt(E.rx * E.rx + E.ry * E.ry);

  if (scale_residuals && m > 0.1) {
    const double w = projection.weight == 0.0f ? 1.0 : weight;
    const double D = (m / 0.1) * std::sqrt(w);
    E.rx = E.rx / D;
    E.ry = E.ry / D;
  }

  const double s = depth / P.W;
  if (!(s < 0.0)) return m;
  if (tolerate_negative_depth || m > 5000.0) {
    E.rx = 0.0;
    E.ry = 0.0;
  } else {
    E.rx = -E.rx;
    E.ry = -E.ry;
  }
  return -1.0;
}

template <typename Cam, typename Pt, typename Obs, typename Params>
template <typename Visit>
bool BundleAdjustBase<Cam, Pt, Obs, Params>::for_each_pair(Visit visit) {
  const uint32_t rows = this->rows();
  const uint32_t tracks = this->tracks();
  switch (Params::layout) {
    case BAPairLayout::kSingleCamera:
      if (rows == 0) return true;
      for (uint32_t p = 0; p < tracks; ++p) {
        if (!visit(0u, p)) return false;
      }
      return true;
    case BAPairLayout::kSinglePoint:
      if (tracks == 0) return true;
      for (uint32_t r = 0; r < rows; ++r) {
        if (!visit(r, 0u)) return false;
      }
      return true;
    case BAPairLayout::kCameraGrid:
      // The point is the outer loop: it decides which rows are fresh when a
      // flipped sample ends the evaluation.
      for (uint32_t p = 0; p < tracks; ++p) {
        for (uint32_t r = 0; r < rows; ++r) {
          if (!visit(r, p)) return false;
        }
      }
      return true;
  }
  return true;
}

template <typename Cam, typename Pt, typename Obs, typename Params>
void BundleAdjustBase<Cam, Pt, Obs, Params>::index_adjustable_pairs() {
  static_assert(Params::layout == BAPairLayout::kCameraGrid, "only a camera grid has pairs to skip");
  const uint32_t rows = this->rows();
  const uint32_t tracks = this->tracks();
  PairIndex& x = pair_index_;
  x.track_start.assign(static_cast<size_t>(tracks) + 1, 0);
  x.track_rows.clear();
  x.row_start.assign(static_cast<size_t>(rows) + 1, 0);
  visit_adjustable_pairs([&x](uint32_t r, uint32_t p) {
    x.track_rows.push_back(r);
    ++x.track_start[p + 1];
    ++x.row_start[r + 1];
  });
  for (uint32_t p = 0; p < tracks; ++p) x.track_start[p + 1] += x.track_start[p];
  for (uint32_t r = 0; r < rows; ++r) x.row_start[r + 1] += x.row_start[r];
  x.row_tracks.resize(x.track_rows.size());
  std::vector<uint32_t> next(x.row_start.begin(), x.row_start.end() - 1);
  for (uint32_t p = 0; p < tracks; ++p) {
    for (uint32_t k = x.track_start[p]; k < x.track_start[p + 1]; ++k) x.row_tracks[next[x.track_rows[k]]++] = p;
  }
  pairs_indexed_ = true;
}

template <typename Cam, typename Pt, typename Obs, typename Params>
void BundleAdjustBase<Cam, Pt, Obs, Params>::find_observed(std::vector<char>& rows_seen,
                                                           std::vector<char>& tracks_seen) const {
  static_assert(Params::layout == BAPairLayout::kCameraGrid, "only a camera grid has unobserved rows");
  const bool refused = !this->residual_table_ready();
  rows_seen.assign(this->camera_rows(), refused ? 1 : 0);
  tracks_seen.assign(this->track_count(), refused ? 1 : 0);
  if (refused) return;
  visit_adjustable_pairs([&](uint32_t r, uint32_t p) {
    rows_seen[r] = 1;
    tracks_seen[p] = 1;
  });
}

template <typename Cam, typename Pt, typename Obs, typename Params>
template <typename Visit>
void BundleAdjustBase<Cam, Pt, Obs, Params>::visit_adjustable_pairs(Visit visit) const {
  const uint32_t rows = this->rows();
  const uint32_t tracks = this->tracks();
  std::vector<int32_t> ids(rows);
  for (uint32_t r = 0; r < rows; ++r) ids[r] = this->cameras[r]->camera_id;
  for (uint32_t p = 0; p < tracks; ++p) {
    const Obs& track = *this->observations[p];
    for (uint32_t r = 0; r < rows; ++r) {
      if (is_adjustable(observation_of(track, ids[r]))) visit(r, p);
    }
  }
}

template <typename Cam, typename Pt, typename Obs, typename Params>
bool BundleAdjustBase<Cam, Pt, Obs, Params>::first_pass_pair(unsigned int r, unsigned int p, bool scale_residuals,
                                                             bool tolerate_negative_depth, uint32_t& count,
                                                             double& sum) {
  ObservationError& E = this->errors[this->record(r, p)];
  const ObservedProjection o = observation_of(*this->observations[p], this->cameras[r]->camera_id);
  if (!is_adjustable(o)) {
    E.rx = 0.0;
    E.ry = 0.0;
    return true;
  }
  const double d = set_error(r, p, o, tolerate_negative_depth, scale_residuals);
  if (d >= 0.0) {
    sum += d;
    ++count;
    if (E.depth_state == 0) E.depth_state = 1;
  } else if (tolerate_negative_depth) {
    E.rx = 0.0;
    E.ry = 0.0;
  } else if (E.depth_state > 0) {
    vesk::VKerror(0) << "NEGATIVE DEPTH SAMPLE DETECTED" << std::endl;
    return false;
  } else {
    ++count;
    if (E.depth_state == 0) E.depth_state = -1;
  }
  return true;
}

template <typename Cam, typename Pt, typename Obs, typename Params>
void BundleAdjustBase<Cam, Pt, Obs, Params>::outlier_pass_pair(unsigned int r, unsigned int p, bool scale_residuals,
                                                               bool tolerate_negative_depth, uint32_t& count,
                                                               double& sum) {
  const ObservedProjection o = observation_of(*this->observations[p], this->cameras[r]->camera_id);
  if (o.inlier || !is_visible(o)) return;
  const double d = set_error(r, p, o, tolerate_negative_depth, scale_residuals);
  if (d >= 0.0) {
    sum += d;
    ++count;
  } else {
    ObservationError& E = this->errors[this->record(r, p)];
    E.rx = 0.0;
    E.ry = 0.0;
  }
}

template <typename Cam, typename Pt, typename Obs, typename Params>
double BundleAdjustBase<Cam, Pt, Obs, Params>::compute_error(bool scale_residuals, bool use_outliers,
                                                             bool tolerate_negative_depth, unsigned int min_count) {
  if (!this->table_covers()) return -1.0;
  uint32_t count = 0;
  double sum = 0.0;
  const auto first_pass = [&](unsigned int r, unsigned int p) {
    return first_pass_pair(r, p, scale_residuals, tolerate_negative_depth, count, sum);
  };
  bool completed = true;
  if (pairs_indexed_) {
    const PairIndex& x = pair_index_;
    const uint32_t tracks = this->tracks();
    for (uint32_t p = 0; p < tracks && completed; ++p) {
      for (uint32_t k = x.track_start[p]; k < x.track_start[p + 1] && completed; ++k) {
        completed = first_pass(x.track_rows[k], p);
      }
    }
  } else {
    completed = for_each_pair(first_pass);
  }
  if (!completed) return -1.0;
  if (count >= min_count) return sum / static_cast<double>(count);
  if (!use_outliers) return -1.0;
  // The outlier pass writes records the index skips.
  pairs_indexed_ = false;
  for_each_pair([&](unsigned int r, unsigned int p) {
    outlier_pass_pair(r, p, scale_residuals, tolerate_negative_depth, count, sum);
    return true;
  });
  if (count >= min_count) return sum / static_cast<double>(count);
  return -1.0;
}

template <typename Cam, typename Pt, typename Obs, typename Params>
double BundleAdjustBase<Cam, Pt, Obs, Params>::compute_weighted_error(unsigned int min_count) {
  if (!this->table_covers()) return -1.0;
  const uint32_t rows = Params::layout == BAPairLayout::kSingleCamera ? std::min<uint32_t>(1, this->rows())
                                                                      : this->rows();
  const uint32_t tracks = Params::layout == BAPairLayout::kSinglePoint ? std::min<uint32_t>(1, this->tracks())
                                                                       : this->tracks();
  uint32_t count = 0;
  double weight_sum = 0.0;
  double weighted_sum = 0.0;
  const auto add = [&](uint32_t r, uint32_t p) {
    const ObservationError& E = this->errors[this->record(r, p)];
    const double d = E.rx * E.rx + E.ry * E.ry;
    if (!(d > 0.0)) return;
    double w = 1.0;
    if constexpr (std::is_same<Obs, MatchingTupletObservation>::value) w = this->observations[p]->point.get_weight(r);
    ++count;
    weight_sum += w;
    weighted_sum += w * d;
  };
  for (uint32_t r = 0; r < rows; ++r) {
    if (pairs_indexed_) {
      const PairIndex& x = pair_index_;
      for (uint32_t k = x.row_start[r]; k < x.row_start[r + 1]; ++k) add(r, x.row_tracks[k]);
      continue;
    }
    const int32_t id = this->cameras[r]->camera_id;
    for (uint32_t p = 0; p < tracks; ++p) {
      if (is_adjustable(observation_of(*this->observations[p], id))) add(r, p);
    }
  }
  if (weight_sum == 0.0 || count < min_count) return -1.0;
  return std::sqrt(weighted_sum / weight_sum);
}
