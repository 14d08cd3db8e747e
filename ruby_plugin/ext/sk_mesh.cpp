// Ruby class SkMesh over the mesh mirror. Record arrays are read under
// protection into plain C++ records before the mirror sees them, so a raise
// while reading frees what was read and changes nothing. The element handles
// and the module functions of the mirror live in sk_mesh_handles.cpp and
// sk_mesh_functions.cpp.
#include "sk_mesh.h"

#include <cmath>
#include <new>
#include <string>

#include "mirror/korvu_sk_mesh.h"
#include "ruby_values.h"
#include "sk_mesh_records.h"
#include "wrapped_object.h"

namespace korvu_ext {

namespace {

using Mesh = KorvuSkMesh;
using Vector3 = KorvuSkMesh::Vector3;

// --- SkMesh ---------------------------------------------------------------

// Copies are refused: the mirror is not copyable (its element handles and
// generation count name one mirror only).
struct SkMeshWrapping : Wrapping<Mesh> {
  static constexpr const char* name = "KorvuExt::SkMesh";
  // The record tables and id maps the mirror grows as records are appended;
  // the vertex table is part of the mirror itself. Strings and per-record
  // lists are left out.
  static size_t heap_bytes(const Mesh& mesh) {
    constexpr size_t kMapNode = 48;  // a tree node's links and colour beside its value
    return mesh.edges.size() * sizeof(Mesh::Edge) + mesh.triangles.size() * sizeof(Mesh::Triangle) +
           mesh.loops.size() * sizeof(Mesh::Loop) + mesh.faces.size() * sizeof(Mesh::Face) +
           mesh.position_index.capacity() * sizeof(mesh.position_index[0]) +
           (mesh.vertex_id_map.size() + mesh.edge_id_map.size() + mesh.loop_id_map.size() +
            mesh.face_id_map.size() + mesh.vertex_pair_map.size()) * kMapNode;
  }
};

using WrappedSkMesh = Wrapped<SkMeshWrapping>;

Mesh& mesh_of(VALUE self) { return WrappedSkMesh::of(self); }

// The mirror of a call that changes it (FrozenError when it may not).
Mesh& changing_mesh_of(VALUE self) { return WrappedSkMesh::changing(self); }

// After a call that may have grown or shrunk the mirror's tables.
void account(VALUE self) { WrappedSkMesh::account(self); }

// Reads a record under protection, then lets the mirror take it. The record
// lives in this frame, so a raise while reading still releases it.
template <typename Record, bool (*Read)(VALUE, Record&), typename Append>
VALUE append_record(VALUE self, VALUE array, Append append) {
  // The class and the frozen state are checked before any record exists:
  // their raise must not jump over the record's destructor.
  changing_mesh_of(self);
  bool taken = false;
  int state = 0;
  {
    Record record;
    // Checked again once the record is read, under the same protection: its
    // conversions may run Ruby code that freezes the mirror.
    auto reads = [&] {
      taken = Read(array, record);
      changing_mesh_of(self);
    };
    state = run_reads_protected(reads);
    if (state == 0 && taken) {
      Mesh& mesh = mesh_of(self);  // checked above
      try {
        taken = append(mesh, record);
      } catch (...) {
        taken = false;
      }
    } else {
      taken = false;
    }
  }
  account(self);
  if (state > 0) rb_jump_tag(state);
  return boolean(taken);
}

// --- SkMesh methods --------------------------------------------------------

/*
 * call-seq:
 *   KorvuExt::SkMesh.new -> mesh
 *
 * An empty mirror, ready for begin_create.
 */
VALUE korvu_sk_mesh_initialize(VALUE self) { return self; }

/*
 * call-seq:
 *   mesh.begin_create -> mesh
 *
 * Empties the mirror (as clear does) before records are appended.
 */
VALUE korvu_sk_mesh_begin_create(VALUE self) {
  changing_mesh_of(self).begin_create();
  account(self);
  return self;
}

/*
 * call-seq:
 *   mesh.end_create(hide_new_edges) -> true or false
 *
 * Builds the mirror from the appended records: turns host ids into indices
 * and triangulates every face, holes included. The edges it makes inside a
 * face are smooth and soft, and also hidden when +hide_new_edges+ is exactly
 * true. Afterwards the edge, loop and face ids are forgotten
 * (is_edge_appended answers false) and element handles taken before name
 * nothing.
 *
 * false, changing nothing, when the mirror is already built or holds 1,501
 * vertices (one more than it can build with); false with the mirror cleared
 * when a record names a vertex or loop never appended or a face cannot be
 * triangulated.
 */
VALUE korvu_sk_mesh_end_create(VALUE self, VALUE hide_new_edges) {
  Mesh& mesh = changing_mesh_of(self);
  const VALUE created = answer_or(Qfalse, [&] { return boolean(mesh.end_create(is_flag_set(hide_new_edges))); });
  account(self);
  return created;
}

/*
 * call-seq:
 *   mesh.clear -> mesh
 *
 * Forgets every record and id; element handles taken before name nothing.
 */
VALUE korvu_sk_mesh_clear(VALUE self) {
  changing_mesh_of(self).clear();
  account(self);
  return self;
}

/*
 * call-seq:
 *   mesh.get_center_of_mass -> [x, y, z]
 *
 * The mean position of the vertices in use, in model units;
 * <tt>[0.0, 0.0, 0.0]</tt> for a mirror without vertices.
 */
VALUE korvu_sk_mesh_get_center_of_mass(VALUE self) { return make_point(mesh_of(self).get_center_of_mass()); }

// True when every point translate moves stays finite: each vertex slot and
// the model point of each valid triangle's texture positions.
bool stays_finite_when_moved(const Mesh& mesh, const Vector3& offset) {
  for (uint32_t slot = 0; slot < mesh.vertex_count; ++slot)
    if (!vesk::is_finite(mesh.vertices[slot].position + offset)) return false;
  for (const Mesh::Triangle& t : mesh.triangles) {
    if (!t.is_valid()) continue;
    for (const auto& side : t.texture_positions)
      for (const auto& pair : side)
        if (!vesk::is_finite(pair.point + offset)) return false;
  }
  return true;
}

// An offset that is refused, or that would carry a point past the finite
// range, moves nothing.
/*
 * call-seq:
 *   mesh.translate(offset) -> mesh
 *
 * Moves every vertex, and the model points of the faces' texture positions,
 * by +offset+ <tt>[dx, dy, dz]</tt> in model units. An offset that is not
 * three finite numbers, or one that would carry a point past the finite
 * range, moves nothing; a coordinate that is not a number raises TypeError.
 */
VALUE korvu_sk_mesh_translate(VALUE self, VALUE offset) {
  Vector3 d;
  const bool readable = read_strict_point(offset, d);
  Mesh& mesh = changing_mesh_of(self);
  if (readable && stays_finite_when_moved(mesh, d)) mesh.translate(d);
  return self;
}

/*
 * call-seq:
 *   mesh.orient_triangles -> mesh
 *   mesh.orient_triangles(point, direction) -> mesh
 *
 * Gives the triangles of each connected piece one winding, then, with a
 * non-zero +direction+ <tt>[x, y, z]</tt>, turns the whole mesh so that most
 * triangles face +point+ <tt>[x, y, z]</tt>. A point or direction that is not
 * three finite numbers counts as <tt>[0, 0, 0]</tt>, and so do both for any
 * other number of arguments. The face normals (computed here), draw and
 * export_to_vrml follow the turn; get_indexed_face_set keeps answering the
 * winding the triangles had before this call, so after the first call the
 * build's: a triangle <tt>[a, b, c]</tt> may come back rotated
 * (<tt>[c, a, b]</tt>) but never reversed. A second call starts afresh from
 * the winding the first one left.
 */
VALUE korvu_sk_mesh_orient_triangles(int argc, VALUE* argv, VALUE self) {
  Vector3 point, direction;
  if (argc == 2) {
    if (!read_strict_point(argv[0], point)) point = Vector3();
    if (!read_strict_point(argv[1], direction)) direction = Vector3();
  }
  Mesh& mesh = changing_mesh_of(self);
  answer_or(Qnil, [&] {
    mesh.orient_triangles(point, direction);
    return Qnil;
  });
  return self;
}

/*
 * call-seq:
 *   mesh.reverse_triangles -> mesh
 *
 * Reverses the winding, and the normal, of every triangle, for draw and
 * export_to_vrml; get_indexed_face_set and SkMeshFace#outer_loop_positions
 * answer as before (rotated at most).
 */
VALUE korvu_sk_mesh_reverse_triangles(VALUE self) {
  changing_mesh_of(self).reverse_triangles();
  return self;
}

/*
 * call-seq:
 *   mesh.build_vertex_normals -> mesh
 *
 * Gives each vertex the unit mean of the normals of its triangles that have
 * one (from their face record or build_triangle_normals) and lie within 30
 * degrees of the first of them (SkMeshVertex#normal); a vertex none
 * of whose triangles has a normal gets <tt>[0, 0, 0]</tt> and has_normal
 * false.
 */
VALUE korvu_sk_mesh_build_vertex_normals(VALUE self) {
  changing_mesh_of(self).build_vertex_normals();
  return self;
}

/*
 * call-seq:
 *   mesh.build_triangle_normals -> mesh
 *
 * Computes the unit normal of every triangle from its corners in its current
 * winding (SkMeshFace#normal, until then the normal of its face record); a
 * triangle without area gets <tt>[0, 0, 0]</tt> and no longer counts as
 * having a normal.
 */
VALUE korvu_sk_mesh_build_triangle_normals(VALUE self) {
  changing_mesh_of(self).build_triangle_normals();
  return self;
}

/*
 * call-seq:
 *   mesh.append_vertex(record) -> true or false
 *
 * Appends a host vertex between begin_create and end_create. +record+ is
 * <tt>[id, position, fixed, locked, lock_id, page_id, split, has_target,
 * target]</tt>: the host id (Integer), <tt>[x, y, z]</tt> in model units,
 * four flags (each counts only when exactly true), two Integers and the
 * target point. A vertex id appended before keeps its first record (true).
 * false for a record that is not such an Array (a point not three finite
 * numbers) and when the mirror already holds 1,501 vertices. Ids are read as
 * unsigned 32-bit numbers: TypeError for one that is not a number.
 */
VALUE korvu_sk_mesh_append_vertex(VALUE self, VALUE array) {
  return append_record<Mesh::Vertex, read_vertex_record>(
      self, array, [](Mesh& m, Mesh::Vertex& v) { return m.append_vertex(v) != Mesh::kVertexCapacity; });
}

/*
 * call-seq:
 *   mesh.append_edge(record) -> true or false
 *
 * Appends a host edge. +record+ is <tt>[id, start_id, end_id, smooth, soft,
 * hidden, boundary, curve_id, arc_radius, arc_center, layer_name]</tt>: the
 * edge's host id, the host ids of its end vertices, four flags (exactly true
 * or not), the curve id (Integer, or nil for none), the arc's radius and
 * centre <tt>[x, y, z]</tt> and the layer name (String). An id appended
 * before keeps its first record. false for a record that is not such an
 * Array (a radius or centre that is not finite, a name that is not a
 * String); ids and numbers of another class raise TypeError.
 */
VALUE korvu_sk_mesh_append_edge(VALUE self, VALUE array) {
  return append_record<Mesh::Edge, read_edge_record>(self, array, [](Mesh& m, Mesh::Edge& e) {
    m.append_edge(e);
    return true;
  });
}

/*
 * call-seq:
 *   mesh.append_edge_wo_entity_id(record) -> true or false
 *
 * Appends an edge that has no host entity, in the record of append_edge
 * (whose id is ignored): the edge gets its index as its id, and a second
 * such edge between the same two vertices is the first one again. false as
 * for append_edge.
 */
VALUE korvu_sk_mesh_append_edge_wo_entity_id(VALUE self, VALUE array) {
  return append_record<Mesh::Edge, read_edge_record>(self, array, [](Mesh& m, Mesh::Edge& e) {
    m.append_edge_wo_entity_id(e);
    return true;
  });
}

/*
 * call-seq:
 *   mesh.append_loop(record) -> true or false
 *
 * Appends a face's loop. +record+ is <tt>[id, vertex_ids, outer]</tt>: the
 * loop's host id, the host ids of its vertices in loop order and whether it
 * is the outer loop (exactly true). false for a record that is not such an
 * Array; an id that is not a number raises TypeError.
 */
VALUE korvu_sk_mesh_append_loop(VALUE self, VALUE array) {
  return append_record<Mesh::Loop, read_loop_record>(self, array, [](Mesh& m, Mesh::Loop& l) {
    m.append_loop(l);
    return true;
  });
}

/*
 * call-seq:
 *   mesh.append_face(record) -> true or false
 *
 * Appends a host face. +record+ is <tt>[id, loops, outer_index, normal,
 * layer_name, boundary_fixed]</tt>: the face's host id, its loops as
 * <tt>[[loop_id, outer], ...]</tt>, the index of the outer loop among them,
 * the face normal <tt>[x, y, z]</tt> (<tt>[0, 0, 0]</tt> for none), the layer
 * name (String) and whether the face is boundary fixed (exactly true; such
 * faces are left out of get_indexed_face_set). false for a record that is
 * not such an Array; ids of another class raise TypeError.
 */
VALUE korvu_sk_mesh_append_face(VALUE self, VALUE array) {
  return append_record<Mesh::Face, read_face_record>(self, array, [](Mesh& m, Mesh::Face& f) {
    m.append_face(f);
    return true;
  });
}

/*
 * call-seq:
 *   mesh.set_face_color(face_id, front, colour) -> true or false
 *
 * Names the colour of the front side (+front+ exactly true) or back side of
 * the face appended with host id +face_id+, between begin_create and
 * end_create, and clears that side's texture positions. false for an unknown
 * id, after end_create, and when +colour+ is not a String; an id that is not
 * a number raises TypeError.
 */
VALUE korvu_sk_mesh_set_face_color(VALUE self, VALUE face_id, VALUE front, VALUE colour) {
  const uint32_t id = NUM2UINT(face_id);
  Mesh& mesh = changing_mesh_of(self);
  if (!RB_TYPE_P(colour, T_STRING)) return Qfalse;
  // The bytes are copied only now: nothing below raises.
  return answer_or(Qfalse, [&] {
    const std::string text(RSTRING_PTR(colour), size_t(RSTRING_LEN(colour)));
    return boolean(mesh.set_face_color(id, is_flag_set(front), text));
  });
}

/*
 * call-seq:
 *   mesh.set_face_material(face_id, front, name, positions) -> true or false
 *
 * Names the material of one side of a face, as set_face_color does, with its
 * texture positions: +positions+ is <tt>[point, uv, point, uv, ...]</tt>,
 * each a <tt>[x, y, z]</tt> of finite numbers (model point, then texture
 * position); at most the first four pairs are kept. false for an unknown id,
 * after end_create, for a +name+ that is not a String, and for positions
 * that are empty, odd in number or not points.
 */
VALUE korvu_sk_mesh_set_face_material(VALUE self, VALUE face_id, VALUE front, VALUE name, VALUE positions) {
  const uint32_t id = NUM2UINT(face_id);
  if (!RB_TYPE_P(name, T_STRING) || !RB_TYPE_P(positions, T_ARRAY)) return Qfalse;
  const long length = RARRAY_LEN(positions);
  if (length == 0 || length % 2 != 0) return Qfalse;
  Mesh::FaceAttributes::TexturePositions pairs;
  for (long i = 0; i + 1 < RARRAY_LEN(positions) && pairs.size() < 4; i += 2) {
    Mesh::FaceAttributes::TexturePosition pair;
    if (!read_strict_point(rb_ary_entry(positions, i), pair.point) || !read_strict_point(rb_ary_entry(positions, i + 1), pair.uv))
      return Qfalse;
    pairs.push_back(pair);
  }
  Mesh& mesh = changing_mesh_of(self);
  return answer_or(Qfalse, [&] {
    const std::string material(RSTRING_PTR(name), size_t(RSTRING_LEN(name)));
    return boolean(mesh.set_face_material(id, is_flag_set(front), material, pairs));
  });
}

/*
 * call-seq:
 *   mesh.set_vertex_is_boundary_fixed(vertex_id, fixed) -> true or false
 *
 * Sets (+fixed+ exactly true) or clears the boundary-fixed flag of the vertex
 * with host id +vertex_id+ (SkMeshVertex#is_boundary_fixed), before or after
 * end_create. false for an unknown id.
 */
VALUE korvu_sk_mesh_set_vertex_is_boundary_fixed(VALUE self, VALUE vertex_id, VALUE fixed) {
  const uint32_t id = NUM2UINT(vertex_id);
  Mesh& mesh = changing_mesh_of(self);
  return boolean(mesh.set_vertex_is_boundary_fixed(id, is_flag_set(fixed)));
}

template <Mesh::EntityIdToIndex Mesh::*Map>
VALUE is_appended(VALUE self, VALUE id) {
  const uint32_t entity_id = NUM2UINT(id);
  return boolean((mesh_of(self).*Map)(entity_id) != Mesh::INVALID_INDEX);
}

/*
 * call-seq:
 *   mesh.is_vertex_appended(id) -> true or false
 *
 * True when a vertex with host id +id+ was appended (the vertex ids are kept
 * after end_create). An id that is not a number raises TypeError.
 */
VALUE korvu_sk_mesh_is_vertex_appended(VALUE self, VALUE id) { return is_appended<&Mesh::vertex_id_map>(self, id); }

/*
 * call-seq:
 *   mesh.is_edge_appended(id) -> true or false
 *
 * True when an edge with host id +id+ was appended since begin_create; false
 * after end_create, which forgets the edge ids.
 */
VALUE korvu_sk_mesh_is_edge_appended(VALUE self, VALUE id) { return is_appended<&Mesh::edge_id_map>(self, id); }

/*
 * call-seq:
 *   mesh.is_loop_appended(id) -> true or false
 *
 * True when a loop with host id +id+ was appended since begin_create; false
 * after end_create.
 */
VALUE korvu_sk_mesh_is_loop_appended(VALUE self, VALUE id) { return is_appended<&Mesh::loop_id_map>(self, id); }

/*
 * call-seq:
 *   mesh.is_face_appended(id) -> true or false
 *
 * True when a face with host id +id+ was appended since begin_create; false
 * after end_create.
 */
VALUE korvu_sk_mesh_is_face_appended(VALUE self, VALUE id) { return is_appended<&Mesh::face_id_map>(self, id); }

// nil writes nothing; a path that cannot be written answers false, and a
// file already at the path is left as it was.
/*
 * call-seq:
 *   mesh.export_to_vrml(path) -> mesh or false
 *   mesh.export_to_vrml(nil) -> mesh
 *
 * Writes the mirror as a VRML97 scene to +path+ (a String), through a file
 * put in place only when complete. One point per vertex slot (slots of
 * removed vertices included, so a point's index is its slot) and every
 * remaining triangle in its current winding. The coordinates are not model
 * units: the points are moved so that their mean is the origin and divided by
 * one factor so that the largest distance from it along any axis is 5. The
 * mean and the factor are taken from the mesh's own coordinates before
 * anything is rounded to the file's single precision, so a model far from
 * the origin (map coordinates, or points near the float range) keeps its
 * shape: every point is within a float's precision of that transform. Two
 * viewpoints on the +z axis look down -z; the face set is <tt>solid
 * TRUE</tt> with counter-clockwise fronts.
 *
 * nil writes nothing and answers the mesh. false, leaving a file already at
 * the path as it was, when +path+ is not a String and when the file cannot
 * be written; ArgumentError, writing nothing, for a path with a NUL byte or
 * in a wide encoding (UTF-16, UTF-32).
 */
VALUE korvu_sk_mesh_export_to_vrml(VALUE self, VALUE path) {
  if (NIL_P(path)) return self;
  if (!RB_TYPE_P(path, T_STRING)) return Qfalse;
  check_path_string(path);
  const Mesh& mesh = mesh_of(self);
  return answer_or(Qfalse, [&] {
    return mesh.export_to_vrml(std::string(RSTRING_PTR(path), size_t(RSTRING_LEN(path)))) ? self : Qfalse;
  });
}

/*
 * call-seq:
 *   mesh.begin_restore -> mesh
 *
 * Indexes the vertex positions and the edges' vertex pairs, for find_vertex
 * and find_edge, until end_restore.
 */
VALUE korvu_sk_mesh_begin_restore(VALUE self) {
  Mesh& mesh = changing_mesh_of(self);
  answer_or(Qnil, [&] {
    mesh.begin_restore();
    return Qnil;
  });
  account(self);
  return self;
}

/*
 * call-seq:
 *   mesh.find_vertex(point) -> Integer
 *
 * The slot of the vertex nearest +point+ <tt>[x, y, z]</tt> within 1e-5 model
 * units. 4294967295 (no vertex) when none is that near, when +point+ is not
 * three finite numbers, and outside begin_restore ... end_restore.
 */
VALUE korvu_sk_mesh_find_vertex(VALUE self, VALUE point) {
  Vector3 p;
  if (!read_strict_point(point, p)) return UINT2NUM(Mesh::INVALID_INDEX);
  return UINT2NUM(mesh_of(self).find_vertex(p));
}

/*
 * call-seq:
 *   mesh.find_edge(a, b) -> Integer
 *
 * The index of the edge joining the vertex slots +a+ and +b+, in either
 * order. 4294967295 (no edge) when none joins them and outside
 * begin_restore ... end_restore; TypeError for a slot that is not a number,
 * RangeError for one beyond 32 bits.
 */
VALUE korvu_sk_mesh_find_edge(VALUE self, VALUE a, VALUE b) {
  const uint32_t first = NUM2UINT(a);
  const uint32_t second = NUM2UINT(b);
  return UINT2NUM(mesh_of(self).find_edge(first, second));
}

/*
 * call-seq:
 *   mesh.end_restore -> mesh
 *
 * Drops the indexes begin_restore made.
 */
VALUE korvu_sk_mesh_end_restore(VALUE self) {
  changing_mesh_of(self).end_restore();
  account(self);
  return self;
}

/*
 * call-seq:
 *   mesh.set_vertex_position(vertex_id, point) -> true or false
 *
 * Moves the vertex with host id +vertex_id+ to +point+ <tt>[x, y, z]</tt> in
 * model units. false for an unknown id and for a point that is not three
 * finite numbers.
 */
VALUE korvu_sk_mesh_set_vivudire_vertex_position(VALUE self, VALUE vertex_id, VALUE point) {
  const uint32_t id = NUM2UINT(vertex_id);
  Vector3 p;
  if (!read_strict_point(point, p)) return Qfalse;
  return boolean(changing_mesh_of(self).set_vivudire_vertex_position(id, p));
}

// Drawing brackets: nothing to do on this host.
/*
 * call-seq:
 *   KorvuExt::SkMesh.begin_draw -> KorvuExt::SkMesh
 *
 * Opens a run of draw calls; nothing needs preparing on this host.
 */
VALUE korvu_sk_mesh_begin_draw(VALUE self) {
  Mesh::begin_draw();
  return self;
}

/*
 * call-seq:
 *   mesh.draw(with_edges) -> mesh
 *
 * Draws the triangles into the current OpenGL context in light grey, and with
 * +with_edges+ exactly true their outlines in red; every state it changes is
 * restored. Without a current context it draws nothing.
 */
VALUE korvu_sk_mesh_draw(VALUE self, VALUE with_edges) {
  const Mesh& mesh = mesh_of(self);
  answer_or(Qnil, [&] {
    mesh.draw(is_flag_set(with_edges));
    return Qnil;
  });
  return self;
}

/*
 * call-seq:
 *   KorvuExt::SkMesh.end_draw -> KorvuExt::SkMesh
 *
 * Closes a run of draw calls.
 */
VALUE korvu_sk_mesh_end_draw(VALUE self) {
  Mesh::end_draw();
  return self;
}

/*
 * call-seq:
 *   mesh.get_indexed_face_set -> [vertices, triangles]
 *
 * The built surface: +vertices+, the positions <tt>[x, y, z]</tt> of the
 * vertices in use in slot order, and +triangles+, <tt>[a, b, c]</tt> indices
 * into +vertices+ for each triangle in use that is not boundary fixed. Each
 * triangle keeps the winding it had before the last orient_triangles (the
 * build's when there was none, and so after the first orient_triangles),
 * possibly rotated (<tt>[c, a, b]</tt>); reverse_triangles does not change
 * it.
 */
VALUE korvu_sk_mesh_get_indexed_face_set(VALUE self) { return indexed_face_set_value(mesh_of(self)); }

/*
 * call-seq:
 *   mesh.number_of_vertices -> Integer
 *
 * The number of vertices in use (reduce and merges remove some).
 */
VALUE korvu_sk_mesh_number_of_vertices(VALUE self) {
  const Mesh& mesh = mesh_of(self);
  uint32_t n = 0;
  for (uint32_t slot = 0; slot < mesh.vertex_count; ++slot) n += mesh.vertices[slot].is_valid();
  return UINT2NUM(n);
}

template <typename Table>
VALUE count_valid(const Table& table) {
  uint32_t n = 0;
  for (const auto& record : table) n += record.is_valid();
  return UINT2NUM(n);
}

/*
 * call-seq:
 *   mesh.number_of_edges -> Integer
 *
 * The number of edges in use, those the build made included.
 */
VALUE korvu_sk_mesh_number_of_edges(VALUE self) { return count_valid(mesh_of(self).edges); }
/*
 * call-seq:
 *   mesh.number_of_faces -> Integer
 *
 * The number of triangles in use.
 */
VALUE korvu_sk_mesh_number_of_faces(VALUE self) { return count_valid(mesh_of(self).triangles); }
/*
 * call-seq:
 *   mesh.max_vertex_id -> Integer
 *
 * The number of vertex slots taken, removed vertices included: one past the
 * largest index an SkMeshVertex can name.
 */
VALUE korvu_sk_mesh_max_vertex_id(VALUE self) { return UINT2NUM(mesh_of(self).vertex_count); }
/*
 * call-seq:
 *   mesh.max_edge_id -> Integer
 *
 * The size of the edge table, removed edges included: one past the largest
 * index an SkMeshEdge can name.
 */
VALUE korvu_sk_mesh_max_edge_id(VALUE self) { return UINT2NUM(uint32_t(mesh_of(self).edges.size())); }
/*
 * call-seq:
 *   mesh.max_face_id -> Integer
 *
 * The size of the triangle table, removed triangles included: one past the
 * largest index an SkMeshFace can name.
 */
VALUE korvu_sk_mesh_max_face_id(VALUE self) { return UINT2NUM(uint32_t(mesh_of(self).triangles.size())); }

/*
 * call-seq:
 *   mesh.reduce -> mesh
 *
 * Collapses the vertices whose removal keeps the surface within the stored
 * limits (KorvuExt.get_max_reduction_normal_difference and its kin), sparing
 * fixed vertices and the borders of materials and smooth regions, then deletes
 * triangles without area (delete_linear_triangles). Builds the triangle and
 * vertex normals. Slots of removed vertices stay taken. Progress lines go to
 * the standard output.
 */
VALUE korvu_sk_mesh_reduce(VALUE self) {
  Mesh& mesh = changing_mesh_of(self);
  answer_or(Qnil, [&] {
    mesh.reduce();
    return Qnil;
  });
  account(self);
  return self;
}

/*
 * call-seq:
 *   mesh.delete_linear_triangles -> mesh
 *
 * Removes the triangles whose corners lie on one line, handing their edges'
 * attributes to the edges that remain; each is reported on the standard
 * output.
 */
VALUE korvu_sk_mesh_delete_linear_triangles(VALUE self) {
  changing_mesh_of(self).delete_linear_triangles();
  account(self);
  return self;
}

/*
 * call-seq:
 *   mesh.find_and_replace_vertex(a, b) -> mesh
 *
 * Merges vertex slot +a+ into slot +b+ by collapsing the edge between them;
 * nothing changes when no edge joins them or a slot is past the table.
 * TypeError for a slot that is not a number, RangeError for one beyond 32
 * bits.
 */
VALUE korvu_sk_mesh_find_and_replace_vertex(VALUE self, VALUE a, VALUE b) {
  const uint32_t vertex = NUM2UINT(a);
  const uint32_t replacement = NUM2UINT(b);
  Mesh& mesh = changing_mesh_of(self);
  answer_or(Qnil, [&] {
    mesh.find_and_replace_vertex(vertex, replacement);
    return Qnil;
  });
  account(self);
  return self;
}

}  // namespace

KorvuSkMesh& get_korvu_sk_mesh(VALUE value) { return mesh_of(value); }

KorvuSkMesh& get_changing_korvu_sk_mesh(VALUE value) { return changing_mesh_of(value); }

void register_korvu_sk_mesh(VALUE module) {
#if 0  // Never compiled: tells RDoc which module `module` is.
  module = rb_define_module("KorvuExt");
#endif
  /*
   * The mesh mirror: a copy of host geometry that the plug-in builds record
   * by record and then works on natively (orienting, reducing, drawing,
   * exporting). Append records between begin_create and end_create; the
   * record layouts are given with append_vertex, append_edge, append_loop and
   * append_face. After end_create the handles SkMeshVertex, SkMeshEdge and
   * SkMeshFace name its elements by index. It holds at most 1,501 vertices
   * and builds with at most 1,500.
   *
   * dup and clone raise TypeError (a mirror cannot be copied); a changing
   * call on a frozen mirror raises FrozenError and changes nothing, also when
   * the conversion of one of its arguments (to_f, to_int) froze the mirror.
   */
  VALUE sk_mesh = rb_define_class_under(module, "SkMesh", rb_cObject);
  rb_gc_register_mark_object(sk_mesh);
  WrappedSkMesh::define(sk_mesh);
  rb_define_method(sk_mesh, "initialize", korvu_sk_mesh_initialize, 0);
  rb_define_method(sk_mesh, "begin_create", korvu_sk_mesh_begin_create, 0);
  rb_define_method(sk_mesh, "end_create", korvu_sk_mesh_end_create, 1);
  rb_define_method(sk_mesh, "clear", korvu_sk_mesh_clear, 0);
  rb_define_method(sk_mesh, "get_center_of_mass", korvu_sk_mesh_get_center_of_mass, 0);
  rb_define_method(sk_mesh, "translate", korvu_sk_mesh_translate, 1);
  rb_define_method(sk_mesh, "orient_triangles", korvu_sk_mesh_orient_triangles, -1);
  rb_define_method(sk_mesh, "reverse_triangles", korvu_sk_mesh_reverse_triangles, 0);
  rb_define_method(sk_mesh, "build_vertex_normals", korvu_sk_mesh_build_vertex_normals, 0);
  rb_define_method(sk_mesh, "build_triangle_normals", korvu_sk_mesh_build_triangle_normals, 0);
  rb_define_method(sk_mesh, "append_vertex", korvu_sk_mesh_append_vertex, 1);
  rb_define_method(sk_mesh, "append_edge", korvu_sk_mesh_append_edge, 1);
  rb_define_method(sk_mesh, "append_edge_wo_entity_id", korvu_sk_mesh_append_edge_wo_entity_id, 1);
  rb_define_method(sk_mesh, "append_loop", korvu_sk_mesh_append_loop, 1);
  rb_define_method(sk_mesh, "append_face", korvu_sk_mesh_append_face, 1);
  rb_define_method(sk_mesh, "set_face_color", korvu_sk_mesh_set_face_color, 3);
  rb_define_method(sk_mesh, "set_face_material", korvu_sk_mesh_set_face_material, 4);
  rb_define_method(sk_mesh, "set_vertex_is_boundary_fixed", korvu_sk_mesh_set_vertex_is_boundary_fixed, 2);
  rb_define_method(sk_mesh, "is_vertex_appended", korvu_sk_mesh_is_vertex_appended, 1);
  rb_define_method(sk_mesh, "is_edge_appended", korvu_sk_mesh_is_edge_appended, 1);
  rb_define_method(sk_mesh, "is_loop_appended", korvu_sk_mesh_is_loop_appended, 1);
  rb_define_method(sk_mesh, "is_face_appended", korvu_sk_mesh_is_face_appended, 1);
  rb_define_method(sk_mesh, "export_to_vrml", korvu_sk_mesh_export_to_vrml, 1);
  rb_define_method(sk_mesh, "begin_restore", korvu_sk_mesh_begin_restore, 0);
  rb_define_method(sk_mesh, "find_vertex", korvu_sk_mesh_find_vertex, 1);
  rb_define_method(sk_mesh, "find_edge", korvu_sk_mesh_find_edge, 2);
  rb_define_method(sk_mesh, "end_restore", korvu_sk_mesh_end_restore, 0);
  rb_define_method(sk_mesh, "set_vertex_position", korvu_sk_mesh_set_vivudire_vertex_position, 2);
  rb_define_module_function(sk_mesh, "begin_draw", korvu_sk_mesh_begin_draw, 0);
  rb_define_method(sk_mesh, "draw", korvu_sk_mesh_draw, 1);
  rb_define_module_function(sk_mesh, "end_draw", korvu_sk_mesh_end_draw, 0);
  rb_define_method(sk_mesh, "get_indexed_face_set", korvu_sk_mesh_get_indexed_face_set, 0);
  rb_define_method(sk_mesh, "number_of_vertices", korvu_sk_mesh_number_of_vertices, 0);
  rb_define_method(sk_mesh, "number_of_edges", korvu_sk_mesh_number_of_edges, 0);
  rb_define_method(sk_mesh, "number_of_faces", korvu_sk_mesh_number_of_faces, 0);
  rb_define_method(sk_mesh, "max_vertex_id", korvu_sk_mesh_max_vertex_id, 0);
  rb_define_method(sk_mesh, "max_edge_id", korvu_sk_mesh_max_edge_id, 0);
  rb_define_method(sk_mesh, "max_face_id", korvu_sk_mesh_max_face_id, 0);
  rb_define_method(sk_mesh, "reduce", korvu_sk_mesh_reduce, 0);
  rb_define_method(sk_mesh, "delete_linear_triangles", korvu_sk_mesh_delete_linear_triangles, 0);
  rb_define_method(sk_mesh, "find_and_replace_vertex", korvu_sk_mesh_find_and_replace_vertex, 2);

  register_korvu_sk_mesh_functions(module);
  register_korvu_sk_mesh_handles(module);
}

}  // namespace korvu_ext
