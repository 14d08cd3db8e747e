// Observation tracks; see observation_tracks.h.
#include "bundle_adjustment/observation_tracks.h"

#include "camera/camera_model.h"
#include "vesk/assert.h"

namespace {

// The entry of camera_id in a per-camera list, or null when it names none.
template <typename Entry>
const Entry* entry_at(const std::vector<Entry>& list, int32_t camera_id) {
  // A list of 3 entries accepts ids 0 to 2. The returned pointer refers into the list, so it is
  // good only until the list is resized.
  if (camera_id < 0 || static_cast<size_t>(camera_id) >= list.size()) return nullptr;
  return &list[static_cast<size_t>(camera_id)];
}

// Only the front candidate of a view is used; later ones are ignored. An id outside the list and
// an empty view both give null.
const Location2D* first_candidate(const MultiVertex& track, int32_t camera_id) {
  const std::vector<Location2D>* view = entry_at(track.views, camera_id);
  return view && !view->empty() ? &view->front() : nullptr;
}

ObservedProjection from_location(const Location2D& l) {
  ObservedProjection o;
  o.x = l.x;
  o.y = l.y;
  o.weight = l.weight;
  o.inlier = l.inlier;
  o.dependency = l.dependency;
  return o;
}

}  // namespace

bool BAObservation::is_visible(int32_t camera_id, ObservedProjection& out) const {
  // out is written even when the result is false, so its former contents are lost.
  out = observation_of(*this, camera_id);
  // The leading :: is needed because the member of the same name hides the free function.
  return ::is_visible(out);
}

uint32_t BAObservation::visible_count(const ReferenceVector<BACameraModel>& cameras) const {
  uint32_t count = 0;
  for (const BACameraModel* camera : cameras) {
    if (::is_visible(observation_of(*this, camera->camera_id))) ++count;
  }
  return count;
}

void MultiVertex::set_inlier(int32_t camera_id, bool inlier) {
  // first_candidate returns a const pointer, so it serves as the bounds check and the write goes
  // through views. Without a candidate nothing changes.
  if (first_candidate(*this, camera_id)) views[static_cast<size_t>(camera_id)].front().inlier = inlier;
}

bool MultiVertex::is_inlier(int32_t camera_id) const {
  const Location2D* l = first_candidate(*this, camera_id);
  return l && l->inlier;
}

bool MultiVertex::is_visible(int32_t camera_id) const {
  const Location2D* l = first_candidate(*this, camera_id);
  // A weight of 0 still counts as visible; a negative one does not. The inlier flag plays no part.
  return l && l->weight >= 0.0f;
}

uint32_t MultiVertex::visible_count(const ReferenceVector<BACameraModel>& cameras) const {
  uint32_t count = 0;
  for (const BACameraModel* camera : cameras) {
    // Looked up by camera_id, not by the camera's position in the list.
    if (is_visible(camera->camera_id)) ++count;
  }
  return count;
}

double BAPointHEx::get_weight(unsigned int c) const {
  if (static_cast<uint64_t>(c) < static_cast<uint64_t>(weights.size())) return weights[c];
  // If execution continues past the assertion, an index out of range gets the neutral weight 1.0.
  ASSERT_AT(false, "mesh/BundleAdjustBase", 1358, "c < weights.size()");
  return 1.0;
}

bool MatchingTupletObservation::is_visible(int32_t camera_id) const {
  const TupletCameraRecord* r = entry_at(records, camera_id);
  return r && r->visible();
}

// A candidate with a negative weight is still copied as it is; only a missing one gives the
// default projection.
ObservedProjection observation_of(const MultiVertex& track, int32_t camera_id) {
  const Location2D* l = first_candidate(track, camera_id);
  return l ? from_location(*l) : ObservedProjection();
}

ObservedProjection observation_of(const MatchingTupletObservation& track, int32_t camera_id) {
  ObservedProjection o;
  const TupletCameraRecord* r = entry_at(track.records, camera_id);
  // An absent record and an invisible one both return the default projection.
  if (!r || !r->visible()) return o;
  o.x = r->x;
  o.y = r->y;
  // Every visible record counts equally, as an inlier of weight 1, with the camera id itself as
  // its dependency.
  o.weight = 1.0f;
  o.inlier = true;
  o.dependency = static_cast<int16_t>(camera_id);
  return o;
}
