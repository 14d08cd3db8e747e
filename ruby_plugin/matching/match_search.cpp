// Search strategies: walks over the residue transform's offset, alpha and
// beta, their coarse-to-fine drivers, and the vertex walks.
#include <cfloat>
#include <cmath>

#include "matching/face_matching.h"

using vesk::Coordinate2D;

namespace {

// Places the patch's right triangle by the transform and keeps the
// transform when its distance beats `best`.
void evaluate(ImagePatch& patch, const vesk::RawImageBuffer& right, const MatchParameters& parameters,
              PlanarResidueTransform& work, PlanarResidueTransform& result, float& best) {
  // Callers change offset, alpha or beta in `work` just before this call, so initialize has to run
  // again before map places the vertices.
  work.initialize();
  for (int k = 0; k < 3; ++k) patch.triangle[1][k] = work.map(patch.triangle[0][k]);
  float d = 0.0f;
  // A placement that can't be compared is skipped and leaves `best` and `result` alone. The test
  // is strict, so on a tie the first candidate found stays. Only the transform is remembered:
  // patch.triangle[1] and the right texture stay at the last candidate tried, and a caller who
  // needs the winning triangle must map it again from the transform.
  if (FaceMatching::compute_face_distance(patch, right, parameters, d) && d < best) {
    best = d;
    result = work;
  }
}

// The levels of a scale interval, in 64 bits so that no bound can wrap.
struct Levels {
  int64_t from, to;
  explicit Levels(const ScaleSearchInterval<float>& a) : from(a.level_min()), to(a.level_max()) {}
};

// Levels act on the scale 1 + alpha, not on alpha itself, so equal level steps are equal ratios.
// With base 2, entry alpha 0.5 and level 1 the result is 2 * 1.5 - 1 = 2, and level 0 gives the
// entry alpha back.
float alpha_of_level(const ScaleSearchInterval<float>& a, int64_t level, float entry_alpha) {
  const float factor = float(std::pow(double(a.scale_base), double(level)));
  return float(double(factor) * (1.0 + double(entry_alpha)) - 1.0);
}

// Works on a copy, so the interval in the parameters stays as it is; with `times` 0 that copy
// comes back unchanged.
SearchInterval<float> twiced(SearchInterval<float> s, int times) {
  for (int i = 0; i < times; ++i) s.twice_step_new();
  return s;
}

// Each round reads the lowest scale before the interval is rewritten, and passes it on with about
// half the levels per side, rounded half up. A count of 9 gives 4 per side and then 2, a count of
// 11 gives 5 and then 3. Counts up to 3 can't be halved further and take the branch with scale 1
// and 0 levels, which also keeps count - 1 from being formed for an empty interval.
ScaleSearchInterval<float> coarsened(ScaleSearchInterval<float> a, int times) {
  for (int i = 0; i < times; ++i) {
    const float min_scale = float(std::pow(double(a.scale_base), double(a.level_min())));
    if (a.levels.count <= 3)
      a.set_with_min_scale(1.0f, 0);
    else
      a.set_with_min_scale(min_scale, unsigned(double((a.levels.count - 1) >> 1) * 0.5 + 0.5));
  }
  return a;
}

// Leaves three entries about zero. The walks add these values to the offset or beta they find in
// the transform, so a narrowed interval searches around the best placement so far and no longer
// over the whole range.
SearchInterval<float> narrowed(SearchInterval<float> s) {
  s.count = 3;
  s.max = s.step();
  s.min = -s.step();
  return s;
}

ScaleSearchInterval<float> narrowed(ScaleSearchInterval<float> a) {
  // The step is read before the count and bounds are overwritten. The new bounds lie evenly about
  // level 0, whose factor is 1, so the alpha reached by the previous pass is the middle of the
  // next one.
  const int32_t step = a.level_step();
  a.levels.count = 3;
  a.levels.max = step;
  a.levels.min = -step;
  return a;
}

// The caller's transform with its offset moved so that the map without
// residue carries the left centre onto r.
PlanarResidueTransform driver_start(const PlanarResidueTransform& t, const Coordinate2D<float>& r) {
  PlanarResidueTransform w = t;
  // This is where the left centre lands now, from matrix, translation and offset alone. The gap to
  // r is then added to the offset: if px is 105, r.x is 100 and the offset is 3, the new offset is
  // -2 and the centre lands on 100. The walks depend on this start, since their intervals are
  // relative to it.
  const float px = (t.matrix[0][0] * t.center[0] + t.matrix[0][1] * t.center[1]) + t.translation[0] + t.offset[0];
  const float py = (t.matrix[1][0] * t.center[0] + t.matrix[1][1] * t.center[1]) + t.translation[1] + t.offset[1];
  w.offset[0] = t.offset[0] + (r.x - px);
  w.offset[1] = t.offset[1] + (r.y - py);
  w.initialize();
  return w;
}

// Limits the refinement passes to three, because the drivers coarsen by 3 - j and that must not go
// below 0. With 0 levels only the coarse pass runs, and a request for 10 runs the same passes as
// 3.
unsigned top_level(unsigned levels) { return levels < 3 ? levels : 3; }

}  // namespace

// Moves the offset along work.direction; the direction parameter is not used. With a count of 0
// nothing is tried and `best` comes back as it was given.
float FaceMatching::min_distance_translation_only(ImagePatch& patch, const vesk::RawImageBuffer& right,
                                                  const MatchParameters& parameters, const Coordinate2D<float>&,
                                                  const SearchInterval<float>& s, PlanarResidueTransform& transform,
                                                  float& best) {
  PlanarResidueTransform work = transform;
  // The entry offset is copied because evaluate may overwrite `transform` in the middle of the
  // walk. Steps measured from the changing transform would drift away from the interval.
  const float o[2] = {transform.offset[0], transform.offset[1]};
  float v = s.min;
  for (uint32_t i = 0; i < s.count; ++i, v += s.step()) {
    work.offset[0] = o[0] + v * work.direction[0];
    work.offset[1] = o[1] + v * work.direction[1];
    evaluate(patch, right, parameters, work, transform, best);
  }
  return best;
}

// Tries the levels from the lowest to the highest, both included, with offset and beta fixed at
// their entry values.
float FaceMatching::min_distance_alpha_only(ImagePatch& patch, const vesk::RawImageBuffer& right,
                                            const MatchParameters& parameters, const Coordinate2D<float>&,
                                            const ScaleSearchInterval<float>& a, PlanarResidueTransform& transform,
                                            float& best) {
  PlanarResidueTransform work = transform;
  const float alpha = transform.alpha;
  const Levels levels(a);
  for (int64_t k = levels.from; k <= levels.to; ++k) {
    // Each level starts from the entry alpha, so the factors don't compound from one turn to the
    // next.
    work.alpha = alpha_of_level(a, k, alpha);
    evaluate(patch, right, parameters, work, transform, best);
  }
  return best;
}

// Beta is searched by adding steps to its entry value, unlike alpha, whose levels multiply the
// scale. The start value is taken before the loop, since evaluate may replace transform.beta.
float FaceMatching::min_distance_beta_only(ImagePatch& patch, const vesk::RawImageBuffer& right,
                                           const MatchParameters& parameters, const Coordinate2D<float>&,
                                           const SearchInterval<float>& b, PlanarResidueTransform& transform,
                                           float& best) {
  PlanarResidueTransform work = transform;
  float beta = transform.beta + b.min;
  for (uint32_t i = 0; i < b.count; ++i, beta += b.step()) {
    work.beta = beta;
    evaluate(patch, right, parameters, work, transform, best);
  }
  return best;
}

// Tries every pair of beta and alpha level with the offset fixed, so 5 betas and 7 levels cost 35
// face distances. Both values are counted from the entry transform, even after a better pair has
// been stored in it.
float FaceMatching::min_distance_alpha_beta_only(ImagePatch& patch, const vesk::RawImageBuffer& right,
                                                 const MatchParameters& parameters, const Coordinate2D<float>&,
                                                 const ScaleSearchInterval<float>& a, const SearchInterval<float>& b,
                                                 PlanarResidueTransform& transform, float& best) {
  PlanarResidueTransform work = transform;
  const float alpha = transform.alpha;
  float beta = transform.beta + b.min;
  const Levels levels(a);
  for (uint32_t i = 0; i < b.count; ++i, beta += b.step()) {
    work.beta = beta;
    for (int64_t k = levels.from; k <= levels.to; ++k) {
      work.alpha = alpha_of_level(a, k, alpha);
      evaluate(patch, right, parameters, work, transform, best);
    }
  }
  return best;
}

// Tries all combinations of offset, beta and alpha level, so the cost is the product of the three
// counts: 9 offsets, 5 betas and 5 levels make 225 face distances. This is why the drivers call it
// with coarsened or narrowed intervals.
float FaceMatching::min_distance_full_search(ImagePatch& patch, const vesk::RawImageBuffer& right,
                                             const MatchParameters& parameters, const Coordinate2D<float>&,
                                             const SearchInterval<float>& s, const ScaleSearchInterval<float>& a,
                                             const SearchInterval<float>& b, PlanarResidueTransform& transform,
                                             float& best) {
  PlanarResidueTransform work = transform;
  const float o[2] = {transform.offset[0], transform.offset[1]};
  const float alpha = transform.alpha, beta0 = transform.beta;
  const Levels levels(a);
  float v = s.min;
  for (uint32_t i = 0; i < s.count; ++i, v += s.step()) {
    work.offset[0] = o[0] + v * work.direction[0];
    work.offset[1] = o[1] + v * work.direction[1];
    // Beta starts again for each offset, from the value saved on entry and not from
    // transform.beta, which may already hold a better candidate.
    float beta = beta0 + b.min;
    for (uint32_t j = 0; j < b.count; ++j, beta += b.step()) {
      work.beta = beta;
      for (int64_t k = levels.from; k <= levels.to; ++k) {
        work.alpha = alpha_of_level(a, k, alpha);
        evaluate(patch, right, parameters, work, transform, best);
      }
    }
  }
  return best;
}

// Settles the offset first and then alpha and beta together, each with one coarse and one narrowed
// walk. `w` and `best` pass through all four calls, so a stage starts from the winner of the one
// before and can only lower the distance. If no placement could be compared, the result is
// FLT_MAX.
float FaceMatching::min_distance(ImagePatch& patch, const vesk::RawImageBuffer& right, const MatchParameters& parameters,
                                 const Coordinate2D<float>& direction, const Coordinate2D<float>& right_center,
                                 PlanarResidueTransform& transform) {
  PlanarResidueTransform w = driver_start(transform, right_center);
  float best = FLT_MAX;
  const SearchInterval<float>& s = parameters.translation_interval;
  const SearchInterval<float>& b = parameters.beta_interval;
  const ScaleSearchInterval<float>& a = parameters.alpha_scales;
  min_distance_translation_only(patch, right, parameters, direction, twiced(s, 1), w, best);
  min_distance_translation_only(patch, right, parameters, direction, narrowed(s), w, best);
  min_distance_alpha_beta_only(patch, right, parameters, direction, coarsened(a, 1), twiced(b, 1), w, best);
  min_distance_alpha_beta_only(patch, right, parameters, direction, narrowed(ScaleSearchInterval<float>(a)),
                               narrowed(b), w, best);
  // The caller's transform is written only here. It is replaced even when nothing was found, and
  // then holds the start moved onto right_center.
  transform = w;
  return best;
}

// Searches offset, alpha and beta jointly at every resolution, so that a change in one can make up
// for a change in another. That makes it the driver with the most combinations per pass.
float FaceMatching::min_distance_multires(ImagePatch& patch, const vesk::RawImageBuffer& right,
                                          const MatchParameters& parameters, const Coordinate2D<float>& direction,
                                          const Coordinate2D<float>& right_center, unsigned levels,
                                          PlanarResidueTransform& transform) {
  PlanarResidueTransform w = driver_start(transform, right_center);
  float best = FLT_MAX;
  const SearchInterval<float>& s = parameters.translation_interval;
  const SearchInterval<float>& b = parameters.beta_interval;
  const ScaleSearchInterval<float>& a = parameters.alpha_scales;
  min_distance_full_search(patch, right, parameters, direction, twiced(s, 3), coarsened(a, 3), twiced(b, 3), w, best);
  for (unsigned j = 1; j <= top_level(levels); ++j) {
    // The passes coarsen by 2, 1 and 0 rounds, so the intervals' own step is reached only when
    // `levels` is at least 3. With 2 levels the search ends one round coarser.
    const int times = int(3 - j);
    min_distance_full_search(patch, right, parameters, direction, narrowed(twiced(s, times)),
                             narrowed(coarsened(a, times)), narrowed(twiced(b, times)), w, best);
  }
  transform = w;
  return best;
}

// Takes the offset through all its resolutions before alpha and beta are tried as pairs. The costs
// of the two groups add up instead of multiplying, but the offset is not corrected again once
// alpha and beta have changed.
float FaceMatching::min_distance_multires2(ImagePatch& patch, const vesk::RawImageBuffer& right,
                                           const MatchParameters& parameters, const Coordinate2D<float>& direction,
                                           const Coordinate2D<float>& right_center, unsigned levels,
                                           PlanarResidueTransform& transform) {
  PlanarResidueTransform w = driver_start(transform, right_center);
  float best = FLT_MAX;
  const SearchInterval<float>& s = parameters.translation_interval;
  const SearchInterval<float>& b = parameters.beta_interval;
  const ScaleSearchInterval<float>& a = parameters.alpha_scales;
  min_distance_translation_only(patch, right, parameters, direction, twiced(s, 3), w, best);
  for (unsigned j = 1; j <= top_level(levels); ++j)
    min_distance_translation_only(patch, right, parameters, direction, narrowed(twiced(s, int(3 - j))), w, best);
  min_distance_alpha_beta_only(patch, right, parameters, direction, coarsened(a, 3), twiced(b, 3), w, best);
  for (unsigned j = 1; j <= top_level(levels); ++j)
    min_distance_alpha_beta_only(patch, right, parameters, direction, narrowed(coarsened(a, int(3 - j))),
                                 narrowed(twiced(b, int(3 - j))), w, best);
  transform = w;
  return best;
}

// Searches offset, alpha and beta one after the other, each down to its finest level before the
// next begins. It tries the fewest combinations, and a value fixed early is not revisited, so the
// order of the three blocks affects the result.
float FaceMatching::min_distance_multires3(ImagePatch& patch, const vesk::RawImageBuffer& right,
                                           const MatchParameters& parameters, const Coordinate2D<float>& direction,
                                           const Coordinate2D<float>& right_center, unsigned levels,
                                           PlanarResidueTransform& transform) {
  PlanarResidueTransform w = driver_start(transform, right_center);
  float best = FLT_MAX;
  const SearchInterval<float>& s = parameters.translation_interval;
  const SearchInterval<float>& b = parameters.beta_interval;
  const ScaleSearchInterval<float>& a = parameters.alpha_scales;
  min_distance_translation_only(patch, right, parameters, direction, twiced(s, 3), w, best);
  for (unsigned j = 1; j <= top_level(levels); ++j)
    min_distance_translation_only(patch, right, parameters, direction, narrowed(twiced(s, int(3 - j))), w, best);
  min_distance_alpha_only(patch, right, parameters, direction, coarsened(a, 3), w, best);
  for (unsigned j = 1; j <= top_level(levels); ++j)
    min_distance_alpha_only(patch, right, parameters, direction, narrowed(coarsened(a, int(3 - j))), w, best);
  min_distance_beta_only(patch, right, parameters, direction, twiced(b, 3), w, best);
  for (unsigned j = 1; j <= top_level(levels); ++j)
    min_distance_beta_only(patch, right, parameters, direction, narrowed(twiced(b, int(3 - j))), w, best);
  transform = w;
  return best;
}

// Moves the three right vertices independently along d, without a transform, so the triangle may
// take shapes no residue transform gives. The cost is the cube of the count: 5 steps make 125 face
// distances. `best` must come in as the distance to beat.
float FaceMatching::min_distance_vertex_based_full_search(ImagePatch& patch, const vesk::RawImageBuffer& right,
                                                          const MatchParameters& parameters,
                                                          const Coordinate2D<double>& d, const SearchInterval<float>& s,
                                                          float& best) {
  Coordinate2D<double> entry[3], best_triangle[3];
  // The best triangle starts as the entry triangle, so the patch gets its old placement back when
  // no trial beats `best`.
  for (int k = 0; k < 3; ++k) entry[k] = best_triangle[k] = patch.triangle[1][k];
  float a = s.min;
  for (uint32_t i = 0; i < s.count; ++i, a += s.step()) {
    float b = s.min;
    for (uint32_t j = 0; j < s.count; ++j, b += s.step()) {
      float c = s.min;
      for (uint32_t k = 0; k < s.count; ++k, c += s.step()) {
        const float t[3] = {a, b, c};
        for (int v = 0; v < 3; ++v)
          patch.triangle[1][v] = Coordinate2D<double>(entry[v].x + t[v] * d.x, entry[v].y + t[v] * d.y);
        float distance = 0.0f;
        if (compute_face_distance(patch, right, parameters, distance) && distance < best) {
          best = distance;
          for (int v = 0; v < 3; ++v) best_triangle[v] = patch.triangle[1][v];
        }
      }
    }
  }
  // The loops leave the last trial in the patch, so the winner is put back. The right colours and
  // mean still belong to the last trial that was sampled.
  for (int v = 0; v < 3; ++v) patch.triangle[1][v] = best_triangle[v];
  return best;
}

// Improves one vertex at a time by an eighth of d either way, keeping each gain at once. Eight
// passes of at most 0.125 d let a vertex travel no further than d in total, at a cost of at most
// 48 face distances.
float FaceMatching::min_distance_vertex_based_iterative_search(ImagePatch& patch, const vesk::RawImageBuffer& right,
                                                               const MatchParameters& parameters,
                                                               const Coordinate2D<double>& d, float& best) {
  Coordinate2D<double> remembered[3];
  for (int k = 0; k < 3; ++k) remembered[k] = patch.triangle[1][k];
  for (int pass = 0; pass < 8; ++pass) {
    bool improved = false;
    Coordinate2D<double> start[3];
    for (int k = 0; k < 3; ++k) start[k] = patch.triangle[1][k];
    for (int v = 0; v < 3; ++v) {
      for (double sign : {-1.0, 1.0}) {
        // Both signs are measured from the vertex's position at the start of the pass, so the
        // second trial doesn't build on the first. The other two vertices already carry the gains
        // made earlier in the pass.
        patch.triangle[1][v] = Coordinate2D<double>(start[v].x + sign * 0.125 * d.x, start[v].y + sign * 0.125 * d.y);
        float distance = 0.0f;
        if (compute_face_distance(patch, right, parameters, distance) && distance < best) {
          best = distance;
          improved = true;
          for (int k = 0; k < 3; ++k) remembered[k] = patch.triangle[1][k];
        }
      }
      // Drops a rejected trial before the next vertex is moved, and on the last turn leaves the
      // best triangle in the patch.
      for (int k = 0; k < 3; ++k) patch.triangle[1][k] = remembered[k];
    }
    // Without a gain the next pass would start from the same triangle and repeat the same six
    // trials.
    if (!improved) break;
  }
  return best;
}
