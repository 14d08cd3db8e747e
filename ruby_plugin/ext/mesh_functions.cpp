// Ruby adapters of the surface builder. Each reads every argument into plain
// C++ values first (the interpreter's conversions may raise), refuses
// non-finite geometry at once, then starts the call's console capture, runs
// the builder and stops the capture before it builds the Ruby result.
#include "mesh_functions.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "ruby_values.h"
#include "surface/point_plane_fit.h"

namespace korvu_ext {

namespace {

using VertexInfo = MeshBuilder::VertexInfo;
using ConstraintEdge3D = MeshBuilder::ConstraintEdge3D;

constexpr long kMaxLoopPoints = MeshBuilder::kMaxVertices;

// The builders live for the rest of the process once created; each call
// clears its builder before loading it.
MeshBuilder& create_builder() {
  static MeshBuilder builder;
  return builder;
}
MeshBuilder& resample_builder() {
  static MeshBuilder builder;
  return builder;
}
MeshBuilder& face_builder() {
  static MeshBuilder builder;
  return builder;
}

// One loop read from Ruby: the records in order, or refused.
struct LoopInput {
  std::vector<VertexInfo> records;
  bool refused = false;
};

// A loop point is [x, y, z] or [x, y, z, nx, ny, nz, kind, step]; elements of
// other shapes are skipped. Non-finite coordinates or normals refuse the loop.
// Arrays are re-measured on every step: a conversion may run Ruby code. Fills
// the caller's record in place, so a raise leaves nothing of its own behind.
void read_loop(VALUE list, LoopInput& loop) {
  if (!RB_TYPE_P(list, T_ARRAY)) {
    loop.refused = true;
    return;
  }
  for (long i = 0; i < RARRAY_LEN(list); ++i) {
    const VALUE element = rb_ary_entry(list, i);
    if (!RB_TYPE_P(element, T_ARRAY)) continue;
    const long length = RARRAY_LEN(element);
    VertexInfo v;
    if (length == 3) {
      v.position = read_point_at(element, 0);
      v.flags = MeshBuilder::FIXED | MeshBuilder::ON_LOOP;
    } else if (length == 8) {
      v.position = read_point_at(element, 0);
      v.normal = read_point_at(element, 3);
      v.normal_kind = static_cast<int32_t>(read_uint(rb_ary_entry(element, 6)));
      v.edge_step = read_int(rb_ary_entry(element, 7));
      v.flags = MeshBuilder::FIXED | MeshBuilder::ON_LOOP | MeshBuilder::HAS_NORMAL;
    } else {
      continue;
    }
    if (!vesk::is_finite(v.position) || !vesk::is_finite(v.normal)) {
      loop.refused = true;
      return;
    }
    if (loop.records.size() < size_t(kMaxLoopPoints)) loop.records.push_back(v);
  }
}

// Sketch points: [x, y, z] each, other shapes skipped; nil is no list.
bool read_sketch(VALUE list, std::vector<Point3>& points) {
  if (NIL_P(list)) return true;
  if (!RB_TYPE_P(list, T_ARRAY)) return false;
  for (long i = 0; i < RARRAY_LEN(list); ++i) {
    const VALUE element = rb_ary_entry(list, i);
    if (!RB_TYPE_P(element, T_ARRAY) || RARRAY_LEN(element) != 3) continue;
    const Point3 p = read_point_at(element, 0);
    if (!vesk::is_finite(p)) return false;
    points.push_back(p);
  }
  return true;
}

// A mesh of at most 150 vertices has at most 444 edges; every rebuild of a
// surface goes over the whole constraint list, so a longer one than this is
// refused rather than worked through a hundred times.
constexpr std::size_t kMaxConstraintEdges = 1024;

// Constraint edges: [start, end, curve id] with loose end points and a nil id
// read as -1. Anything else refuses the list, and so does a list of more than
// kMaxConstraintEdges edges (read to its end all the same, so that a bad
// element still raises).
bool read_constraint_edges(VALUE list, std::vector<ConstraintEdge3D>& edges) {
  if (!RB_TYPE_P(list, T_ARRAY)) return false;
  edges.reserve(50);
  for (long i = 0; i < RARRAY_LEN(list); ++i) {
    const VALUE element = rb_ary_entry(list, i);
    if (!RB_TYPE_P(element, T_ARRAY) || RARRAY_LEN(element) < 3) return false;
    ConstraintEdge3D edge;
    if (!read_loose_point(rb_ary_entry(element, 0), edge.start_point)) return false;
    if (!read_loose_point(rb_ary_entry(element, 1), edge.end_point)) return false;
    const VALUE id = rb_ary_entry(element, 2);
    edge.curve_id = NIL_P(id) ? -1 : read_int(id);
    edges.push_back(edge);
  }
  return edges.size() <= kMaxConstraintEdges;
}

// Interior vertices of resample_mesh: loose points, position only.
bool read_vertices(VALUE list, std::vector<VertexInfo>& vertices) {
  if (!RB_TYPE_P(list, T_ARRAY)) return false;
  vertices.reserve(100);
  for (long i = 0; i < RARRAY_LEN(list); ++i) {
    VertexInfo v;
    if (!read_loose_point(rb_ary_entry(list, i), v.position)) return false;
    vertices.push_back(v);
  }
  return true;
}

// The two points create_mesh accepts and does not use: nil or a loose point.
void read_unused_point(VALUE value) {
  if (RB_TYPE_P(value, T_ARRAY) && RARRAY_LEN(value) >= 3) (void)read_point_at(value, 0);
}

// Clears the builder and loads the outer loop and the sketch points; the
// first 150 sketch points also become fixed vertices of the triangulation.
void load_builder_input(MeshBuilder& builder, const std::vector<VertexInfo>& boundary,
                        const std::vector<Point3>& sketch) {
  builder.clear_data();
  for (const VertexInfo& v : boundary) builder.outer_loop.push_back(v);
  for (const Point3& p : sketch) {
    MeshBuilder::PointInfo info;
    info.position = p;
    info.flags = MeshBuilder::FIXED;
    builder.point_infos.push_back(info);
    if (builder.sketch_points.full()) continue;
    VertexInfo v;
    v.position = p;
    v.flags = MeshBuilder::FIXED;
    v.point_index = static_cast<int32_t>(builder.sketch_points.size());
    builder.sketch_points.push_back(v);
  }
}

// The records are read under protection (a conversion may raise) and freed
// before a raise is passed on.
VALUE create_mesh_impl(VALUE boundary, VALUE edges, VALUE sketch, VALUE tolerance, VALUE p, VALUE q,
                       VALUE log) {
  MeshBuilder& builder = create_builder();
  bool built = false;
  int raised = 0;
  {
    LoopInput loop;
    std::vector<Point3> sketch_points;
    std::vector<ConstraintEdge3D> constraint_edges;
    bool sketch_ok = false, edges_ok = false;
    double tolerance_value = 0.0;
    std::string log_path;
    auto reads = [&] {
      if (RB_TYPE_P(boundary, T_ARRAY) && RARRAY_LEN(boundary) > kMaxLoopPoints)
        loop.refused = true;
      else
        read_loop(boundary, loop);
      sketch_ok = read_sketch(sketch, sketch_points);
      edges_ok = read_constraint_edges(edges, constraint_edges);
      read_unused_point(p);
      read_unused_point(q);
      tolerance_value = read_number(tolerance);
      log_path = read_log_path(log);
    };
    raised = run_reads_protected(reads);
    if (!raised && !loop.refused && sketch_ok && edges_ok) {
      LogCapture capture(log_path);
      try {
        load_builder_input(builder, loop.records, sketch_points);
        built = builder.build(constraint_edges, tolerance_value, Point3(), Point3());
      } catch (...) {
        built = false;
      }
    }
  }
  if (raised > 0) rb_jump_tag(raised);
  if (!built) return Qnil;
  return mesh_to_value(builder.mesh, {});
}

VALUE resample_mesh_impl(VALUE boundary, VALUE vertices, VALUE edges, VALUE tolerance, VALUE log) {
  if (!RB_TYPE_P(boundary, T_ARRAY) || !RB_TYPE_P(vertices, T_ARRAY) ||
      RARRAY_LEN(boundary) + RARRAY_LEN(vertices) > kMaxLoopPoints)
    return Qnil;
  MeshBuilder& builder = resample_builder();
  bool built = false;
  int raised = 0;
  {
    LoopInput loop;
    std::vector<VertexInfo> inner;
    std::vector<ConstraintEdge3D> constraint_edges;
    bool vertices_ok = false, edges_ok = false;
    double tolerance_value = 0.0;
    std::string log_path;
    auto reads = [&] {
      read_loop(boundary, loop);
      vertices_ok = read_vertices(vertices, inner);
      edges_ok = read_constraint_edges(edges, constraint_edges);
      tolerance_value = read_number(tolerance);
      log_path = read_log_path(log);
    };
    raised = run_reads_protected(reads);
    if (!raised && !loop.refused && vertices_ok && edges_ok) {
      LogCapture capture(log_path);
      try {
        load_builder_input(builder, loop.records, {});
        built = builder.remesh(std::move(inner), constraint_edges, tolerance_value);
      } catch (...) {
        built = false;
      }
    }
  }
  if (raised > 0) rb_jump_tag(raised);
  if (!built) return Qnil;
  return mesh_to_value(builder.mesh, {});
}

// The loops and the normal of a face, read into the caller's records; false
// when they are refused.
bool read_face(VALUE outer, VALUE holes, VALUE normal, LoopInput& loop, std::vector<LoopInput>& hole_loops,
               Point3& face_normal) {
  read_loop(outer, loop);
  if (loop.refused) return false;
  if (!NIL_P(holes)) {
    if (!RB_TYPE_P(holes, T_ARRAY)) return false;
    long total = RARRAY_LEN(outer);
    for (long i = 0; i < RARRAY_LEN(holes); ++i) {
      const VALUE hole = rb_ary_entry(holes, i);
      if (!RB_TYPE_P(hole, T_ARRAY)) return false;
      total += RARRAY_LEN(hole);
      if (total > kMaxLoopPoints) return false;
      hole_loops.emplace_back();
      read_loop(hole, hole_loops.back());
      if (hole_loops.back().refused) return false;
    }
  }
  return read_loose_point(normal, face_normal);
}

// Loads and triangulates a planar face on the face builder: the plane
// through the loop's centroid with the given normal. False when the loops
// hold more than 150 points together or cannot be triangulated.
bool triangulate_face_internal(VALUE outer, VALUE holes, VALUE normal) {
  if (!RB_TYPE_P(outer, T_ARRAY) || RARRAY_LEN(outer) > kMaxLoopPoints) return false;
  bool triangulated = false;
  int raised = 0;
  {
    LoopInput loop;
    std::vector<LoopInput> hole_loops;
    Point3 face_normal;
    bool readable = false;
    auto reads = [&] { readable = read_face(outer, holes, normal, loop, hole_loops, face_normal); };
    raised = run_reads_protected(reads);
    if (!raised && readable) {
      MeshBuilder& builder = face_builder();
      try {
        builder.clear_data();
        for (const VertexInfo& v : loop.records) builder.outer_loop.push_back(v);
        for (const LoopInput& hole : hole_loops) {
          builder.holes.emplace_back();
          for (const VertexInfo& v : hole.records) builder.holes.back().push_back(v);
        }
        triangulated = builder.build_face(face_normal, false, true);
      } catch (...) {
        triangulated = false;
      }
    }
  }
  if (raised > 0) rb_jump_tag(raised);
  return triangulated;
}

VALUE make_vertex_value(const VertexInfo& v) {
  const bool marked = (v.flags & (MeshBuilder::SPLIT | MeshBuilder::ON_CONTOUR)) != 0;
  return rb_ary_new_from_args(4, DBL2NUM(v.position.x), DBL2NUM(v.position.y), DBL2NUM(v.position.z),
                              marked ? Qtrue : Qfalse);
}

}  // namespace

VALUE mesh_to_value(const MeshBuilder::Mesh& mesh, const std::vector<MeshBuilder::SplitInfo>& splits) {
  const VALUE vertices = rb_ary_new_capa(long(mesh.vertices.size()));
  for (const VertexInfo& v : mesh.vertices) rb_ary_push(vertices, make_vertex_value(v));

  const VALUE triangles = rb_ary_new_capa(long(mesh.triangles.size()));
  for (const MeshModel::TriangleIndices& t : mesh.triangles)
    rb_ary_push(triangles, rb_ary_new_from_args(3, UINT2NUM(t.c[0]), UINT2NUM(t.c[1]), UINT2NUM(t.c[2])));

  const VALUE split_values = rb_ary_new_capa(long(splits.size()));
  for (const MeshBuilder::SplitInfo& s : splits) {
    const VALUE record = rb_ary_new_capa(4 + 6 * long(s.split_vertices.size()));
    rb_ary_push(record, UINT2NUM(s.start));
    rb_ary_push(record, UINT2NUM(s.end));
    rb_ary_push(record, UINT2NUM(s.pieces));
    rb_ary_push(record, s.contour ? Qtrue : Qfalse);
    for (const MeshBuilder::SplitVertex& v : s.split_vertices) {
      for (const Point3& p : {v.chord_point, v.placed_point}) {
        rb_ary_push(record, DBL2NUM(p.x));
        rb_ary_push(record, DBL2NUM(p.y));
        rb_ary_push(record, DBL2NUM(p.z));
      }
    }
    rb_ary_push(split_values, record);
  }
  return rb_ary_new_from_args(3, vertices, triangles, split_values);
}

/*
 * call-seq:
 *   KorvuExt.create_mesh(boundary, edges, sketch, tolerance, p, q, log) -> [vertices, triangles, []] or nil
 *
 * Builds a smooth triangulated surface over a closed boundary loop.
 *
 * +boundary+:: the loop, an Array of points in order, each <tt>[x, y, z]</tt>
 *              or <tt>[x, y, z, nx, ny, nz, kind, step]</tt>: a normal the
 *              surface should follow, its kind (3 for an edge normal) and the
 *              index step from this point to the point at the other end of the
 *              edge the normal belongs to (1 for the next point, -(n-1) from
 *              the last point back to the first). Elements of other lengths are
 *              skipped. At most 150 points.
 * +edges+::    constraint edges the triangulation must keep, an Array of
 *              <tt>[start, end, curve_id]</tt> (points of at least three
 *              numbers; +curve_id+ an Integer or nil for -1). At most 1,024.
 * +sketch+::   nil, or an Array of <tt>[x, y, z]</tt> points the surface must
 *              pass through (other shapes skipped; the first 150 become
 *              vertices).
 * +tolerance+:: a number, kept with the builder; no step of the build
 *              depends on it.
 * +p+, +q+::   accepted and not used (nil or points).
 * +log+::      nil, or the path of a log file that receives the console output
 *              of the build between "LOG BEGIN" and "LOG END" (replaced on every
 *              call).
 *
 * The answer is a new Array of three Arrays: the vertices, each
 * <tt>[x, y, z, false]</tt> (the boundary points first, in order, then the
 * sketch points and interior vertices), the triangles, each three vertex
 * indices, and an empty Array. The triangles are oriented by the boundary
 * normals: seen from the side the normals point to, each triangle's corners
 * run clockwise, so its right-hand normal points against the boundary normals
 * (reverse each triangle for a surface that faces them).
 *
 * Answers nil, with nothing in the log to say why, when:
 * - +boundary+ is not an Array, has more than 150 elements or fewer than three
 *   usable points, or holds a coordinate or normal that is not finite;
 * - +sketch+ is neither nil nor an Array, or holds a non-finite point;
 * - +edges+ is not an Array, holds a malformed or non-finite edge, or has more
 *   than 1,024 edges;
 * - the triangulation would need more than 150 vertices. It holds the boundary
 *   points, the sketch points and an interior grid: with n boundary points the
 *   grid has <tt>d = floor(n * 0.86 / 3) + 1</tt> divisions over the longer
 *   side of the boundary's bounding box in its fitted plane, and every grid
 *   point inside the loop, farther than a twentieth of a grid step from the
 *   boundary's edge lines and not under a sketch point (which takes its
 *   place) becomes a vertex. So the limit depends on the shape:
 *   a flat circle fails from 42 points, an oval of 5 by 3 from 51, a 28-point
 *   rim with 90 sketch points fails;
 * - the boundary encloses no area in its fitted plane (its points on one line,
 *   a loop that goes out and back along a line, one point repeated), so that
 *   the triangulation has no triangle.
 * Non-numeric coordinates or tolerance raise TypeError.
 */
VALUE korvu_create_mesh(VALUE, VALUE boundary, VALUE edges, VALUE sketch, VALUE tolerance, VALUE p, VALUE q,
                        VALUE log) {
  return create_mesh_impl(boundary, edges, sketch, tolerance, p, q, log);
}

VALUE korvu_create_surface(VALUE, VALUE boundary, VALUE edges, VALUE sketch, VALUE tolerance, VALUE p,
                           VALUE q, VALUE log) {
  return create_mesh_impl(boundary, edges, sketch, tolerance, p, q, log);
}

/*
 * call-seq:
 *   KorvuExt.resample_mesh(boundary, vertices, edges, tolerance, log) -> [vertices, triangles, []] or nil
 *
 * The plain constrained Delaunay triangulation of a boundary loop (the point
 * forms of create_mesh) together with given interior +vertices+ (an Array of
 * points of at least three numbers) and constraint +edges+ (as in
 * create_mesh), without grid or smoothing. +tolerance+ is a Float; +log+ nil or
 * a log path as in create_mesh. The answer has the form of create_mesh's.
 *
 * Nil when any of the three lists is not an Array, when the boundary and the
 * vertices together exceed 150 elements, when a point is malformed or not
 * finite, for more than 1,024 edges, or when the triangulation fails or has no
 * triangle (a boundary that encloses no area, as for create_mesh).
 */
VALUE korvu_resample_mesh(VALUE, VALUE boundary, VALUE vertices, VALUE edges, VALUE tolerance, VALUE log) {
  return resample_mesh_impl(boundary, vertices, edges, tolerance, log);
}

VALUE korvu_resample_surface(VALUE, VALUE boundary, VALUE vertices, VALUE edges, VALUE tolerance,
                             VALUE log) {
  return resample_mesh_impl(boundary, vertices, edges, tolerance, log);
}

/*
 * call-seq:
 *   KorvuExt.triangulate_face(outer, holes, normal) -> Array or nil
 *
 * Triangulates a planar face: +outer+ is its loop (the point forms of
 * create_mesh), +holes+ nil or an Array of such loops, +normal+ the plane's
 * normal <tt>[x, y, z]</tt> of any length (it is scaled to unit length, so a
 * cross product serves as it is); the plane passes through the outer loop's
 * centroid and the loops are projected into it along the normal. Answers the
 * triangulation's edges, each <tt>[xa, ya, za, xb, yb, zb]</tt> from the
 * smaller to the larger vertex index, ordered by those indices. An edge that
 * a loop point's +step+ names (the edge its normal belongs to) is left out, so
 * with
 * <tt>[x, y, z]</tt> points every edge, boundary edges included, is answered.
 *
 * Nil when the loops hold more than 150 points together, when a point or the
 * normal is malformed or not finite, when the normal is zero, or when the face
 * cannot be triangulated: its outer loop encloses no area (points on one line,
 * a loop out and back along a line, one point repeated), or encloses none
 * seen along the normal (a normal in the face's plane, or so close to it that
 * the projected face would be thinner than about 1e-13 of its size or than
 * the rounding of its coordinates).
 */
VALUE korvu_triangulate_face(VALUE, VALUE outer, VALUE holes, VALUE normal) {
  if (!triangulate_face_internal(outer, holes, normal)) return Qnil;
  const MeshBuilder::Mesh& mesh = face_builder().mesh;
  // A loop edge whose vertex carries the step to its other end is the edge
  // its normal belongs to, and is left out.
  auto is_normal_edge = [&mesh](uint32_t a, uint32_t b) {
    return b == a + static_cast<uint32_t>(mesh.vertices[a].edge_step);
  };
  std::set<std::pair<uint32_t, uint32_t>> edges;
  for (const MeshModel::TriangleIndices& t : mesh.triangles) {
    for (unsigned k = 0; k < 3; ++k) {
      const uint32_t a = t.c[k], b = t.c[(k + 1) % 3];
      if (is_normal_edge(a, b) || is_normal_edge(b, a)) continue;
      edges.insert({std::min(a, b), std::max(a, b)});
    }
  }
  const VALUE result = rb_ary_new_capa(long(edges.size()));
  for (const auto& e : edges) {
    const Point3& a = mesh.vertices[e.first].position;
    const Point3& b = mesh.vertices[e.second].position;
    rb_ary_push(result,
                rb_ary_new_from_args(6, DBL2NUM(a.x), DBL2NUM(a.y), DBL2NUM(a.z), DBL2NUM(b.x), DBL2NUM(b.y),
                                     DBL2NUM(b.z)));
  }
  return result;
}

/*
 * call-seq:
 *   KorvuExt.triangulate_plane(outer, holes, normal) -> [vertices, triangles, []] or nil
 *
 * Triangulates the planar face of triangulate_face and answers it in the mesh
 * form of create_mesh: the loop points first, in order. Nil in the same cases
 * as triangulate_face.
 */
VALUE korvu_triangulate_plane(VALUE, VALUE outer, VALUE holes, VALUE normal) {
  if (!triangulate_face_internal(outer, holes, normal)) return Qnil;
  return mesh_to_value(face_builder().mesh, {});
}

/*
 * call-seq:
 *   KorvuExt.fit_plane_to_points(points) -> [a, b, c, d] or nil
 *
 * The least-squares plane through +points+ (an Array of <tt>[x, y, z]</tt>),
 * as the coefficients of <tt>a*x + b*y + c*z + d = 0</tt> with
 * <tt>(a, b, c)</tt> of unit length, the direction in which the points
 * spread least, through their centroid. Collinear or coincident points still
 * give one of the planes through them. Nil when +points+ is not an Array, an
 * element is not three finite numbers, or there are fewer than three points.
 */
VALUE korvu_fit_plane_to_points(VALUE, VALUE points) {
  if (!RB_TYPE_P(points, T_ARRAY)) return Qnil;
  double plane[4];
  bool fitted = false;
  int raised = 0;
  {
    std::vector<Point3> read;
    bool readable = true;
    auto reads = [&] {
      for (long i = 0; i < RARRAY_LEN(points); ++i) {
        Point3 p;
        if (!read_strict_point(rb_ary_entry(points, i), p)) {
          readable = false;
          return;
        }
        read.push_back(p);
      }
    };
    raised = run_reads_protected(reads);
    if (!raised && readable) {
      try {
        fitted = surface::fit_plane_to_points(read, plane);
      } catch (...) {
        fitted = false;
      }
    }
  }
  if (raised > 0) rb_jump_tag(raised);
  if (!fitted) return Qnil;
  return rb_ary_new_from_args(4, DBL2NUM(plane[0]), DBL2NUM(plane[1]), DBL2NUM(plane[2]), DBL2NUM(plane[3]));
}

/*
 * call-seq:
 *   KorvuExt.set_curve_smoothness_threshold(degrees) -> KorvuExt
 *
 * Sets the angle, in degrees (30 when the module loads), above which the
 * turn between two boundary edges counts as a corner when an edge is split
 * along its contour in whole-mesh resampling; no registered function depends
 * on it. Holds for the rest of the process; a non-finite angle changes
 * nothing. Raises TypeError for a non-number.
 */
VALUE mesh_builder_set_curve_smoothness_threshold(VALUE self, VALUE degrees) {
  MeshBuilder::set_curve_smoothness_threshold(read_number(degrees));
  return self;
}

}  // namespace korvu_ext
