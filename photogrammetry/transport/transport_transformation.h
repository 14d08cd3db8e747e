// The transport transformation: the affine map carrying the space of one
// set of host camera views onto a second set of the same views (camera i
// of both sets is the same image, with the same pixels), so that a point
// seen at some pixel of camera i in the first set is, once transformed,
// seen at the same pixel of camera i in the second.
//
// Each camera set comes as seven parallel lists: eyes, targets (the view
// runs from the eye towards it), up vectors (used as given), image plane
// distances, vertical fields of view in degrees, aspect ratios (width over
// height) and image sizes in pixels. The map is fitted to point pairs made
// by reconstructing the given points of one set in the other (four or more
// pairs that span space: points alone; fewer, or pairs on a plane or a line,
// or thinner than a thousandth of their extent: points with the cameras'
// directions), or to one pair on the cameras' optical axes, or, when nothing
// can be reconstructed, to the cameras alone. The axis pair is used only
// where it lies near the cameras (within a thousand eye spans) and at one
// depth ratio in every camera; any other pair, such as where near-parallel
// axes meet within a pixel far out, leaves the fit to the cameras alone.
//
// The result holds 12 values: the linear part row by row (m0 ... m8), then
// the translation (tx, ty, tz); p maps to M * p + t.
#pragma once

#include <vector>

#include "vesk/geometry.h"

// Fits the transformation. False when the 14 camera lists do not all hold
// as many cameras as the first eye list, when there is no camera, when the
// chosen fit fails (a zero pivot, for instance a coordinate that is zero in
// every equation) or its result is not finite. points1 may be replaced by
// reconstructions of points2 in the first set (NaN triples where none was
// found) when none of its own points could be reconstructed.
bool calculate_transport_transfomation(
    const std::vector<vesk::Coordinate3D<double>>& eyes1, const std::vector<vesk::Coordinate3D<double>>& targets1,
    const std::vector<vesk::Coordinate3D<double>>& ups1, const std::vector<double>& plane_distances1,
    const std::vector<double>& fields_of_view1, const std::vector<double>& aspect_ratios1,
    const std::vector<vesk::Coordinate2D<float>>& image_sizes1, const std::vector<vesk::Coordinate3D<double>>& eyes2,
    const std::vector<vesk::Coordinate3D<double>>& targets2, const std::vector<vesk::Coordinate3D<double>>& ups2,
    const std::vector<double>& plane_distances2, const std::vector<double>& fields_of_view2,
    const std::vector<double>& aspect_ratios2, const std::vector<vesk::Coordinate2D<float>>& image_sizes2,
    std::vector<vesk::Coordinate3D<double>>& points1, const std::vector<vesk::Coordinate3D<double>>& points2,
    std::vector<double>& result);

// The fit from the cameras alone: each camera's frame, scaled by the depth
// ratio of its farthest partner camera and the ratio of plane distances,
// is carried onto its counterpart, and the translation is the mean of the
// cameras' eye offsets. Clears result; false when the lists do not agree in
// length, there is no camera, or the fit fails.
bool calculate_transport_transfomation_from_cameras(
    const std::vector<vesk::Coordinate3D<double>>& eyes1, const std::vector<vesk::Coordinate3D<double>>& targets1,
    const std::vector<vesk::Coordinate3D<double>>& ups1, const std::vector<double>& plane_distances1,
    const std::vector<vesk::Coordinate3D<double>>& eyes2, const std::vector<vesk::Coordinate3D<double>>& targets2,
    const std::vector<vesk::Coordinate3D<double>>& ups2, const std::vector<double>& plane_distances2,
    std::vector<double>& result);
