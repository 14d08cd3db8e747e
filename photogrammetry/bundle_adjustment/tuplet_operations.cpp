// The public adjustment operations of matching tuplets, which run under the
// caller's task; see adjustment_operations.h.
#include "bundle_adjustment/adjustment_operations.h"
#include "bundle_adjustment/camera_group_drivers.h"
#include "bundle_adjustment/full_adjuster.h"
#include "bundle_adjustment/single_camera_drivers.h"
#include "bundle_adjustment/single_point_adjuster.h"

using Tuplets = ReferenceVector<MatchingTupletObservation>;

// Passing nullptr for the last argument asks for no uncertainties; the overload below hands over
// its vector in the same place. The type of the fifth argument, bool or vector, selects the
// overload.
double bundle_adjust_points(Runnable& task, BACameraList& cameras, Tuplets& tracks, const BAParameters& settings,
                            bool include_outliers) {
  return bundle_adjust_points_t<MatchingTupletObservation>(task, cameras, tracks, settings, include_outliers, nullptr);
}

// Outliers can't be requested together with uncertainties: the include_outliers argument is fixed
// to false here.
double bundle_adjust_points(Runnable& task, BACameraList& cameras, Tuplets& tracks, const BAParameters& settings,
                            std::vector<vesk::FixedMatrix<double, 4, 4>>& uncertainties) {
  // Done before the call so that the vector holds one 4x4 matrix per track when its address is
  // passed on. A vector that already has this size keeps its old contents until they are
  // overwritten.
  uncertainties.resize(tracks.size());
  return bundle_adjust_points_t<MatchingTupletObservation>(task, cameras, tracks, settings, false, &uncertainties);
}

// Both failure outputs go straight through: nothing at this level clears or sets `failed`, nor
// tests the failed_cameras pointer.
double bundle_adjust_cameras(Runnable& task, BACameraList& cameras, Tuplets& tracks, const BAParameters& settings,
                             bool& failed, std::vector<uint32_t>* failed_cameras) {
  return bundle_adjust_cameras_t<MatchingTupletObservation>(task, cameras, tracks, settings, failed, failed_cameras);
}

double bundle_adjust_same_focal_radial_cameras(Runnable& task, BACameraList& cameras, Tuplets& tracks,
                                               const BAParameters& settings, bool& failed,
                                               std::vector<uint32_t>* failed_cameras) {
  return bundle_adjust_same_focal_radial_cameras_t<MatchingTupletObservation>(task, cameras, tracks, settings, failed,
                                                                              failed_cameras);
}

double bundle_adjust_same_aspect_ratio_cameras(Runnable& task, BACameraList& cameras, Tuplets& tracks,
                                               const BAParameters& settings, bool& failed,
                                               std::vector<uint32_t>* failed_cameras) {
  return bundle_adjust_same_aspect_ratio_cameras_t<MatchingTupletObservation>(task, cameras, tracks, settings, failed,
                                                                              failed_cameras);
}

double bundle_adjust_full(Runnable& task, BACameraList& cameras, Tuplets& tracks, const BAParameters& settings,
                          bool& failed, std::vector<uint32_t>* failed_cameras) {
  return bundle_adjust_full_t<MatchingTupletObservation>(task, cameras, tracks, settings, failed, failed_cameras);
}

// The camera is const here, unlike in the adjustments above, so the result can come back only
// through `out` and the returned flag.
bool get_radial_jacobian(Runnable& task, const BACameraModel& camera, Tuplets& tracks,
                         vesk::FixedMatrix<double, 2, 2>& out) {
  return get_radial_jacobian_internal(task, camera, tracks, out);
}
