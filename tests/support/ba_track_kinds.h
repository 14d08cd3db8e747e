// The tracks of a scene (ba_scene.h) as each of the three track kinds: the
// observations as they are, as multi-view vertices (each view twice, the
// first of them judged), and as matching tuplets (a record per camera,
// visible where the observation is usable; the tuplet's own two points
// around the track's point, a tuplet weight of 1, 1.1 or 1.2; the point of
// the fifth tuplet fixed).
#pragma once

#include <vector>

#include "ba_scene.h"
#include "bundle_adjustment/observation_tracks.h"

namespace ba_test {

template <typename Obs>
std::vector<Obs> tracks_of(const Scene& scene);

template <>
inline std::vector<BAObservation> tracks_of(const Scene& scene) {
  return scene.tracks;
}

template <>
inline std::vector<MultiVertex> tracks_of(const Scene& scene) {
  std::vector<MultiVertex> out(scene.tracks.size());
  for (size_t t = 0; t < out.size(); ++t) {
    out[t].point = scene.tracks[t].point;
    for (const ObservedProjection& o : scene.tracks[t].projections) {
      Location2D l;
      l.x = o.x;
      l.y = o.y;
      l.weight = o.weight;
      l.inlier = o.inlier;
      out[t].views.push_back({l, l});
    }
  }
  return out;
}

template <>
inline std::vector<MatchingTupletObservation> tracks_of(const Scene& scene) {
  std::vector<MatchingTupletObservation> out(scene.tracks.size());
  for (size_t t = 0; t < out.size(); ++t) {
    static_cast<BAPointH&>(out[t].point) = scene.tracks[t].point;
    out[t].tuplet_weight = 1.0 + 0.1 * static_cast<double>(t % 3);
    const BAPointH& p = scene.tracks[t].point;
    out[t].first_point = vesk::Coordinate3D<double>(p.X / p.W, p.Y / p.W, p.Z / p.W);
    out[t].second_point = vesk::Coordinate3D<double>(p.X / p.W + 0.05 * static_cast<double>(t), p.Y / p.W, p.Z / p.W);
    for (const ObservedProjection& o : scene.tracks[t].projections) {
      TupletCameraRecord r;
      r.flags = is_usable(o) ? 1 : 0;
      r.x = o.x;
      r.y = o.y;
      out[t].records.push_back(r);
    }
  }
  if (out.size() > 4) out[4].fixed_point = true;
  return out;
}

}  // namespace ba_test
