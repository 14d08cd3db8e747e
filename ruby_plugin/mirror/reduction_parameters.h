// The process-wide limits of mesh reduction, kept in the user's
// preferences: read the first time they are needed and written back after
// every edit.
#pragma once

#include <cstdint>

struct ReductionParameters {
  // Bounds of the normal difference the dialog's quality level maps to, and
  // the tie between the face rotation angle and the normal difference.
  static constexpr double min_angle = 0.1;
  static constexpr double max_angle = 15.0;
  static constexpr double angle_ratio = 2.0;

  uint32_t type = 0;                            // 0: relative position limit, else absolute
  double face_rotation_angle = 2.0 * 3.08;      // degrees; angle_ratio x normal_difference
  double normal_difference = 3.08;              // degrees
  double position_difference_percentage = 3.0;  // percent of the largest extent
  uint32_t position_difference_unit = 0;        // index into the unit table
  double position_difference_measure = 0.25;    // absolute limit in that unit

  // The settings, loaded from the preferences on first use.
  static ReductionParameters& current();

  // Reads the five keys; absent ones take their defaults.
  void load();
  // Writes the five keys (the measure only when the unit was written).
  void save() const;
  // Sets the normal difference and the face rotation angle tied to it.
  void set_normal_difference(double degrees);
  // The absolute position limit in the mesh's inches.
  double measure_in_inches() const;
};

// Shows the downsample dialog on the parameters; OK stores them through
// their save(). Answers as show_downsample_record does.
int vkw_show_downsample_options(ReductionParameters& parameters);
