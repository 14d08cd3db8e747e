// Synthetic test data for adjustments: a fixed camera body (2268 x 1512
// pixels, principal point at the centre, 0.009126984126984128 mm pixels, a
// 20.7 x 13.8 mm sensor) posed at a chosen centre and orientation, and
// uniform random numbers from the C library's rand (seeded elsewhere).
#pragma once

#include "camera/camera_model.h"
#include "vesk/geometry.h"

// Sets camera's f (focal_mm over the pixel pitch), ar, px, py and its pose:
// R = Rx(angle1) * Rx(angle3) * Ry(angle2) (both outer angles turn about
// x), t = -R * centre, with the rotation matrices rebuilt. Leaves every
// other field as it was.
void initialize_sigma(vesk::Coordinate3D<float> centre, float angle1, float angle2, float angle3, float focal_mm,
                      BACameraModel& camera, double aspect);

// A uniform random number in [0, 1]: rand() / 2147483647.
double drand();
