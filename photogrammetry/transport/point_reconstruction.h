// Point reconstruction across camera sets: the pairs of corresponding
// points the transport transformation is fitted to. A point of set A seen
// by cameras a and b is found in set B as the point on camera a's ray that
// camera b sees at the same pixel; with no usable point, one pair is made
// from the cameras alone (points on the optical axes whose images in a
// second camera coincide). Errors are pixel distances; +infinity marks a
// failed reconstruction.
//
// Camera i of set A and camera i of set B stand for the same image; sizes[i]
// is the image size both use. Camera lists of different lengths are read
// only up to the shortest.
#pragma once

#include <cstdint>
#include <vector>

#include "transport/depth_search.h"
#include "vesk/geometry.h"

// Reconstructs `point` of set A in set B through the cameras a and b:
// searches the ray of Ba through the point's pixel in Aa for the depth at
// which Bb sees it at the point's pixel in Ab. Returns the remaining pixel
// error (an error within 0.1 above the threshold reads as 0.99 times the
// threshold) and sets result, or returns +infinity when the point is not
// seen by Aa and Ab or the search fails.
double construct_3d_point(const CameraView& Aa, const CameraView& Ab, const CameraView& Ba, const CameraView& Bb,
                          const ImageSize& size_a, const ImageSize& size_b, const double& threshold,
                          const vesk::Coordinate3D<double>& point, vesk::Coordinate3D<double>& result);

// Appends one entry per input point to output, in order: the point's best
// reconstruction over the camera pairs, or (NaN, NaN, NaN) when no pair
// brings it within the threshold. Returns how many were reconstructed.
uint32_t construct_3d_points_from_points(const std::vector<CameraView>& A, const std::vector<CameraView>& B,
                                         const std::vector<ImageSize>& sizes, const double& threshold,
                                         const std::vector<vesk::Coordinate3D<double>>& points,
                                         std::vector<vesk::Coordinate3D<double>>& output);

// A point on the optical axis of Aa and the corresponding point on the
// optical axis of Ba (both seen at one pixel by Ab and Bb). Returns the
// pixel error, or +infinity.
double get_central_point(const CameraView& Aa, const CameraView& Ab, const CameraView& Ba, const CameraView& Bb,
                         const ImageSize& size_a, const ImageSize& size_b, const double& threshold,
                         vesk::Coordinate3D<double>& pointA, vesk::Coordinate3D<double>& pointB);

// Appends the best central pair over all ordered camera pairs to pointsA
// and pointsB, or nothing when none is within the threshold.
void construct_3d_points_from_cameras(const std::vector<CameraView>& A, const std::vector<CameraView>& B,
                                      const std::vector<ImageSize>& sizes, const double& threshold,
                                      std::vector<vesk::Coordinate3D<double>>& pointsA,
                                      std::vector<vesk::Coordinate3D<double>>& pointsB);
