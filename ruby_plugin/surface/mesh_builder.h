// The surface builder: turns a closed boundary loop of 3D points (with
// optional normals), interior sketch points and constraint edges into a smooth
// triangle mesh of at most 150 vertices. Its data and life cycle live here;
// each group of operations is implemented in its own source file:
//   plane_fitting.cpp            plane fit, frame and projection
//   normal_estimation.cpp        boundary/interior normals, mesh orientation
//   surface_relaxation.cpp       smoothing, normal and position diffusion
//   projected_triangulation.cpp  triangulation in the plane, planar faces
//   mesh_smoothing.cpp           smoothing that keeps vertices on a surface
//   build_pipeline.cpp           build (the surface) and remesh
// Not thread-safe: one builder is used from one thread at a time.
#pragma once

#include <cstdint>
#include <list>
#include <set>
#include <vector>

#include "surface/indexed_triangle_set.h"
#include "vesk/geometry.h"
#include "vesk/static_vector.h"

class ConstrainedDelaunay;

class MeshBuilder {
 public:
  using Point = vesk::Coordinate3D<double>;

  static constexpr uint32_t kMaxVertices = 150;

  // VertexInfo::flags bits.
  static constexpr uint32_t FIXED = 0x01;               // never moved by relaxation
  static constexpr uint32_t ON_LOOP = 0x02;             // outer loop or hole vertex
  static constexpr uint32_t HAS_NORMAL = 0x04;          // normal, kind and step from the caller
  static constexpr uint32_t HAS_SURFACE_NORMAL = 0x08;  // surface_normal is valid
  static constexpr uint32_t SPLIT = 0x10;               // inserted on a split edge
  static constexpr uint32_t ON_CONTOUR = 0x20;          // edges between two are split along a contour

  struct VertexInfo {
    Point position;
    Point normal;
    // Step from this vertex to the other end of the boundary edge its normal
    // belongs to, in mesh index space.
    int32_t edge_step = 0;
    // Index of the sketch point this vertex stands for, -1 for none.
    int32_t point_index = -1;
    // 0 none, 1 estimated, 2 given (orientation only), 3 given (also the
    // boundary-edge normal of the bending energy), other: given, as 1.
    int32_t normal_kind = 0;
    uint32_t flags = 0;
    Point surface_normal;
  };

  // A sketch point as loaded, and the mesh vertex that stands for it.
  struct PointInfo : VertexInfo {
    uint32_t vertex_index = 0xFFFFFFFFu;
  };

  struct ConstraintEdge3D {
    Point start_point;
    Point end_point;
    int32_t curve_id = -1;
  };

  // The projection plane {x : normal * x + offset = 0} with an in-plane frame.
  struct PlaneData {
    Point normal;
    double offset = 0.0;
    Point axis_u;
    Point axis_v;
    Point origin;
    // Area of the boundary loop projected into the plane; larger is better.
    double quality = 0.0;

    // The perpendicular projection of x into the plane, measured from origin.
    Point project_on_plane(const Point& x) const {
      return x - (normal * x + offset) * normal - origin;
    }
    // 2D frame coordinates of x, and the 3D point of frame coordinates.
    vesk::Coordinate2D<double> to_2d(const Point& x) const {
      const Point r = project_on_plane(x);
      return {r * axis_u, r * axis_v};
    }
    Point to_3d(double s, double t) const { return origin + s * axis_u + t * axis_v; }
  };

  struct SplitVertex {
    int32_t outer_loop_index = -1;  // -1 for the two end entries
    Point chord_point;
    Point placed_point;
  };

  // One split boundary edge, as the whole-mesh resampling reports it.
  struct SplitInfo {
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t pieces = 0;
    bool contour = false;
    std::vector<SplitVertex> split_vertices;
  };

  using Mesh = MeshModel::IndexedTriangleSet<VertexInfo>;
  using Loop = vesk::StaticVector<VertexInfo, kMaxVertices>;

  // Cosine of the curve smoothness angle, shared by all builders. Set at load
  // to cos(30 degrees converted with 3.14 for pi) and changed only by
  // set_curve_smoothness_threshold.
  static double NORMAL_ANGLE_THRESHOLD;
  // Sets the threshold from an angle in degrees, converted with 3.14 for pi
  // as the load-time value was. A non-finite angle changes nothing.
  static void set_curve_smoothness_threshold(double degrees);

  Mesh mesh;
  Loop outer_loop;
  std::vector<Loop> holes;
  Loop sketch_points;
  std::vector<PointInfo> point_infos;
  PlaneData plane;
  double grid_step = 0.0;
  std::vector<ConstraintEdge3D> constraint_edges;
  double tolerance = 1.0;
  // For each mesh vertex, every edge of every triangle around it.
  std::vector<std::set<MeshModel::EdgeInfo>> vertex_edges;

  // --- Data model ---------------------------------------------------------

  // Empties the loops, sketch points, point records, edge index and mesh;
  // keeps plane, grid_step, constraint_edges and tolerance.
  void clear_data();
  // Appends a fixed loop vertex at p; ignored when the loop is full.
  void add_outer_loop_vertex(const Point& p);
  // Whether the edge a-b is marked hard (bit 0 of its edge word) in the first
  // of a's triangles that holds it. set's vertex_triangles must be current.
  static bool is_hard_edge(const Mesh& set, uint32_t a, uint32_t b);

  // --- Plane fitting (plane_fitting.cpp) ---------------------------------

  // Mean of the loop positions; false (out zero) for an empty loop.
  bool get_center_of_mass(Point& out) const;
  // Least-squares plane through the loop: normal and offset only.
  bool fit_plane_points();
  // Plane normal along the dominant direction of the given loop normals;
  // false when there are none or they are spread out.
  bool fit_plane_boundary_normals();
  // Origin, axes and quality for the current normal and offset.
  bool set_plane_axis();
  // Area of the loop projected into the plane, in the axis frame / with the
  // normal (the latter needs no axes).
  double plane_projection_area() const;
  double plane_projection_area_3d() const;
  // Best of three decomposition planes through c and the boundary-normal plane.
  bool fit_plane_2(const Point& c);
  // The standard fit: fit_plane_2 and random planes, largest projected area
  // wins. Draws from the C library generator. False for fewer than 3 vertices.
  bool fit_plane_3();
  bool fit_plane_1();
  bool fit_plane_using_face_normal(const Point& n);
  void set_plane_axis_fast(const Point& p, const Point& direction);

  // --- Normals and orientation (normal_estimation.cpp) -------------------

  // Flips the plane when most given loop normals point against it.
  void preprocess_boundary_normals();
  // Then gives every loop vertex without a normal one interpolated along the
  // loop from the nearest given normals.
  void initialize_boundary_normals_average();
  // Gives every non-loop mesh vertex without a normal the inverse-distance
  // average of the loop normals.
  void initialize_internal_normals_average();
  // The caller-given normal of the boundary edge a-b stored on either end.
  bool get_edge_boundary_normal(uint32_t a, uint32_t b, Point& out, bool allow_kind_2) const;
  // Reverses every triangle when that agrees better with the boundary edge
  // normals (and the reference when use_reference): afterwards most triangle
  // normals point against them.
  void set_mesh_orientation_using_normals(const Point& reference, bool use_reference);
  void report_normals() const {}

  // --- Relaxation (surface_relaxation.cpp) -------------------------------

  void laplacian_smoothing(uint32_t passes, bool in_plane);
  void diffuse_normals_average(uint32_t passes);
  // The passes of diffuse_normals_average one at a time, for a caller that
  // moves positions in between. A pass recomputes only the vertices whose
  // own or neighbours' normals the last pass changed: the normals read no
  // positions, so the others would come out as they are. Valid while nothing
  // but positions changes between passes.
  class NormalDiffusion {
   public:
    explicit NormalDiffusion(MeshBuilder& builder) : builder_(builder) {}
    void pass();

   private:
    MeshBuilder& builder_;
    std::vector<char> stale_;        // per vertex: to recompute; empty before the first pass
    std::vector<uint32_t> changed_;  // vertices the last pass changed
    std::vector<Point> next_;
  };
  void diffuse_using_plane_normal(uint32_t passes);
  void build_edge_index();
  // Bending energy of one edge, -1 for a boundary edge without a kind-3 normal.
  double get_energy(const MeshModel::EdgeInfo& edge) const;
  void diffuse_minimum_edge_bending(uint32_t passes);
  void diffuse_minimum_area_planar(uint32_t passes, bool weighted);
  void diffuse_fit_to_normals(uint32_t passes);
  void initialize_internal_positions();

  // --- Triangulation in the plane (projected_triangulation.cpp) ----------

  // Triangulates the projected loop, holes, sketch points and extra points
  // with the constraint edges into mesh. False (mesh unchanged) when more than
  // 150 vertices would result or the triangulation has no triangle (the
  // projected loop encloses no area). A grid point under a sketch point is
  // left out, so every grid vertex belongs to a triangle.
  bool build_mesh(bool only_triangulate, bool no_grid, const std::vector<VertexInfo>* extra_points);
  // Replaces mesh by the triangulator's vertices and (reversed) triangles.
  void tesel_to_mesh(ConstrainedDelaunay& triangulator);
  // Re-triangulates the current vertices in the plane, keeping positions.
  void rebuild_mesh();
  void build_point_info();
  // Triangulates the outer loop and holes as one planar face. With use_normal
  // the plane passes through the loop's centroid with the unit direction of
  // normal (a unit normal kept as given); false for a zero or non-finite
  // normal and for one the outer loop encloses no area along: in its plane,
  // or so near it that the projection is thinner than about 1e-13 of its
  // size or than the rounding of its coordinates.
  bool build_face(const Point& normal, bool orient, bool use_normal);

  // --- Smoothing on a surface (mesh_smoothing.cpp) -----------------------

  // Moves each free vertex to its neighbours' centroid dropped onto the
  // nearest plane of its triangles as they stand now. The mesh's neighbour
  // and triangle lists must be current, as build_mesh and rebuild_mesh leave
  // them.
  void resample_mesh(uint32_t passes);
  void resample_mesh_2(uint32_t passes, const Mesh& reference);

  // --- Pipelines (build_pipeline.cpp) ------------------------------------

  // Builds the smooth surface from the loaded input. p and q are accepted and
  // not used. False when the plane cannot be fitted, the input is too big or
  // a position overflowed.
  bool build(const std::vector<ConstraintEdge3D>& edges, double tolerance, const Point& p,
             const Point& q);
  // Plain constrained triangulation of the loaded boundary with the given
  // interior vertices; no grid, no smoothing.
  bool remesh(std::vector<VertexInfo> vertices, const std::vector<ConstraintEdge3D>& edges,
              double parameter);

  // --- Edge splitting and contour sampling (edge_splitting.cpp) ----------
  // The split operations cut the edge start-end into `count` pieces: both
  // lists get start, then per inner chord point the point on the straight
  // edge (chord) and where it belongs (placed), then end. Counts 0 and 1 give
  // the ends only. False, with nothing appended, for a count above the
  // split's cap (1,000,000 on a line or surface, 10,000 on a contour) or
  // negative, for coincident ends and for non-finite input.

  // On the straight edge: placed equals chord.
  static bool split_edge_on_line(const Point& start, const Point& end, std::vector<Point>& chord,
                                 std::vector<Point>& placed, int32_t count);
  // On the surface given by the (not necessarily unit) normals at the ends.
  static bool split_edge_on_surface(const Point& start, const Point& end, const Point& start_normal,
                                    const Point& end_normal, std::vector<Point>& chord,
                                    std::vector<Point>& placed, int32_t count);
  // On the contour that continues from previous (when has_previous) through
  // start and end to next (when has_next): a cubic with both neighbours, a
  // circle with one, the straight edge with none or when the fit fails.
  static bool split_edge_on_contour(const Point& previous, const Point& start, const Point& end,
                                    const Point& next, bool has_previous, bool has_next,
                                    std::vector<Point>& chord, std::vector<Point>& placed, int32_t count);
  // Maps each of points onto the same contour model; out gets one entry per
  // input point, in order.
  static void sample_edge_on_contour(const Point& previous, const Point& start, const Point& end,
                                     const Point& next, bool has_previous, bool has_next,
                                     const std::vector<Point>& points, std::vector<Point>& out);

  // --- Edge subdivision for resampling (edge_subdivision.cpp) ------------
  // Cut the edge s-e of `table` (the vertex table of the mesh being
  // resampled) into pieces. Boundary edges append their new vertices to
  // outer_loop and one record to `splits`; interior edges add records to
  // `vertices` (whose addresses must stay put until the triangulation is
  // copied) and push them into the triangulator, contour edges as a chain of
  // constraint edges (also kept in constraint_edges). previous and next name
  // the vertices that continue the curve beyond s and e, -1 for none. Edges
  // naming no vertex of the table are ignored. Inner points off a curve are
  // jittered by up to 1e-4 per coordinate with the C library generator.

  // Piece count |e - s| / (0.495 * target_length) rounded half up, then the
  // boundary (contour when hard, else surface) or interior (contour when
  // both ends are ON_CONTOUR, else uniform) operation.
  void split_edge_xxx(std::list<VertexInfo>& vertices, ConstrainedDelaunay& triangulator,
                      std::vector<SplitInfo>& splits, const Loop& table, uint32_t s, uint32_t e,
                      int32_t previous, int32_t next, double target_length, bool boundary, bool hard);
  void split_boundary_uniform_xxx(const Loop& table, uint32_t s, uint32_t e, uint32_t pieces,
                                  std::vector<SplitInfo>& splits);
  void split_boundary_surface_xxx(const Loop& table, uint32_t s, uint32_t e, uint32_t pieces,
                                  std::vector<SplitInfo>& splits);
  void split_boundary_contour_xxx(const Loop& table, uint32_t s, uint32_t e, int32_t previous,
                                  int32_t next, uint32_t pieces, std::vector<SplitInfo>& splits);
  void split_edge_uniform_xxx(std::list<VertexInfo>& vertices, ConstrainedDelaunay& triangulator,
                              const Loop& table, uint32_t s, uint32_t e, uint32_t pieces);
  void split_edge_contour_xxx(std::list<VertexInfo>& vertices, ConstrainedDelaunay& triangulator,
                              const Loop& table, uint32_t s, uint32_t e, int32_t previous, int32_t next,
                              uint32_t pieces);
  void split_edge_surface_xxx(std::list<VertexInfo>& vertices, ConstrainedDelaunay& triangulator,
                              const Loop& table, uint32_t s, uint32_t e, uint32_t pieces);

  // --- Whole-mesh resampling (mesh_resampling.cpp) -----------------------

  // Rebuilds `set` (first boundary_count vertices: the closed boundary in
  // order) at about half its mean edge length into mesh, appending one split
  // record per boundary edge. The set's edge set and vertex-to-triangle lists
  // are rebuilt in place. False (builder partly filled) when the set has no
  // edge, names a vertex it does not hold, has a boundary longer than its
  // vertex table, when the plane cannot be fitted or the triangulation fails
  // or exceeds 150 vertices.
  bool resample_mesh_xxx(Mesh& set, uint32_t boundary_count, std::vector<SplitInfo>& splits);
  // The FIXED vertex around a that best continues the line from b through a;
  // -1 for none. set's vertex_triangles must be current.
  static int32_t find_fixed_edge(const Mesh& set, uint32_t a, uint32_t b);

 private:
  // Storage the relaxation passes reuse from call to call (they run
  // thousands of times per surface); it carries nothing between calls.
  struct RelaxationScratch {
    std::vector<double> x, y, z;         // positions, one coordinate per array
    std::vector<double> nx, ny, nz, n2;  // tangent-plane normals and squared lengths
    std::vector<uint32_t> moving;        // the vertices a pass moves
    std::vector<Point> next;             // their new positions, in the order of moving
    Mesh snapshot;                       // the surface a smoothing pass keeps to
    std::vector<Point> plane_units;      // its triangles' unit normals
    std::vector<char> plane_usable;      // and whether each has one
  };
  RelaxationScratch relaxation_scratch_;
};
