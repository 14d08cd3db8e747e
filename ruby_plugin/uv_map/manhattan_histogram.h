// Histogram of edge directions folded into a quarter turn, one bin per
// degree: edges at right angles to each other share a bin.
#pragma once

#include <cmath>

struct ManhattanHistogram {
  static const int num_angles;  // 90 bins
  static const double cpi2;     // π/2, the period of the folded angles
  static const double cpi;      // π
  static const double ratio;    // share of the total the fullest bin must exceed

  // The angle folded into [0, π/2). A NaN angle is reported on the error and
  // output streams and returned as it is.
  static double normalize_angle(double angle);

  // The bin of a folded angle; an angle outside [0, π/2) lands in the last bin.
  static int bin_of(double folded_angle);

  // The folded direction from the sums of cos 2θ and sin 2θ over a bin's
  // angles: doubling makes directions half a turn apart agree, halving the
  // mean doubled angle brings it back.
  static double mean_direction(double sum_cos, double sum_sin);

  // Adds an angle (folded here) with its weight.
  void add(double angle, double weight);

  // First bin with the largest content.
  int max_index() const;

  double bins[90] = {};
  double total = 0.0;
};
