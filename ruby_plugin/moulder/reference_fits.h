// Fits of one transformation to eight reference points (an object's box
// corners) and the positions they were moved to: the spread test that decides
// whether the eight span space, and the rigid, similarity and affine
// least-squares fits. Shared by the moulder and the terrain map transform.
#pragma once

#include "camera/affine_transform.h"
#include "vesk/geometry.h"
#include "vesk/static_vector.h"

using ReferencePoints = vesk::StaticVector<vesk::Coordinate3D<double>, 8>;
using FittedTransform = AffineTransform3D<double>;

// True when the points span space: the smallest singular value s2 of their
// scatter matrix exceeds 1e-5 and the largest is at most 1000 * s2. False
// for flat, straight or coincident sets and for non-finite points.
bool are_reference_points_spatial(const ReferencePoints& points);

// The rotation R and translation carrying `from` onto `to` (point k onto
// point k) in the least-squares sense; a reflection is never returned.
// False, with `result` untouched, when a point is not finite.
bool fit_rigid(const ReferencePoints& from, const ReferencePoints& to, FittedTransform& result);

// As fit_rigid with one uniform scale s, the geometric mean of the points'
// distance ratios about their centroids (1 when no point is off-centre).
bool fit_similarity(const ReferencePoints& from, const ReferencePoints& to, FittedTransform& result);

// The general affine map by normal equations and Gaussian elimination with
// partial pivoting. False, with `result` untouched, when a pivot falls below
// 1e-9 (the points do not span space) or a point is not finite.
bool fit_affine(const ReferencePoints& from, const ReferencePoints& to, FittedTransform& result);

// The 4x4 matrix of a fitted transform as 16 numbers in column-major order
// (row r, column c at 4c + r), bottom row 0, 0, 0, 1.
void to_column_major(const FittedTransform& transform, double (&matrix)[16]);
