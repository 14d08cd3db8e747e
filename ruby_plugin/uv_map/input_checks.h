// Finite-input checks the map's entry points share: a NaN or an infinity in
// a point, face plane or edge would only turn a map into NaN.
#pragma once

#include "uv_map/korvu_uv_map.h"

namespace uv_map {

inline bool all_finite(const PointList& points) {
  for (const Vector3& p : points)
    if (!vesk::is_finite(p)) return false;
  return true;
}

inline bool all_finite(const KorvuUVMap::FacePlaneList& planes) {
  for (const KorvuUVMap::FacePlane& f : planes)
    if (!vesk::is_finite(f.center) || !vesk::is_finite(f.normal) || !vesk::is_finite(f.front_normal)) return false;
  return true;
}

inline bool all_finite(const KorvuUVMap::EdgeList& edges) {
  for (const KorvuUVMap::Edge& e : edges)
    if (!vesk::is_finite(e.start) || !vesk::is_finite(e.end)) return false;
  return true;
}

}  // namespace uv_map
