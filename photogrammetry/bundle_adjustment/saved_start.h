// The start of a camera operation, kept so that a stopped or failed one can
// leave everything as it found it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bundle_adjustment/homogeneous_point.h"
#include "camera/camera_model.h"
#include "camera/reference_vector.h"

namespace ba_detail {

// The four coordinates of every track's point. Only the coordinates come
// back: a tuplet's row weights are the run's to reset.
template <typename Obs>
class SavedPoints {
 public:
  SavedPoints() = default;
  explicit SavedPoints(const ReferenceVector<Obs>& tracks) { take(tracks); }

  void take(const ReferenceVector<Obs>& tracks) {
    points_.clear();
    points_.reserve(tracks.size());
    for (const Obs* t : tracks) points_.push_back(t->point);
  }
  // Puts back what take saw; nothing when nothing was taken.
  void restore(ReferenceVector<Obs>& tracks) const {
    for (uint32_t j = 0; j < tracks.size() && j < points_.size(); ++j) {
      BAPointH& X = tracks[j]->point;
      X.X = points_[j].X;
      X.Y = points_[j].Y;
      X.Z = points_[j].Z;
      X.W = points_[j].W;
    }
  }
  void clear() { points_.clear(); }

 private:
  std::vector<BAPointH> points_;
};

// What a camera operation puts back when it ends without a success it may
// write (a stop, a failed full adjustment): every camera, the coordinates
// of every track's point and the length of the failed list.
template <typename Obs>
class SavedStart {
 public:
  SavedStart(const ReferenceVector<BACameraModel>& cameras, const ReferenceVector<Obs>& tracks,
             const std::vector<uint32_t>* failed_ids)
      : points_(tracks), failed_count_(failed_ids != nullptr ? failed_ids->size() : 0) {
    cameras_.reserve(cameras.size());
    for (const BACameraModel* c : cameras) cameras_.push_back(*c);
  }

  void restore(ReferenceVector<BACameraModel>& cameras, ReferenceVector<Obs>& tracks,
               std::vector<uint32_t>* failed_ids) const {
    for (uint32_t i = 0; i < cameras.size(); ++i) *cameras[i] = cameras_[i];
    points_.restore(tracks);
    if (failed_ids != nullptr) failed_ids->resize(failed_count_);
  }

 private:
  std::vector<BACameraModel> cameras_;
  SavedPoints<Obs> points_;
  size_t failed_count_;
};

}  // namespace ba_detail
