// Randomised stress of the geometry entry points the Ruby adapters call:
// the triangulator (one-call and incremental), the surface builder (build,
// remesh, planar faces, whole-mesh resampling), the edge splits and the
// Bezier toolbox. Inputs are drawn to be hostile: repeated and collinear
// points, crossing loops, holes outside the boundary, constraint edges
// through vertices, coordinates near the smallest and largest doubles, NaN,
// Inf and table sizes at their limits. Each case checks that results stay
// finite and every index or pointer stays in range; the sanitizer tree turns
// any out-of-bounds access into a failure.
//
// KORVU_GEOMETRY_STRESS_ROUNDS raises the number of rounds for long local
// runs; the default keeps the whole file within a few seconds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bezier/bezier3d.h"
#include "bezier/bezier_cube.h"
#include "surface/mesh_builder.h"
#include "surface/mesh_resampling.h"
#include "surface/point_plane_fit.h"
#include "triangulation/constrained_delaunay.h"

namespace {

using P = MeshBuilder::Point;
using VertexInfo = MeshBuilder::VertexInfo;
using Vertex = Triangulator2D::vertex;

// Each test passes its own default. Text that does not start with a number makes atoi return 0, so
// it falls back to the default, as do zero and negative values.
int rounds(int fallback) {
  const char* text = std::getenv("KORVU_GEOMETRY_STRESS_ROUNDS");
  if (!text) return fallback;
  const int n = std::atoi(text);
  return n > 0 ? n : fallback;
}

// The tests add different small offsets to this value, so each draws its own sequence and can be
// rerun alone with the same input. Text that is not a number yields seed 0, not the default.
std::uint64_t first_seed() {
  const char* text = std::getenv("KORVU_GEOMETRY_STRESS_SEED");
  return text ? std::strtoull(text, nullptr, 10) : 20240611u;
}

bool finite(const P& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Draws hostile numbers. Each case picks one scale so that a whole input is
// tiny, huge or ordinary; a few values are replaced by NaN or infinity when
// the case allows it, and values snap to a coarse grid often enough to make
// repeated and collinear points common.
class Hostile {
 public:
  explicit Hostile(std::uint64_t seed) : rng_(seed) {}

  // Starts a new set of drawing rules but leaves the remembered points alone, so callers also call
  // forget(). Otherwise a point from an earlier scale, or an earlier NaN that this case has not
  // recorded, could come back.
  void new_case(bool allow_non_finite) {
    // Three of the nine entries are 1.0, which keeps a third of the cases ordinary. 4e-324 is
    // stored as the smallest subnormal, so a scaled number becomes either zero or that one value
    // with a sign.
    static const double kScales[] = {1.0, 1.0, 1.0, 1e-300, 1e300, 1e-6, 1e6, 4e-324, 1.7e308};
    scale_ = kScales[below(sizeof(kScales) / sizeof(kScales[0]))];
    snap_ = below(3) == 0;
    non_finite_ = allow_non_finite && below(6) == 0;
    bad_ = false;
  }
  // Tells whether a NaN or infinity was drawn on purpose in this case, not merely whether it was
  // allowed. It stays set until new_case, so the moment a test reads it decides which inputs the
  // answer covers.
  bool had_non_finite() const { return bad_; }
  double scale() const { return scale_; }

  // Gives 0..n-1, and 0 for n = 0, where n - 1 would wrap around. That 0 is not a valid index into
  // an empty table, so callers check for emptiness before indexing.
  std::size_t below(std::size_t n) { return n ? std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_) : 0; }
  double unit() { return std::uniform_real_distribution<double>(-1.0, 1.0)(rng_); }

  double number() {
    // The order of the tests matters for replay: a case without non-finite values draws nothing
    // from the generator here.
    if (non_finite_ && below(40) == 0) {
      bad_ = true;
      static const double kBad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity()};
      return kBad[below(3)];
    }
    double u = unit();
    // Leaves nine possible values from -1 to 1 in steps of 0.25; for example 0.3 becomes
    // round(1.2) / 4 = 0.25. The snap comes before scaling, so equal values stay equal at every
    // scale.
    if (snap_) u = std::round(u * 4) / 4;
    return u * scale_;
  }
  P point() {
    // One draw in eight returns an earlier point bit for bit, which gives exact duplicates even
    // when snapping is off.
    if (!recent_.empty() && below(8) == 0) return recent_[below(recent_.size())];
    // A third of the points have z = 0. The order in which the arguments draw is up to the
    // compiler, so a seed repeats a run on the same toolchain but not necessarily on another.
    P p(number(), number(), below(3) == 0 ? 0.0 : number());
    recent_.push_back(p);
    // Keeps the sixteen newest points, so repeats fall close together in the input.
    if (recent_.size() > 16) recent_.erase(recent_.begin());
    return p;
  }
  void forget() { recent_.clear(); }

  // A closed loop: a noisy circle (sometimes crossing itself), a line, or
  // scattered points.
  std::vector<P> loop(std::size_t n) {
    // Kind 0 is a single turn, kind 1 winds three times, kind 2 is a line and kind 3 is scattered.
    // Only kind 3 goes through point(), so only its points can be repeated later from the recent
    // list.
    std::vector<P> out;
    const std::size_t kind = below(4);
    for (std::size_t i = 0; i < n; ++i) {
      // Tripling the angle makes the loop pass over itself. With n = 12 each step is 90 degrees,
      // so the same four directions come round three times at different radii.
      const double a = 2 * M_PI * double(i) / double(n ? n : 1) * (kind == 1 ? 3 : 1);
      if (kind <= 1) {
        // The radius varies between 0.8 and 1.2 before scaling, which makes the outline concave in
        // places.
        const double r = 1 + 0.2 * unit();
        out.emplace_back(r * std::cos(a) * scale_, r * std::sin(a) * scale_, 0.1 * unit() * scale_);
        if (non_finite_ && below(40) == 0) {
          out.back().x = std::numeric_limits<double>::quiet_NaN();
          bad_ = true;
        }
      } else if (kind == 2) {
        const double t = double(i) / double(n ? n : 1);
        // The points lie on y = x, so the closed loop folds back on itself with no area. A quarter
        // of them are nudged by up to 1e-12 of the scale, which makes nearly collinear triples as
        // well as exact ones.
        out.emplace_back(t * scale_, (t + (below(4) == 0 ? 1e-12 * unit() : 0.0)) * scale_, 0.0);
      } else {
        out.push_back(point());
      }
    }
    return out;
  }

 private:
  std::mt19937_64 rng_;
  double scale_ = 1.0;
  bool snap_ = false;
  bool non_finite_ = false;
  bool bad_ = false;
  std::vector<P> recent_;
};

// The small counts cover loops that cannot form a triangle, and 149 to 151 straddle a table limit
// of 150.
std::size_t hostile_count(Hostile& h) {
  static const std::size_t kCounts[] = {0, 1, 2, 3, 4, 5, 8, 20, 149, 150, 151};
  return kCounts[h.below(sizeof(kCounts) / sizeof(kCounts[0]))];
}

// --- Triangulator ---------------------------------------------------------

void check_triangles(const ConstrainedDelaunay& cd) {
  // Corners are pointers into cd.vertices, so the test is a half-open address range. With an empty
  // table first equals last, and any triangle at all fails.
  const Vertex* first = cd.vertices.data();
  const Vertex* last = first + cd.vertices.size();
  for (const auto& t : cd.triangles) {
    for (const Vertex* c : t.corners) {
      // A failed ASSERT leaves only this helper. Callers therefore look at HasFatalFailure()
      // afterwards to stop the remaining rounds.
      ASSERT_TRUE(c >= first && c < last) << "triangle corner outside the vertex table";
    }
  }
}

TEST(GeometryStress, TessellateOneCall) {
  Hostile h(first_seed());
  // One address serves as the data pointer of every vertex. It lives outside the loop, so it
  // outlasts each triangulator.
  int data_tag = 0;
  for (int round = 0; round < rounds(60); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    h.new_case(true);
    h.forget();
    ConstrainedDelaunay::Polygon boundary;
    for (const P& p : h.loop(hostile_count(h))) boundary.emplace_back(p.x, p.y, &data_tag);
    // Only the boundary must be finite: free points and edges that are not
    // are left out.
    bool boundary_bad = false;
    // Records whether any boundary coordinate is non-finite, because only then is the result
    // required to be zero. Bad holes, free points or edges must not affect that expectation.
    for (const Vertex& v : boundary) boundary_bad |= !std::isfinite(v.x) || !std::isfinite(v.y);
    std::list<ConstrainedDelaunay::Polygon> holes;
    for (std::size_t k = h.below(3); k > 0; --k) {
      holes.emplace_back();
      // Halving shrinks a circular hole to radii of 0.4 to 0.6, inside a circular boundary. The
      // line and scattered kinds can still touch or cross it.
      for (const P& p : h.loop(h.below(6))) holes.back().emplace_back(p.x * 0.5, p.y * 0.5, &data_tag);
    }
    std::vector<Vertex> points;
    for (std::size_t k = h.below(20); k > 0; --k) {
      const P p = h.point();
      points.emplace_back(p.x, p.y, &data_tag);
    }
    std::vector<Triangulator2D::Edge> edges;
    std::vector<Vertex> all(boundary.begin(), boundary.end());
    all.insert(all.end(), points.begin(), points.end());
    for (std::size_t k = h.below(10); k > 0; --k) {
      // Two edges in three join existing vertices, so many constraints run through the
      // triangulation's own points. Both picks may hit the same vertex, which gives an edge of no
      // length.
      if (!all.empty() && h.below(3) != 0) {
        const Vertex& a = all[h.below(all.size())];
        const Vertex& b = all[h.below(all.size())];
        // The id is -1, 0 or 1.
        edges.emplace_back(a.x, a.y, b.x, b.y, int32_t(h.below(3)) - 1);
      } else {
        const P a = h.point(), b = h.point();
        edges.emplace_back(a.x, a.y, b.x, b.y);
      }
    }
    static const int32_t kDivisions[] = {0, 1, 2, 10, 100, -3};
    const int32_t divisions = kDivisions[h.below(6)];
    ConstrainedDelaunay cd;
    const double step = cd.tessellate(boundary, holes, points, edges, divisions, h.below(4) == 0, 1.0);
    // The returned step must be finite even when the input was refused, because callers get no
    // other status from this call.
    ASSERT_TRUE(std::isfinite(step));
    if (boundary_bad) {
      EXPECT_EQ(step, 0.0);
    }
    check_triangles(cd);
    if (HasFatalFailure()) return;
  }
}

TEST(GeometryStress, TessellateIncremental) {
  Hostile h(first_seed() + 1);
  int data_tag = 0;
  for (int round = 0; round < rounds(60); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    h.new_case(true);
    h.forget();
    // A call sequence starts with begin(), then takes the pushes, and end() triangulates. A fresh
    // object each round keeps one round's tables out of the next.
    ConstrainedDelaunay cd;
    cd.begin();
    std::vector<P> pushed;
    for (const P& p : h.loop(hostile_count(h))) {
      cd.push_boundary(p.x, p.y, &data_tag);
      pushed.push_back(p);
    }
    // Holes open only through the count table; a caller that writes it
    // itself may also claim more hole vertices than it pushes.
    for (std::size_t k = h.below(3); k > 0; --k) {
      // The zero count has to be added before the vertices of the hole, since the newest entry is
      // the one they belong to.
      cd.sizes_of_holes.push_back(0);
      for (const P& p : h.loop(h.below(6))) {
        cd.push_hole_vertex(p.x, p.y, &data_tag);
        pushed.push_back(p);
      }
      // Claims up to 999 vertices more than were pushed, so a reader that trusted the table would
      // run past the stored points.
      if (h.below(5) == 0) cd.sizes_of_holes.back() += uint32_t(h.below(1000));
    }
    for (std::size_t k = h.below(20); k > 0; --k) {
      const P p = h.point();
      switch (h.below(3)) {
        case 0: cd.push_vertex(p.x, p.y); break;
        case 1: cd.push_vertex_ex(p.x, p.y, &data_tag); break;
        default: cd.push_point(p.x, p.y, &data_tag); break;
      }
      pushed.push_back(p);
    }
    for (std::size_t k = h.below(10); k > 0; --k) {
      const P a = pushed.empty() || h.below(3) == 0 ? h.point() : pushed[h.below(pushed.size())];
      const P b = pushed.empty() || h.below(3) == 0 ? h.point() : pushed[h.below(pushed.size())];
      cd.push_constraint_edge(Triangulator2D::Edge(a.x, a.y, b.x, b.y, int32_t(h.below(2))));
    }
    // Shifts the count by -200 to 199, which can make it negative or larger than the number of
    // vertices pushed.
    if (h.below(6) == 0) cd.boundary_count += int32_t(h.below(400)) - 200;
    const bool ok = cd.end();
    // Refusing such input is a valid outcome. Corners are checked only after a successful end().
    if (!ok) continue;
    check_triangles(cd);
    if (HasFatalFailure()) return;
  }
}

// --- Surface builder --------------------------------------------------------

VertexInfo loop_vertex(Hostile& h, const P& p) {
  // Builds a loop vertex as a caller would, a third of them with a normal. HAS_NORMAL is set only
  // where the fields are filled in, and one such normal in five is a plain P(), so a flag does not
  // guarantee a usable direction.
  VertexInfo v;
  v.position = p;
  v.flags = MeshBuilder::FIXED | MeshBuilder::ON_LOOP;
  if (h.below(3) == 0) {
    v.normal = h.below(5) == 0 ? P() : P(h.unit(), h.unit(), h.unit());
    v.normal_kind = int32_t(h.below(5));
    v.edge_step = int32_t(h.below(5)) - 2;
    v.flags |= MeshBuilder::HAS_NORMAL;
  }
  return v;
}

void check_mesh(const MeshBuilder::Mesh& mesh) {
  // Checks every position, including vertices no triangle uses, and then that each index is below
  // the vertex count. An empty mesh passes only if it has no triangles.
  const std::size_t n = mesh.vertices.size();
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_TRUE(finite(mesh.vertices[i].position)) << "vertex " << i << " not finite";
  }
  for (const MeshModel::TriangleIndices& t : mesh.triangles) {
    for (unsigned k = 0; k < 3; ++k) ASSERT_LT(t.c[k], n) << "triangle names a missing vertex";
  }
}

// Loads the builder as the create and resample adapters do.
void load(MeshBuilder& builder, Hostile& h, std::size_t loop_count, std::size_t sketch_count) {
  // The builder is reused between rounds, so the old tables have to go before new vertices are
  // appended.
  builder.clear_data();
  for (const P& p : h.loop(loop_count)) builder.outer_loop.push_back(loop_vertex(h, p));
  for (std::size_t k = 0; k < sketch_count; ++k) {
    MeshBuilder::PointInfo info;
    // One point in four copies the position of a loop vertex, so a sketch point can coincide with
    // the boundary.
    info.position = h.below(4) == 0 && !builder.outer_loop.empty()
                        ? builder.outer_loop[h.below(builder.outer_loop.size())].position
                        : P(0.5 * h.unit() * h.scale(), 0.5 * h.unit() * h.scale(), h.unit() * h.scale());
    info.flags = MeshBuilder::FIXED;
    builder.point_infos.push_back(info);
    // A full sketch_points skips the vertex, but its point_infos entry stays. The two tables match
    // index for index only up to that limit.
    if (builder.sketch_points.full()) continue;
    VertexInfo v;
    v.position = info.position;
    v.flags = MeshBuilder::FIXED;
    // Read before the push, so it is the vertex's own index: the first gets 0, the second 1.
    v.point_index = int32_t(builder.sketch_points.size());
    builder.sketch_points.push_back(v);
  }
}

std::vector<MeshBuilder::ConstraintEdge3D> constraint_edges(Hostile& h, const MeshBuilder& builder) {
  std::vector<MeshBuilder::ConstraintEdge3D> edges;
  for (std::size_t k = h.below(6); k > 0; --k) {
    MeshBuilder::ConstraintEdge3D e;
    // With both tables filled, half the ends are sketch points, a quarter loop vertices and a
    // quarter free points. Both ends may be the same, which yields an edge of no length.
    auto pick = [&]() {
      if (!builder.sketch_points.empty() && h.below(2) == 0)
        return builder.sketch_points[h.below(builder.sketch_points.size())].position;
      if (!builder.outer_loop.empty() && h.below(2) == 0)
        return builder.outer_loop[h.below(builder.outer_loop.size())].position;
      return h.point();
    };
    e.start_point = pick();
    e.end_point = pick();
    e.curve_id = int32_t(h.below(3)) - 1;
    edges.push_back(e);
  }
  return edges;
}

TEST(GeometryStress, BuildAndRemesh) {
  Hostile h(first_seed() + 2);
  // One builder serves all rounds, so anything a refused or finished round leaves behind meets the
  // next input.
  auto builder = std::make_unique<MeshBuilder>();
  for (int round = 0; round < rounds(25); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Edge splitting takes its jitter from std::rand, which the Hostile generator does not
    // control. Seeding by round number makes a failing round repeatable.
    std::srand(unsigned(round));
    h.new_case(false);
    h.forget();
    static const std::size_t kLoop[] = {0, 1, 2, 3, 4, 6, 12, 24, 40, 150};
    load(*builder, h, kLoop[h.below(10)], h.below(8));
    const auto edges = constraint_edges(h, *builder);
    if (h.below(2) == 0) {
      // The mesh is examined only when the call reports success; a refusal of hostile input counts
      // as a pass.
      if (builder->build(edges, 1.0, P(), P())) check_mesh(builder->mesh);
    } else {
      std::vector<VertexInfo> inner;
      for (std::size_t k = h.below(8); k > 0; --k) {
        VertexInfo v;
        v.position = h.point();
        inner.push_back(v);
      }
      if (builder->remesh(inner, edges, 1.0)) check_mesh(builder->mesh);
    }
    if (HasFatalFailure()) return;
  }
}

TEST(GeometryStress, PlanarFaces) {
  Hostile h(first_seed() + 3);
  auto builder = std::make_unique<MeshBuilder>();
  for (int round = 0; round < rounds(80); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    h.new_case(false);
    h.forget();
    builder->clear_data();
    const std::size_t outer = hostile_count(h);
    for (const P& p : h.loop(outer)) builder->outer_loop.push_back(loop_vertex(h, p));
    // Taken from the loop itself rather than from the requested count, because the vertices that
    // went in are what uses up the shared limit.
    std::size_t total = builder->outer_loop.size();
    for (std::size_t k = h.below(3); k > 0; --k) {
      builder->holes.emplace_back();
      for (const P& p : h.loop(h.below(6))) {
        // The limit applies to the outer loop and all holes together. Stopping here may leave the
        // last hole short or empty, which is itself a useful input.
        if (total >= MeshBuilder::kMaxVertices) break;
        // Scaling x and y by 0.3 puts a circular hole at radii of 0.24 to 0.36. The z value is
        // left alone, so the hole need not lie in the loop's plane.
        builder->holes.back().push_back(loop_vertex(h, P(p.x * 0.3, p.y * 0.3, p.z)));
        ++total;
      }
    }
    const P normal = h.below(5) == 0 ? P() : P(h.unit(), h.unit(), h.unit());
    if (builder->build_face(normal, false, true)) check_mesh(builder->mesh);
    if (HasFatalFailure()) return;
  }
}

// --- Edge splits -------------------------------------------------------------

void check_split(bool ok, const std::vector<P>& chord, const std::vector<P>& placed, int32_t count, bool finite_input) {
  // A refused split must leave both lists empty, so a caller that ignores the result does not read
  // partial points.
  if (!ok) {
    EXPECT_TRUE(chord.empty());
    EXPECT_TRUE(placed.empty());
    return;
  }
  EXPECT_GE(count, 0);
  // Any accepted count below 2 gives just the two ends, and a larger one gives count + 1 points: 7
  // pieces make 8.
  const std::size_t expected = count < 2 ? 2 : std::size_t(count) + 1;
  EXPECT_EQ(chord.size(), expected);
  EXPECT_EQ(placed.size(), expected);
  (void)finite_input;
  for (const P& p : chord) EXPECT_TRUE(finite(p)) << p.x << " " << p.y << " " << p.z;
  for (const P& p : placed) EXPECT_TRUE(finite(p)) << p.x << " " << p.y << " " << p.z;
}

TEST(GeometryStress, EdgeSplits) {
  Hostile h(first_seed() + 4);
  static const int32_t kCounts[] = {-1, 0, 1, 2, 3, 7, 50, 1000001, std::numeric_limits<int32_t>::min()};
  for (int round = 0; round < rounds(300); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    h.new_case(true);
    h.forget();
    // The four draws happen in the written order, because each declarator is initialised before
    // the next, unlike the arguments of a single call.
    const P prev = h.point(), s = h.point(), e = h.point(), next = h.point();
    const P ns = h.below(4) == 0 ? P() : h.point(), ne = h.point();
    const int32_t count = kCounts[h.below(sizeof(kCounts) / sizeof(kCounts[0]))];
    const bool finite_input = !h.had_non_finite();
    std::vector<P> chord, placed;
    const std::size_t operation = h.below(3);
    SCOPED_TRACE("operation " + std::to_string(operation) + " scale " + std::to_string(h.scale()));
    switch (operation) {
      // The split runs while the arguments are evaluated, but chord and placed are passed by
      // reference, so the check sees the filled lists whatever the evaluation order.
      case 0: check_split(MeshBuilder::split_edge_on_line(s, e, chord, placed, count), chord, placed, count,
                          finite_input);
        break;
      case 1:
        check_split(MeshBuilder::split_edge_on_surface(s, e, ns, ne, chord, placed, count), chord, placed, count,
                    finite_input);
        break;
      default:
        check_split(MeshBuilder::split_edge_on_contour(prev, s, e, next, h.below(2), h.below(2), chord, placed,
                                                       count),
                    chord, placed, count, finite_input);
        break;
    }
    std::vector<P> samples(h.below(6)), out;
    for (P& p : samples) p = h.point();
    MeshBuilder::sample_edge_on_contour(prev, s, e, next, h.below(2), h.below(2), samples, out);
    // One output is required per sample, even for bad input, so that results can be matched to
    // samples by index.
    EXPECT_EQ(out.size(), samples.size());
    // Read again here because the sample values were drawn since the earlier reading and may have
    // added a NaN.
    if (!h.had_non_finite()) {
      for (const P& p : out) EXPECT_TRUE(finite(p)) << "sampled contour point not finite";
    }
    if (HasFailure()) return;
  }
}

// --- Whole-mesh resampling ------------------------------------------------------

TEST(GeometryStress, ResampleMeshXxx) {
  Hostile h(first_seed() + 5);
  for (int round = 0; round < rounds(40); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::srand(unsigned(round));
    h.new_case(false);
    h.forget();
    // A fan or strip over a loop, with a few faces of hostile shape.
    const std::size_t n = std::max<std::size_t>(hostile_count(h), 1);
    std::vector<VertexInfo> vertices;
    for (const P& p : h.loop(n)) {
      VertexInfo v;
      v.position = p;
      // A quarter of the vertices are fixed on a contour, a quarter carry a surface normal and
      // half are plain, so neighbouring pairs mix all the edge kinds.
      switch (h.below(4)) {
        case 0: v.flags = MeshBuilder::FIXED | MeshBuilder::ON_CONTOUR; break;
        case 1:
          v.flags = MeshBuilder::HAS_SURFACE_NORMAL;
          v.surface_normal = P(h.unit(), h.unit(), h.unit());
          break;
        default: break;
      }
      vertices.push_back(v);
    }
    std::vector<std::vector<uint32_t>> faces;
    const uint32_t m = uint32_t(vertices.size());
    // Each face is a flat list of pairs, a vertex index followed by a 0 or 1. The fan joins vertex
    // 0 to each following pair, so m = 4 gives (0, 1, 2) and (0, 2, 3). Writing i + 1 < m avoids
    // an unsigned underflow and gives no face for fewer than three vertices.
    for (uint32_t i = 1; i + 1 < m; ++i) faces.push_back({0, uint32_t(h.below(2)), i, 0, i + 1, uint32_t(h.below(2))});
    for (std::size_t k = h.below(3); k > 0; --k) {
      std::vector<uint32_t> face;
      const std::size_t corners = h.below(7);
      for (std::size_t c = 0; c < corners; ++c) {
        // One corner in ten is drawn from a range three wider, so it may name index m to m + 2,
        // which does not exist. Faces with 0 to 6 corners also cover those too small to have an
        // area.
        face.push_back(uint32_t(h.below(m + (h.below(10) == 0 ? 3 : 0))));
        face.push_back(uint32_t(h.below(2)));
      }
      faces.push_back(face);
    }
    static const uint32_t kBoundary[] = {0, 1, 3, 150, 151, 0xFFFFFFFFu};
    // Half the rounds count every vertex as boundary. The others use fixed values that may exceed
    // the table, up to the largest 32-bit number.
    uint32_t boundary = h.below(2) == 0 ? m : kBoundary[h.below(6)];
    auto set = std::make_unique<MeshBuilder::Mesh>();
    auto builder = std::make_unique<MeshBuilder>();
    std::vector<MeshBuilder::SplitInfo> splits;
    if (!surface::build_resampling_input(vertices, faces, *set)) continue;
    if (!builder->resample_mesh_xxx(*set, boundary, splits)) continue;
    check_mesh(builder->mesh);
    for (const auto& s : splits) {
      for (const auto& v : s.split_vertices) {
        EXPECT_TRUE(finite(v.chord_point) && finite(v.placed_point));
        // The size is cast to a signed type so that -1, the mark for no loop vertex, passes. An
        // unsigned comparison would turn it into 4294967295.
        EXPECT_LT(v.outer_loop_index, int32_t(builder->outer_loop.size()));
      }
    }
    if (HasFatalFailure() || HasFailure()) return;
  }
}

TEST(GeometryStress, FitPlaneToPoints) {
  Hostile h(first_seed() + 6);
  for (int round = 0; round < rounds(200); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    h.new_case(true);
    h.forget();
    std::vector<P> points = h.loop(hostile_count(h));
    double plane[4] = {0, 0, 0, 0};
    const bool ok = surface::fit_plane_to_points(points, plane);
    // Too few points or any non-finite one must be refused. Finite sets of three or more may go
    // either way, since collinear or coincident points need not define a plane.
    if (h.had_non_finite() || points.size() < 3) {
      EXPECT_FALSE(ok);
    }
    if (ok) {
      for (double v : plane) EXPECT_TRUE(std::isfinite(v));
    }
    if (HasFailure()) return;
  }
}

// --- Bezier --------------------------------------------------------------------

BezierPolygon polygon(Hostile& h) {
  BezierPolygon p;
  for (unsigned i = 0; i < 4; ++i) p[i] = h.point();
  return p;
}

TEST(GeometryStress, BezierOperations) {
  Hostile h(first_seed() + 7);
  for (int round = 0; round < rounds(300); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    h.new_case(true);
    h.forget();
    BezierSamples samples;
    // Between 0 and 18 samples, where 18 is also the most that the sampling check further down
    // accepts in a result.
    const std::size_t n = h.below(19);
    std::vector<P> line = h.loop(n);
    for (const P& p : line) samples.push_back(p);
    // Taken after the samples but before the control points are drawn, so it speaks for the
    // samples alone. The reading two lines below covers both.
    const bool finite_input = !h.had_non_finite();
    BezierPolygon fitted = polygon(h);
    const bool control_finite = !h.had_non_finite();
    double error = -1;
    std::vector<double> params;
    // The polygon goes in with hostile control points and is passed on to the later calls even if
    // the fit is refused, so those calls meet unfitted curves too.
    const bool ok = Bezier3D::fit_to_points(fitted, samples, error, h.below(2) ? &params : nullptr);
    if (ok) {
      EXPECT_TRUE(finite_input);
      for (unsigned i = 0; i < 4; ++i) EXPECT_TRUE(finite(fitted[i])) << "fitted control point not finite";
      EXPECT_TRUE(std::isfinite(error));
    }
    BezierSamples mapped;
    Bezier3D::map_points_to_bezier(fitted, samples, mapped);
    EXPECT_EQ(mapped.size(), samples.size());
    if (ok) {
      for (const P& p : mapped) EXPECT_TRUE(finite(p)) << "mapped point not finite";
    }
    const P probe = h.point();
    const double t = Bezier3D::find_t(fitted, probe);
    // By now the probe has been drawn as well, so all three conditions together mean a fitted
    // curve and finite input throughout.
    if (ok && control_finite && !h.had_non_finite()) {
      EXPECT_FALSE(std::isnan(t));
    }
    BezierSamples sampled;
    const unsigned count = unsigned(h.below(25));
    const bool sample_ok = Bezier3D::sample(fitted, count, sampled);
    // Success depends on the count alone: 0 and 1 are refused. A request for 24 points succeeds,
    // but the result may hold no more than 18.
    EXPECT_EQ(sample_ok, count >= 2);
    EXPECT_LE(sampled.size(), std::size_t(18));
    BezierWeights weights;
    Bezier3D::get_bezier_motion_weights(fitted, h.point(), h.point(), weights);
    // Unlike the checks above, this one has no condition: the weights must be finite even for a
    // curve or point containing NaN.
    for (unsigned i = 0; i < 4; ++i) EXPECT_TRUE(std::isfinite(weights[i])) << "motion weight not finite";
    if (HasFailure()) return;
  }
}

TEST(GeometryStress, BezierCube) {
  Hostile h(first_seed() + 8);
  for (int round = 0; round < rounds(60); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    h.new_case(true);
    h.forget();
    // Twelve lists match the twelve edges of a cube. One round in eight passes anything from 0 to
    // 13 lists to exercise the count check.
    std::vector<BezierSamples> lists(h.below(8) == 0 ? h.below(14) : 12);
    for (BezierSamples& list : lists) {
      for (const P& p : h.loop(h.below(19))) list.push_back(p);
    }
    BezierCube3D cube;
    if (!cube.create(lists)) continue;
    for (int k = 0; k < 5; ++k) {
      // Parameters run from -1 to 1, so about half of them lie outside the unit cube and
      // extrapolate.
      const P v = cube.value(h.unit(), h.unit(), h.unit());
      // At the scales 1e300 and 1.7e308 blending may overflow, so an infinite point is accepted
      // there but nowhere else.
      EXPECT_TRUE(finite(v) || h.scale() > 1e200) << "cube point not finite";
    }
    if (HasFailure()) return;
  }
}

// --- Faults the stress found, each on its smallest input ----------------------

struct FarEndsCase {
  const char* name;
  P start;
  P end;
  // Makes the test runner print the case name instead of the raw bytes of the struct.
  friend void PrintTo(const FarEndsCase& c, std::ostream* os) { *os << c.name; }
};

class SplitFarEnds : public testing::TestWithParam<FarEndsCase> {};

// Ends whose distance overflows or whose squared distance underflows used to
// be split into their two ends only, reported as success.
TEST_P(SplitFarEnds, EveryChordPointIsThereAndFinite) {
  const FarEndsCase& c = GetParam();
  std::vector<P> chord, placed;
  ASSERT_TRUE(MeshBuilder::split_edge_on_line(c.start, c.end, chord, placed, 4));
  ASSERT_EQ(chord.size(), 5u);
  for (std::size_t i = 1; i < chord.size(); ++i) {
    EXPECT_TRUE(finite(chord[i]));
    // Every case rises in x, so strict order also catches points that collapse onto an end. The
    // subnormal case still has room for this: 4e-320 / 4 is about two thousand times the smallest
    // double.
    EXPECT_LT(chord[i - 1].x, chord[i].x) << "chord points out of order";
  }
  // The ends must be the input values themselves, not recomputed ones, so that adjoining edges
  // still meet.
  EXPECT_EQ(chord.front(), c.start);
  EXPECT_EQ(chord.back(), c.end);
}

INSTANTIATE_TEST_SUITE_P(
    Extremes, SplitFarEnds,
    testing::Values(FarEndsCase{"overflowing distance", P(-1.5e308, 0, 0), P(1.5e308, 1e308, 0)},
                    FarEndsCase{"largest doubles", P(-1.7976931348623157e308, 0, 0), P(1.7976931348623157e308, 0, 0)},
                    FarEndsCase{"subnormal distance", P(0, 0, 0), P(4e-320, 1e-321, 0)}));

// Positions and normals near 1e300 overflowed the tangent-plane products and
// placed every inner point at NaN, reported as success.
TEST(SplitOnSurfaceFarEnds, PlacedPointsStayFinite) {
  std::vector<P> chord, placed;
  // Here both a position and a normal are near 1e300, so a plain product of the two would be about
  // 1e600, beyond the range of a double.
  ASSERT_TRUE(MeshBuilder::split_edge_on_surface(P(-1e300, 0, 0), P(1e300, 0, 0), P(-1e300, 0, 1e300),
                                                 P(1e300, 0, 1e300), chord, placed, 4));
  ASSERT_EQ(placed.size(), 5u);
  for (const P& p : placed) EXPECT_TRUE(finite(p)) << p.x << " " << p.y << " " << p.z;
  // The normals tilt outwards, so the middle of the edge rises above the chord.
  EXPECT_GT(placed[2].z, 0.0);
}

// Newton's step overflowed on a curve near 1e300 and answered NaN.
TEST(BezierFindTFarCurve, ParameterStaysFinite) {
  BezierPolygon p;
  p[0] = P(0, 0, 0);
  p[1] = P(1e300, 1e300, 0);
  p[2] = P(2e300, -1e300, 0);
  p[3] = P(3e300, 0, 0);
  // The control points are evenly spaced in x, so x = 3e300 * t and the probe lies straight above
  // the point at t = 0.5. The test asks only for a finite value within 0 to 1, not for that
  // particular one.
  const double t = Bezier3D::find_t(p, P(1.5e300, 1e300, 0));
  EXPECT_TRUE(std::isfinite(t));
  EXPECT_GE(t, 0.0);
  EXPECT_LE(t, 1.0);
}

// Two samples whose difference overflows gave a polygon of infinities and
// answered success.
TEST(BezierFitFarEnds, TwoSamplesWhoseDifferenceOverflowsAreRefused) {
  BezierSamples samples;
  // The samples are each finite, but their difference of 3e308 exceeds the largest double, about
  // 1.8e308.
  samples.push_back(P(-1.5e308, 0, 0));
  samples.push_back(P(1.5e308, 0, 0));
  BezierPolygon p;
  // Fills the polygon with recognisable values, so that any write by the refused fit shows up in
  // the comparison below.
  for (unsigned i = 0; i < 4; ++i) p[i] = P(i, i, i);
  double error = -1;
  EXPECT_FALSE(Bezier3D::fit_to_points(p, samples, error, nullptr));
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(p[i], P(i, i, i)) << "polygon changed by a refused fit";
}

}  // namespace
