// Constrained triangulation of one outer polygon with holes, free vertices
// and constraint edges. Input is normalised into the unit square, inserted
// one vertex at a time into a large bounding triangle with Delaunay swaps
// that leave alone the edges already found on polygon and constraint
// segments (constraint_repair.cpp), every segment is then recovered by
// flipping the edges that cross it and the rest made Delaunay again
// (constraint_recovery.cpp), and the triangles inside the polygon and outside
// every hole are extracted.
// Output triangles point at the caller's records.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "triangulation/constraint_line_segments.h"
#include "triangulation/polygon.h"
#include "triangulation/polygon_index.h"
#include "triangulation/quad_edge_mesh.h"
#include "triangulation/triangulator_types.h"

namespace QuadEdgeMesh {

template <typename QEV, typename V>
class ConstrainedMesh {
 public:
  using EdgeT = Edge<V>;
  using Polygon = Triangulator2D::PolygonBase<std::vector<V>>;
  // One directed edge per live quad-edge, by id in unsigned order.
  using EdgeMap = std::map<std::uint32_t, EdgeT*>;

  EdgeContainer<QEV, V> container;
  Polygon polygon;
  std::vector<Polygon> holes;
  std::vector<V> free_vertices;
  std::array<V, 3> bounding_vertices;
  Triangulator2D::Rectangle2D<double> bounds;
  std::vector<Triangulator2D::Edge> constraint_edges;
  double tolerance = 1.0;

  ConstrainedMesh();
  ConstrainedMesh(const ConstrainedMesh&) = delete;
  ConstrainedMesh& operator=(const ConstrainedMesh&) = delete;

  // Copies [first, last) as the outer polygon, sets `bounds` (its box grown
  // by a tenth per side) and normalises. Must come before everything else.
  void set_polygon(V* first, V* last);
  // Appends a hole of normalised copies of [first, last).
  void add_hole(V* first, V* last);
  // Replaces the free vertices by normalised copies of [first, last).
  void set_vertices(V* first, V* last);
  // Replaces the constraint edges by normalised copies; an edge with an end
  // point outside the bounding triangle (or not a number) is dropped.
  void set_constraint_edges(const std::vector<Triangulator2D::Edge>& edges);

  // Whole pipeline; `triangles` is emptied first. Answers true.
  bool triangulate(std::vector<Triangulator2D::triangle>& triangles);

  // Walk from `starting_edge` to an edge whose left triangle holds x (or
  // that has x as an end point). If the walk circles, every triangle is
  // tested instead; null only when none holds x.
  EdgeT* locate_triangle(const V& x);
  // Inserts one mesh copy (which must stay in place) with Delaunay swaps;
  // duplicates and points outside the bounding triangle are left out.
  void insert_vertex(V& x);

  // Flood fill from the starting edge; leaves every `visited` flag set.
  void collect_all_edges(EdgeMap& map);
  // Record 0 of every live quad-edge in creation order (ascending id), with
  // `visited` cleared: the same edges as the fill, for passes whose tests do
  // not depend on an edge's direction.
  void live_edges(std::vector<EdgeT*>& edges);
  // The same edges as collect_all_edges, as a list in ascending id order.
  void collect_edges_in_order(std::vector<EdgeT*>& edges);
  void clear_visited_flags();
  // Triangles inside `polygon` and outside every hole, sorted by key.
  bool get_triangles(std::vector<Triangulator2D::triangle>& triangles);

  // Repair passes (constraint_repair.cpp). fix_polygons registers the holes
  // 0..last_hole (-1: none) and marks the edges on registered segments.
  void fix_polygons(std::int32_t last_hole);
  void fix_curve_triangles();
  bool should_swap_triangle(const ConstraintLineSegments& registry, const Triangulator2D::triangle& t) const;

  // Final passes (constraint_recovery.cpp). recover_constraints makes every
  // polygon, hole and constraint segment between two mesh vertices an edge
  // (split at the vertices that lie on it) by flipping the edges that cross
  // it, and marks those edges; a segment that crosses another marked edge is
  // left out, since no vertex is added. legalize then swaps unmarked edges
  // of the triangles inside the polygon until each passes the in-circle test.
  void recover_constraints();
  void legalize();

 private:
  // The flips and walks of recover_constraints (constraint_recovery.cpp).
  template <typename, typename>
  friend class SegmentRecovery;

  // Normalised copy of a caller's vertex; `data` points back at the record.
  V normalized_copy(V& source) const;
  double scale() const;
  // Strictly inside the bounding triangle; nothing else is inserted.
  bool insertable(const V& x) const;
  // The bounding triangle's own sides, which no pass may swap.
  bool is_hull(const QuadEdge<V>* q) const;
  EdgeT* walk(const V& x);
  // x strictly between e's ends and off its line by at most 1e-14, the
  // rounding that normalisation leaves on collinear input (on_edge's own
  // test is exact).
  bool near_edge(const V& x, EdgeT* e) const;
  // x's distance from the line through e's ends is far above what either
  // test allows (on_edge and near_edge are then both false).
  bool clearly_off_line(const V& x, EdgeT* e) const;
  EdgeT* scan_for_triangle(const V& x);
  // The triangle left (or right) of e as (e.Org, apex, ...) when that face
  // closes in three steps and no corner is a bounding vertex.
  bool face_triangle(EdgeT* e, bool left, Triangulator2D::triangle& t) const;
  bool segment_crosses_registered(const ConstraintLineSegments& registry, EdgeT* e) const;
  // Registers the segments of fix_polygons(last_hole) that are not yet in
  // registry_, and widens `box` by each new one.
  void register_new_segments(std::int32_t last_hole, Triangulator2D::Rectangle2D<double>& box);
  // Notes that e was made or swapped since the last repair pass began, and
  // lists it once for the next pass. Every change to an edge comes here.
  void touch(EdgeT* e) {
    QuadEdge<V>* q = e->quad_edge();
    if (q->touched != round_) touched_edges_.push_back(q);
    q->touched = round_;
  }
  // Whether extraction could keep the triangle left of e: no bounding
  // vertex, and its centroid inside by the test of get_triangles.
  bool inside_triangle(EdgeT* e);
  // When every ring is a chain of marked edges, the faces that meet across
  // unmarked edges form regions that lie wholly inside the domain or wholly
  // outside it. Numbers them, for region_inside, unless some face is not a
  // triangle. Swaps of unmarked edges keep every face in its region.
  void number_regions();
  // The domain answer for the face left of `face`, whose corners c run from
  // its origin, by its region: the answer of the centroid (cx, cy) of those
  // corners, which is the first one asked in the region, stands for every
  // face of the region whose centroid lies farther from its own sides than
  // the crossing test's rounding can reach, whichever corner it is summed
  // from. False, with nothing answered, for a sliver or without regions.
  bool region_inside(EdgeT* face, const V* const* c, double cx, double cy, bool& inside);

  std::array<const QuadEdge<V>*, 3> hull_{{nullptr, nullptr, nullptr}};
  // One registry serves every fix_polygons call of a run: the segments of
  // each call are those of the previous one followed by the next hole's.
  std::unique_ptr<ConstraintLineSegments> registry_;
  std::size_t registered_holes_ = 0;
  // Swaps of fix_curve_triangles that stayed: wanted even where not Delaunay.
  std::vector<QuadEdge<V>*> kept_bend_swaps_;
  std::uint32_t round_ = 0;
  // Edges touched since the last repair pass began (possibly since deleted).
  std::vector<QuadEdge<V>*> touched_edges_;
  // Number of the current walk, as stamped on the records it meets.
  std::uint32_t walk_round_ = 0;
  // Scratch of collect_edges_in_order, kept between calls.
  std::vector<EdgeT*> fill_slots_;
  std::vector<std::uint64_t> fill_ahead_;
  std::vector<std::size_t> fill_behind_;
  // Every ring segment ended as a chain of edges marked `ring` whose
  // vertices lie on it (set by recover_constraints).
  bool rings_whole_ = false;
  bool by_region_ = false;
  // Per region: 0 not asked yet, 1 inside, 2 outside.
  std::vector<std::uint8_t> region_answers_;
  // Domain tests: the polygon's, then each hole's; built on first use.
  std::unique_ptr<Triangulator2D::DomainIndex> domain_;
  std::size_t direct_tests_ = 0;
  bool in_domain(double x, double y);
};

using TriangulatorMesh = ConstrainedMesh<QuadEdgeVector<Triangulator2D::vertex>, Triangulator2D::vertex>;

}  // namespace QuadEdgeMesh
