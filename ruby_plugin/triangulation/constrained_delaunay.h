// The 2D constrained Delaunay triangulator as callers see it: an outer
// boundary, holes, free points and constraint edges go in, each vertex with
// an opaque pointer of the caller's; triangles inside the boundary and
// outside the holes come out, their corners pointing into `vertices`.
//
// Two ways in: the incremental begin / push_* / end, and the one-call
// tessellate, which can also scatter interior grid points. The result stays
// in `vertices` and `triangles` until the next run on the same object.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "triangulation/polygon.h"
#include "triangulation/triangulator_types.h"

class ConstrainedDelaunay {
 public:
  using vertex = Triangulator2D::vertex;
  using Edge = Triangulator2D::Edge;
  using triangle = Triangulator2D::triangle;
  // The form in which callers hand over the boundary and each hole.
  using Polygon = Triangulator2D::PolygonBase<std::list<Triangulator2D::vertex>>;

  // How many leading entries of `vertices` form the outer polygon.
  std::int32_t boundary_count = 0;
  // Vertex count of each hole; hole vertices follow the boundary in order.
  std::vector<std::uint32_t> sizes_of_holes;
  // Everything pushed, in push order: boundary, holes, then free vertices.
  std::vector<vertex> vertices;
  // Result of the last run; corners point into `vertices`, counterclockwise.
  std::vector<triangle> triangles;
  std::vector<Edge> constraint_edges;
  // Handed on to the mesh; changes nothing.
  double tolerance = 1.0;

  ConstrainedDelaunay() = default;

  // Starts a run: discards the previous input and result.
  void begin();
  // Appends a boundary vertex. The first `boundary_count` vertices are the
  // boundary whatever pushed them, so push the boundary first.
  void push_boundary(double x, double y, void* data);
  // Appends a vertex to the last hole; ignored when no hole is open (only
  // tessellate opens holes).
  void push_hole_vertex(double x, double y, void* data);
  // Appends a free vertex without data.
  void push_vertex(double x, double y);
  // Append a free vertex with the caller's data (the two are the same).
  void push_vertex_ex(double x, double y, void* data);
  void push_point(double x, double y, void* data);
  void push_constraint_edge(const Edge& edge);
  // Triangulates what was pushed. False only for input the mesh cannot take:
  // a boundary without extent or with a non-finite coordinate.
  bool end();
  bool tessellate_internal();

  // One call: boundary (either orientation), holes, extra points and
  // constraint edges; `data` travels with every vertex. With grid_divisions
  // > 0 the step is the larger side of the boundary's box divided by it, and
  // unless no_grid, interior grid points are added that lie inside the
  // boundary, farther than step / 20 from the lines of its edges and not on
  // one of `points`.
  // Returns the step on success (0 for 0 divisions) and 0.0 on failure,
  // including an empty or degenerate boundary.
  double tessellate(const Polygon& boundary, const std::list<Polygon>& holes, const std::vector<vertex>& points,
                    const std::vector<Edge>& edges, std::int32_t grid_divisions, bool no_grid, double tolerance);
};
