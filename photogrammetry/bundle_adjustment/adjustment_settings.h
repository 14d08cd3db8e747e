// BAParameters: the one settings record every adjustment takes by constant
// reference. Each adjuster copies it whole when it is built, so changing a
// record never affects an adjustment already under way. The caller fills
// every field; the spare fields keep their place and width so that every
// caller fills the same record, and nothing reads them.
#pragma once

#include <cstdint>

struct BAParameters {
  // Factor applied to every solved step before it is added.
  double step_factor = 0.0;
  // Upper bound of optimisation iterations; 0 runs only the final error.
  uint32_t max_iterations = 0;
  // Converged when the largest absolute step component is below it.
  double absolute_tolerance = 0.0;
  // Converged when every relative change a block tests is below it.
  double relative_tolerance = 0.0;
  // Stored residuals longer than 0.1 pixel are scaled down to 0.1 / sqrt(w).
  bool scale_residuals = false;
  // Bound on the absolute normalised radial figure in block updates.
  double radial_bound = 0.0;
  double spare_value = 0.0;
  // A point behind its camera gets a zero residual and is left out.
  bool tolerate_negative_depth = false;
  // Depth state given to every residual record when an optimisation starts
  // (0 none seen, 1 positive depth seen, -1 negative depth seen first).
  int8_t initial_depth_state = 0;
  // Recompute robust per-camera observation weights while iterating.
  bool robust_weights = false;
  float spare_float = 0.0f;
  // The full adjuster's finer damping-search range.
  bool fine_lambda_search = false;
  bool spare_flag1 = false;
  bool spare_flag2 = false;
  bool spare_flag3 = false;
  double spare_factor = 0.0;
};
