// The radial-distortion normal matrix of one camera; see
// single_camera_drivers.h.
#include "bundle_adjustment/single_camera_drivers.h"

bool get_radial_jacobian_internal(Runnable& task, const BACameraModel& camera,
                                  ReferenceVector<MatchingTupletObservation>& tuplets,
                                  vesk::FixedMatrix<double, 2, 2>& out) {
  std::vector<BARadialOnly> blocks(1);
  blocks[0].copy(camera);
  ReferenceVector<BARadialOnly> cameras(blocks);
  // Every switch off: a tuplet counts whichever side of the camera its
  // point lies, and no weight is recomputed.
  BAParameters settings;
  settings.initial_depth_state = 0;
  settings.robust_weights = false;
  BundleAdjustSingleCamera<BARadialOnly, BAPointH, MatchingTupletObservation> adjuster(task, cameras, tuplets,
                                                                                       settings);
  if (!adjuster.jacobian_only()) return false;
  out = adjuster.normal_matrix;
  return true;
}
