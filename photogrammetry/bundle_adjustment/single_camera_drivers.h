// Drivers of the single-camera adjuster: one camera through a chosen
// parameter block, every camera of a list through the block its mode
// selects, and the radial-distortion normal matrix of one camera.
//
// Results are mean reprojection errors in pixels (0 or more) or -1. Points
// never move; the tracks keep the tuplet weights and point scaling the
// adjuster leaves in them (see single_camera_adjuster.h). A stopped task
// answers -1 with failed set and the cameras, the points and failed_ids as
// they were on entry.
#pragma once

#include <cmath>
#include <cstdint>
#include <iostream>
#include <vector>

#include "bundle_adjustment/saved_start.h"
#include "bundle_adjustment/single_camera_adjuster.h"

// Adjusts a copy of input_camera through block Cam against the fixed
// points of tracks and writes the result into adjusted_camera, whatever
// the outcome (the two may be the same object). The camera keeps its own
// mode and ids; only Cam's parameters move. Returns the final mean error,
// or -1 when the adjustment failed (fewer than two usable observations, a
// point behind the camera, nothing lowered the error); adjusted_camera is
// then input_camera again when the run ended above its start error.
template <typename Cam, typename Obs>
double bundle_adjust_camera_internal(Runnable& task, const BACameraModel& input_camera, ReferenceVector<Obs>& tracks,
                                     const BAParameters& settings, BACameraModel& adjusted_camera) {
  std::vector<Cam> blocks(1);
  ReferenceVector<Cam> cameras(blocks);
  blocks[0].copy(input_camera);
  double error;
  {
    BundleAdjustSingleCamera<Cam, BAPointH, Obs> adjuster(task, cameras, tracks, settings);
    error = adjuster.optimize();
  }
  adjusted_camera = static_cast<const BACameraModel&>(blocks[0]);
  return error;
}

// Adjusts every camera of the list on its own, in list order, through the
// block its mode selects (ba_block_for_mode). Mode 7 cameras are skipped; a
// camera whose mode names no block, or whose adjustment fails, is left as
// it was, sets failed and has its camera_id appended to failed_ids (when
// given). Returns the mean error of the adjusted cameras, -1 when none was
// adjusted. The task is asked before and after every camera.
template <typename Obs>
double bundle_adjust_cameras_nogrouping(Runnable& task, ReferenceVector<BACameraModel>& cameras,
                                        ReferenceVector<Obs>& tracks, const BAParameters& settings, bool& failed,
                                        std::vector<uint32_t>* failed_ids) {
  failed = false;
  const ba_detail::SavedStart<Obs> start(cameras, tracks, failed_ids);
  const auto stopped = [&] {
    start.restore(cameras, tracks, failed_ids);
    failed = true;
    return -1.0;
  };
  double sum = 0.0;
  uint32_t adjusted = 0;
  for (uint32_t i = 0; i < cameras.size(); ++i) {
    if (task.isStopped()) return stopped();
    BACameraModel working;
    const BACameraModel& camera = *cameras[i];
    double error = -1.0;
    switch (ba_block_for_mode(camera.mode)) {
      case BABlockKind::kSkipped:
        continue;
      case BABlockKind::kNone:
        break;
      case BABlockKind::kFullEstimator:
        error = bundle_adjust_camera_internal<BAFullEstimator, Obs>(task, camera, tracks, settings, working);
        break;
      case BABlockKind::kFixedInternal:
        if (do_debug) std::cout << "BAFixedInternal" << std::endl;
        error = bundle_adjust_camera_internal<BAFixedInternal, Obs>(task, camera, tracks, settings, working);
        break;
      case BABlockKind::kIntRadOnly:
        error = bundle_adjust_camera_internal<BAIntRadOnly, Obs>(task, camera, tracks, settings, working);
        break;
      case BABlockKind::kRadialOnly:
        error = bundle_adjust_camera_internal<BARadialOnly, Obs>(task, camera, tracks, settings, working);
        break;
      case BABlockKind::kIntExtOnly:
        error = bundle_adjust_camera_internal<BAIntExtOnly, Obs>(task, camera, tracks, settings, working);
        break;
      case BABlockKind::kExternalOnly:
        error = bundle_adjust_camera_internal<BAExternalOnly, Obs>(task, camera, tracks, settings, working);
        break;
      case BABlockKind::kInternalOnly:
        error = bundle_adjust_camera_internal<BAInternalOnly, Obs>(task, camera, tracks, settings, working);
        break;
      case BABlockKind::kFreezePrincipal:
        error = bundle_adjust_camera_internal<BAFreezePrincipal, Obs>(task, camera, tracks, settings, working);
        break;
      case BABlockKind::kFreezePrinExt:
        error = bundle_adjust_camera_internal<BAFreezePrinExt, Obs>(task, camera, tracks, settings, working);
        break;
      case BABlockKind::kFocExtOnly:
        error = bundle_adjust_camera_internal<BAFocExtOnly, Obs>(task, camera, tracks, settings, working);
        break;
      case BABlockKind::kFocalOnly:
        error = bundle_adjust_camera_internal<BAFocalOnly, Obs>(task, camera, tracks, settings, working);
        break;
      case BABlockKind::kPrincExt:
        if (do_debug) std::cout << "BAPrincExt" << std::endl;
        error = bundle_adjust_camera_internal<BAPrincExt, Obs>(task, camera, tracks, settings, working);
        break;
    }
    if (task.isStopped()) return stopped();
    if (error >= 0.0 && std::isfinite(error)) {
      sum += error;
      *cameras[i] = working;
      ++adjusted;
    } else {
      failed = true;
      if (failed_ids != nullptr) failed_ids->push_back(static_cast<uint32_t>(camera.camera_id));
    }
  }
  return adjusted != 0 ? sum / static_cast<double>(adjusted) : -1.0;
}

// The 2 x 2 normal matrix of camera's radial coefficients (k1, k2) over
// the tuplets it sees: sum J^T J of the radial Jacobian columns, unweighted.
// Every tuplet's weights become one entry, 1.0. False, with out untouched,
// when fewer than two tuplets are visible in the camera.
bool get_radial_jacobian_internal(Runnable& task, const BACameraModel& camera,
                                  ReferenceVector<MatchingTupletObservation>& tuplets,
                                  vesk::FixedMatrix<double, 2, 2>& out);
