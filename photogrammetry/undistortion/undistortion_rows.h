// Where each pixel of an output row of undistortion samples the distorted
// source: by the radius table (interpolated between whole radii) and by the
// per-pixel Newton inverse that fills the cache's tables.
//
// Each form gives exactly the positions of the per-pixel reference (the
// first form), several pixels at once: every lane takes the reference's
// operations in the reference's order and precision.
#pragma once

#include "camera/camera_model.h"
#include "vesk/geometry.h"

// The radius-table mapping of one camera, output size and offset.
struct RadiusMapping {
  double px = 0, py = 0;  // principal point
  vesk::Coordinate2D<double> offset, shift;
  const double* radii = nullptr;  // distorted radius of every whole radius
  double last_cell = 0;           // radii length - 1: radii at or beyond it have no position
};

struct UndistortionRowForms {
  const char* name;
  // Positions of output pixels (0, j) .. (width - 1, j): pixel k shows the
  // undistorted position (k + offset.x, j + offset.y), whose radius is
  // interpolated in the table and scaled back, plus the shift. Not a number
  // where the radius lies beyond the table.
  void (*radius_row)(const RadiusMapping& mapping, int j, int width, vesk::Coordinate2D<double>* out);
  // camera.radial_distort((k + offset.x, j + offset.y), 0.1, 1e-5, 1000) in
  // double, stored as floats, for k = 0 .. width - 1.
  void (*distorted_row)(const BACameraModel& camera, const vesk::Coordinate2D<double>& offset, int j, int width,
                        vesk::Coordinate2D<float>* out);
};

// The forms of this build that this processor runs, the per-pixel
// reference first and the fastest last; `count` receives their number.
const UndistortionRowForms* undistortion_row_forms(unsigned& count);

// The forms undistortion uses: the fastest unless a test selected others.
const UndistortionRowForms& undistortion_selected_row_forms();

// Makes undistortion use forms `index` of that list (the last one when it
// is past the end); for tests that compare whole images.
void undistortion_select_row_forms(unsigned index);
