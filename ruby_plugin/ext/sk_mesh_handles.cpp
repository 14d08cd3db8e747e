// Ruby classes SkMeshVertex, SkMeshEdge and SkMeshFace: read-only handles
// to one element of an SkMesh. A handle keeps its mesh alive and carries its
// generation: a handle from before a clear, a build or a merge names nothing
// rather than another element. The three classes share their wrapping and
// the methods that do not look into the element.
#include <string>

#include "mirror/korvu_sk_mesh.h"
#include "ruby_values.h"
#include "sk_mesh.h"
#include "vesk/assert.h"
#include "wrapped_object.h"

namespace korvu_ext {

namespace {

using Mesh = KorvuSkMesh;
using Vector3 = KorvuSkMesh::Vector3;

Mesh& mesh_of(VALUE value) { return get_korvu_sk_mesh(value); }

// Which table a handle names into.
enum class ElementKind { vertex, edge, triangle };

struct Handle {
  VALUE mesh = Qnil;  // the SkMesh; marked, so it outlives the handle
  uint32_t index = 0;
  uint64_t generation = 0;
};

// Copies name the same element of the same mesh.
template <ElementKind Kind>
struct HandleWrapping : Wrapping<Handle> {
  static constexpr const char* name = Kind == ElementKind::vertex ? "KorvuExt::SkMeshVertex"
                                      : Kind == ElementKind::edge ? "KorvuExt::SkMeshEdge"
                                                                  : "KorvuExt::SkMeshFace";
  static constexpr Copying copying = Copying::copied;
  static void mark(const Handle& handle) { rb_gc_mark(handle.mesh); }
};

template <ElementKind Kind>
Handle& handle_of(VALUE self) {
  return Wrapped<HandleWrapping<Kind>>::of(self);
}

uint32_t table_size(const Mesh& mesh, ElementKind kind) {
  switch (kind) {
    case ElementKind::vertex: return mesh.vertex_count;
    case ElementKind::edge: return uint32_t(mesh.edges.size());
    case ElementKind::triangle: return uint32_t(mesh.triangles.size());
  }
  return 0;
}

// The handle's mesh while it still names an element of the same generation.
template <ElementKind Kind>
Mesh* live_mesh(VALUE self) {
  Handle& handle = handle_of<Kind>(self);
  if (NIL_P(handle.mesh)) return nullptr;
  Mesh& mesh = mesh_of(handle.mesh);
  if (mesh.generation() != handle.generation || handle.index >= table_size(mesh, Kind)) return nullptr;
  return &mesh;
}

const Mesh::Vertex* vertex_of(VALUE self) {
  Mesh* mesh = live_mesh<ElementKind::vertex>(self);
  return mesh ? &mesh->vertices[handle_of<ElementKind::vertex>(self).index] : nullptr;
}

const Mesh::Edge* edge_of(VALUE self, Mesh** mesh_out = nullptr) {
  Mesh* mesh = live_mesh<ElementKind::edge>(self);
  if (mesh_out) *mesh_out = mesh;
  return mesh ? &mesh->edges[handle_of<ElementKind::edge>(self).index] : nullptr;
}

const Mesh::Triangle* triangle_of(VALUE self, Mesh** mesh_out = nullptr) {
  Mesh* mesh = live_mesh<ElementKind::triangle>(self);
  if (mesh_out) *mesh_out = mesh;
  return mesh ? &mesh->triangles[handle_of<ElementKind::triangle>(self).index] : nullptr;
}

template <ElementKind Kind>
const Mesh::Entity* entity_of(VALUE self) {
  if (Kind == ElementKind::vertex) return vertex_of(self);
  if (Kind == ElementKind::edge) return edge_of(self);
  return triangle_of(self);
}

/*
 * Document-method: set_value
 *
 * call-seq:
 *   handle.set_value(mesh, index) -> handle
 *
 * Makes the handle name element +index+ (an Integer counted from 0) of the
 * SkMesh +mesh+: a vertex slot, an edge or a triangle, by the handle's class.
 * An index past the end of that table leaves the handle naming nothing. The
 * handle names the element only until +mesh+ is cleared, built, merged or
 * swept (clear, begin_create, end_create, reduce, find_and_replace_vertex
 * and a delete_linear_triangles that deletes); after that its readers answer
 * nil.
 * TypeError when +mesh+ is not an SkMesh or +index+ not a number (a negative
 * one wraps past the table), FrozenError for a frozen handle.
 */
template <ElementKind Kind>
VALUE handle_set_value(VALUE self, VALUE mesh_value, VALUE index_value) {
  const uint32_t index = NUM2UINT(index_value);
  Handle& handle = Wrapped<HandleWrapping<Kind>>::changing(self);
  handle.mesh = Qnil;
  const Mesh& mesh = mesh_of(mesh_value);
  if (index < table_size(mesh, Kind)) {
    handle.mesh = mesh_value;
    handle.index = index;
    handle.generation = mesh.generation();
  }
  return self;
}

/*
 * Document-method: new
 *
 * call-seq:
 *   KorvuExt::SkMeshVertex.new              -> handle naming nothing
 *   KorvuExt::SkMeshVertex.new(mesh, index) -> handle
 *
 * A handle to element +index+ of the SkMesh +mesh+, as set_value makes it
 * (the same for SkMeshEdge and SkMeshFace). Any other number of arguments is
 * ignored and makes a handle naming nothing. dup and clone answer a handle to
 * the same element of the same mesh; a handle keeps its mesh alive.
 */
template <ElementKind Kind>
VALUE handle_initialize(int argc, VALUE* argv, VALUE self) {
  if (argc == 2) handle_set_value<Kind>(self, argv[0], argv[1]);
  return self;
}

/*
 * Document-method: is_valid
 *
 * call-seq:
 *   handle.is_valid -> true or false
 *
 * True when the handle names an element of its mesh that is still in use;
 * false for a handle naming nothing, one from before its mesh changed (see
 * set_value), and an element that reduce or a merge removed.
 */
template <ElementKind Kind>
VALUE handle_is_valid(VALUE self) {
  const Mesh::Entity* entity = entity_of<Kind>(self);
  return boolean(entity && entity->is_valid());
}

/*
 * Document-method: entity_id
 *
 * call-seq:
 *   handle.entity_id -> Integer or nil
 *
 * The element's id: its index once the mirror is created (the host's id is
 * not kept). nil for a handle naming nothing.
 */
template <ElementKind Kind>
VALUE handle_entity_id(VALUE self) {
  const Mesh::Entity* entity = entity_of<Kind>(self);
  return entity ? UINT2NUM(entity->entity_id()) : Qnil;
}

// Accessors answer nil for a handle that names nothing.
#define VERTEX_ACCESSOR(name, expression)               \
  VALUE korvu_sk_mesh_vertex_##name(VALUE self) {       \
    const Mesh::Vertex* v = vertex_of(self);            \
    return v ? (expression) : Qnil;                     \
  }
#define EDGE_ACCESSOR(name, expression)                 \
  VALUE korvu_sk_mesh_edge_##name(VALUE self) {         \
    const Mesh::Edge* e = edge_of(self);                \
    return e ? (expression) : Qnil;                     \
  }

/*
 * Document-method: KorvuExt::SkMeshVertex#position
 *
 * call-seq:
 *   vertex.position -> [x, y, z] or nil
 *
 * The vertex's position in model units (element 1 of its record, as moved by
 * SkMesh#translate and SkMesh#set_vertex_position). nil for a handle naming
 * nothing.
 */
VERTEX_ACCESSOR(position, make_point(v->position))

/*
 * Document-method: KorvuExt::SkMeshVertex#is_fixed
 *
 * call-seq:
 *   vertex.is_fixed -> true, false or nil
 *
 * Element 2 of the vertex record: reduce leaves the vertex where it is. nil
 * for a handle naming nothing.
 */
VERTEX_ACCESSOR(is_fixed, boolean(v->flags & Mesh::Vertex::FIXED))

/*
 * Document-method: KorvuExt::SkMeshVertex#is_locked
 *
 * call-seq:
 *   vertex.is_locked -> true, false or nil
 *
 * Element 3 of the vertex record, kept as given. nil for a handle naming
 * nothing.
 */
VERTEX_ACCESSOR(is_locked, boolean(v->flags & Mesh::Vertex::LOCKED))

/*
 * Document-method: KorvuExt::SkMeshVertex#is_split
 *
 * call-seq:
 *   vertex.is_split -> true, false or nil
 *
 * Element 6 of the vertex record, kept as given. nil for a handle naming
 * nothing.
 */
VERTEX_ACCESSOR(is_split, boolean(v->flags & Mesh::Vertex::SPLIT))

/*
 * Document-method: KorvuExt::SkMeshVertex#has_target
 *
 * call-seq:
 *   vertex.has_target -> true, false or nil
 *
 * Element 7 of the vertex record: whether target means anything. nil for a
 * handle naming nothing.
 */
VERTEX_ACCESSOR(has_target, boolean(v->flags & Mesh::Vertex::HAS_TARGET))

/*
 * Document-method: KorvuExt::SkMeshVertex#has_normal
 *
 * call-seq:
 *   vertex.has_normal -> true, false or nil
 *
 * True once SkMesh#build_vertex_normals has given the vertex a normal (false
 * when none of its triangles had one). nil for a handle naming nothing.
 */
VERTEX_ACCESSOR(has_normal, boolean(v->flags & Mesh::Vertex::HAS_NORMAL))

/*
 * Document-method: KorvuExt::SkMeshVertex#is_boundary_fixed
 *
 * call-seq:
 *   vertex.is_boundary_fixed -> true, false or nil
 *
 * The flag set by SkMesh#set_vertex_is_boundary_fixed; false until then. nil
 * for a handle naming nothing.
 */
VERTEX_ACCESSOR(is_boundary_fixed, boolean(v->flags & Mesh::Vertex::BOUNDARY_FIXED))

/*
 * Document-method: KorvuExt::SkMeshVertex#lock_id
 *
 * call-seq:
 *   vertex.lock_id -> Integer or nil
 *
 * Element 4 of the vertex record. nil for a handle naming nothing.
 */
VERTEX_ACCESSOR(lock_id, UINT2NUM(v->lock_id))

/*
 * Document-method: KorvuExt::SkMeshVertex#page_id
 *
 * call-seq:
 *   vertex.page_id -> Integer or nil
 *
 * Element 5 of the vertex record. nil for a handle naming nothing.
 */
VERTEX_ACCESSOR(page_id, UINT2NUM(v->page_id))

/*
 * Document-method: KorvuExt::SkMeshVertex#target
 *
 * call-seq:
 *   vertex.target -> [x, y, z] or nil
 *
 * Element 8 of the vertex record, in model units. nil for a handle naming
 * nothing.
 */
VERTEX_ACCESSOR(target, make_point(v->target))

/*
 * Document-method: KorvuExt::SkMeshVertex#normal
 *
 * call-seq:
 *   vertex.normal -> [x, y, z] or nil
 *
 * The unit normal SkMesh#build_vertex_normals gave the vertex; <tt>[0.0,
 * 0.0, 0.0]</tt> until then. nil for a handle naming nothing.
 */
VERTEX_ACCESSOR(normal, make_point(v->normal))

/*
 * Document-method: KorvuExt::SkMeshEdge#layer_name
 *
 * call-seq:
 *   edge.layer_name -> String or nil
 *
 * Element 10 of the edge record, as UTF-8 (bytes that are not valid UTF-8
 * come back in the binary encoding). nil for a handle naming nothing.
 */
EDGE_ACCESSOR(layer_name, make_utf8_string(e->layer_name))

/*
 * Document-method: KorvuExt::SkMeshEdge#is_smooth
 *
 * call-seq:
 *   edge.is_smooth -> true, false or nil
 *
 * Element 3 of the edge record; true for every edge the build made inside a
 * face. nil for a handle naming nothing.
 */
EDGE_ACCESSOR(is_smooth, boolean(e->flags & Mesh::Edge::SMOOTH))

/*
 * Document-method: KorvuExt::SkMeshEdge#is_soft
 *
 * call-seq:
 *   edge.is_soft -> true, false or nil
 *
 * Element 4 of the edge record; true for every edge the build made inside a
 * face. nil for a handle naming nothing.
 */
EDGE_ACCESSOR(is_soft, boolean(e->flags & Mesh::Edge::SOFT))

/*
 * Document-method: KorvuExt::SkMeshEdge#is_hidden
 *
 * call-seq:
 *   edge.is_hidden -> true, false or nil
 *
 * Element 5 of the edge record; true also for an edge the build made inside
 * a face with <tt>end_create(true)</tt>. nil for a handle naming nothing.
 */
EDGE_ACCESSOR(is_hidden, boolean(e->flags & Mesh::Edge::HIDDEN))

/*
 * Document-method: KorvuExt::SkMeshEdge#is_boundary
 *
 * call-seq:
 *   edge.is_boundary -> true, false or nil
 *
 * Element 6 of the host's edge record, kept as given: the mirror does not
 * work out which edges bound the surface, and an edge the build made inside
 * a face answers false. nil for a handle naming nothing.
 */
EDGE_ACCESSOR(is_boundary, boolean(e->flags & Mesh::Edge::BOUNDARY))

/*
 * Document-method: KorvuExt::SkMeshEdge#is_ghost
 *
 * call-seq:
 *   edge.is_ghost -> true, false or nil
 *
 * True for an edge the build made inside a face with
 * <tt>end_create(true)</tt> while no merge has made it an edge of the
 * outline. nil for a handle naming nothing.
 */
EDGE_ACCESSOR(is_ghost, boolean(e->flags & Mesh::Edge::GHOST))

/*
 * Document-method: KorvuExt::SkMeshEdge#curve_id
 *
 * call-seq:
 *   edge.curve_id -> Integer or nil
 *
 * Element 7 of the edge record; nil when it was nil or 0. nil for a handle
 * naming nothing.
 */
EDGE_ACCESSOR(curve_id, e->curve_id == 0 ? Qnil : INT2NUM(e->curve_id))

/*
 * Document-method: KorvuExt::SkMeshEdge#arc_radius
 *
 * call-seq:
 *   edge.arc_radius -> Float or nil
 *
 * Element 8 of the edge record, in model units. nil for a handle naming
 * nothing.
 */
EDGE_ACCESSOR(arc_radius, DBL2NUM(e->arc_radius))

/*
 * Document-method: KorvuExt::SkMeshEdge#arc_center
 *
 * call-seq:
 *   edge.arc_center -> [x, y, z] or nil
 *
 * Element 9 of the edge record, in model units. nil for a handle naming
 * nothing.
 */
EDGE_ACCESSOR(arc_center, make_point(e->arc_center))

/*
 * call-seq:
 *   edge.faces -> Array of Integers or nil
 *
 * The indices of the triangles that use the edge (for SkMeshFace.new). nil
 * when no triangle uses it, and for a handle naming nothing.
 */
VALUE korvu_sk_mesh_edge_faces(VALUE self) {
  const Mesh::Edge* e = edge_of(self);
  if (!e || e->triangle_refs.empty()) return Qnil;
  VALUE list = rb_ary_new_capa(long(e->triangle_refs.size()));
  for (uint32_t t : e->triangle_refs) rb_ary_push(list, UINT2NUM(t));
  return list;
}

/*
 * call-seq:
 *   edge.is_boundary_fixed -> true, false or nil
 *
 * True when every triangle of the edge is boundary fixed (element 5 of its
 * face's record), and so for an edge without triangles; nil for a handle
 * naming nothing.
 */
VALUE korvu_sk_mesh_edge_is_boundary_fixed(VALUE self) {
  Mesh* mesh = nullptr;
  const Mesh::Edge* e = edge_of(self, &mesh);
  if (!e) return Qnil;
  const auto& mesh_triangles = mesh->triangles;
  for (auto i = e->triangle_refs.begin(); i != e->triangle_refs.end(); ++i) {
    ASSERT_IN(*i < mesh_triangles.size(), "ruby_plugin/SkMesh");
    if (*i >= mesh_triangles.size()) continue;
    if (!(mesh_triangles[*i].flags & Mesh::FaceAttributes::BOUNDARY_FIXED)) return Qfalse;
  }
  return Qtrue;
}

/*
 * call-seq:
 *   face.normal -> [x, y, z] or nil
 *
 * The triangle's normal. Until SkMesh#build_triangle_normals or
 * SkMesh#orient_triangles computes the unit normal from the corners, it is
 * element 3 of the record of the face the triangle was made from, as given
 * (not normalised; <tt>[0.0, 0.0, 0.0]</tt> for a record that gives none).
 * reverse_triangles negates it. nil for a handle naming nothing.
 */
VALUE korvu_sk_mesh_face_normal(VALUE self) {
  const Mesh::Triangle* t = triangle_of(self);
  return t ? make_point(t->normal) : Qnil;
}

/*
 * call-seq:
 *   face.is_boundary_fixed -> true, false or nil
 *
 * Element 5 of the record of the face the triangle was made from.
 * SkMesh#get_indexed_face_set leaves such triangles out. nil for a handle
 * naming nothing.
 */
VALUE korvu_sk_mesh_face_is_boundary_fixed(VALUE self) {
  const Mesh::Triangle* t = triangle_of(self);
  return t ? boolean(t->flags & Mesh::FaceAttributes::BOUNDARY_FIXED) : Qnil;
}

// The corner positions are read from the mesh given, which need not be the
// handle's own; a corner past its vertex count answers nil.
/*
 * call-seq:
 *   face.center_of_mass(mesh) -> [x, y, z] or nil
 *
 * The mean of the triangle's three corners, whose positions are read from
 * the SkMesh +mesh+ by vertex slot (normally the handle's own mesh). nil for
 * a handle naming nothing and when a corner's slot is past the vertices of
 * +mesh+; TypeError when +mesh+ is not an SkMesh.
 */
VALUE korvu_sk_mesh_face_center_of_mass(VALUE self, VALUE mesh_value) {
  const Mesh& other = mesh_of(mesh_value);
  const Mesh::Triangle* t = triangle_of(self);
  if (!t) return Qnil;
  Vector3 sum;
  for (uint32_t corner : t->vertices) {
    if (corner >= other.vertex_count) return Qnil;
    sum += other.vertices[corner].position;
  }
  return make_point(Vector3(sum.x / 3.0, sum.y / 3.0, sum.z / 3.0));
}

/*
 * call-seq:
 *   face.layer_name -> String or nil
 *
 * Element 4 of the record of the face the triangle was made from, as UTF-8
 * (bytes that are not valid UTF-8 come back in the binary encoding). nil for
 * a handle naming nothing.
 */
VALUE korvu_sk_mesh_face_layer_name(VALUE self) {
  const Mesh::Triangle* t = triangle_of(self);
  return t ? make_utf8_string(t->layer_name) : Qnil;
}

/*
 * call-seq:
 *   face.material_name(front) -> String or nil
 *
 * The material or colour name SkMesh#set_face_material or
 * SkMesh#set_face_color gave the face the triangle was made from: of the
 * front side when +front+ is exactly true, else of the back side. nil when
 * that side has none, and for a handle naming nothing.
 */
VALUE korvu_sk_mesh_face_material_name(VALUE self, VALUE front) {
  const Mesh::Triangle* t = triangle_of(self);
  if (!t) return Qnil;
  const std::string& name = t->material_name[is_flag_set(front) ? 0 : 1];
  return name.empty() ? Qnil : make_utf8_string(name);
}

/*
 * call-seq:
 *   face.texture_positions(front) -> [point, uv, ...] or nil
 *
 * The pairs of model point and texture position (each <tt>[x, y, z]</tt>)
 * SkMesh#set_face_material gave the side (front when +front+ is exactly
 * true), flattened as they were given. nil when that side has none, and for
 * a handle naming nothing.
 */
VALUE korvu_sk_mesh_face_texture_positions(VALUE self, VALUE front) {
  const Mesh::Triangle* t = triangle_of(self);
  if (!t) return Qnil;
  const auto& positions = t->texture_positions[is_flag_set(front) ? 0 : 1];
  if (positions.empty()) return Qnil;
  VALUE list = rb_ary_new_capa(long(2 * positions.size()));
  for (const auto& p : positions) {
    rb_ary_push(list, make_point(p.point));
    rb_ary_push(list, make_point(p.uv));
  }
  return list;
}

/*
 * call-seq:
 *   face.outer_loop_positions -> [a, b, c] or nil
 *
 * The positions of the triangle's three corners in the order
 * SkMesh#get_indexed_face_set lists them (the build's winding until a second
 * orient_triangles). nil for a handle naming nothing.
 */
VALUE korvu_sk_mesh_face_outer_loop_positions(VALUE self) {
  Mesh* mesh = nullptr;
  const Mesh::Triangle* t = triangle_of(self, &mesh);
  if (!t) return Qnil;
  const uint32_t order[3] = {t->reversed ? t->vertices[1] : t->vertices[0],
                             t->reversed ? t->vertices[0] : t->vertices[1], t->vertices[2]};
  for (uint32_t corner : order)
    if (corner >= mesh->vertex_count) return Qnil;
  return rb_ary_new_from_args(3, make_point(mesh->vertices[order[0]].position),
                              make_point(mesh->vertices[order[1]].position),
                              make_point(mesh->vertices[order[2]].position));
}

// The shared methods, one instance per class, named so that each class's
// registration reads as a table (and RDoc finds every entry).
constexpr auto vertex_initialize = handle_initialize<ElementKind::vertex>;
constexpr auto vertex_set_value = handle_set_value<ElementKind::vertex>;
constexpr auto vertex_is_valid = handle_is_valid<ElementKind::vertex>;
constexpr auto vertex_entity_id = handle_entity_id<ElementKind::vertex>;
constexpr auto edge_initialize = handle_initialize<ElementKind::edge>;
constexpr auto edge_set_value = handle_set_value<ElementKind::edge>;
constexpr auto edge_is_valid = handle_is_valid<ElementKind::edge>;
constexpr auto edge_entity_id = handle_entity_id<ElementKind::edge>;
constexpr auto face_initialize = handle_initialize<ElementKind::triangle>;
constexpr auto face_set_value = handle_set_value<ElementKind::triangle>;
constexpr auto face_is_valid = handle_is_valid<ElementKind::triangle>;
constexpr auto face_entity_id = handle_entity_id<ElementKind::triangle>;

}  // namespace

void register_korvu_sk_mesh_handles(VALUE module) {
#if 0  // Never compiled: tells RDoc which module `module` is.
  module = rb_define_module("KorvuExt");
#endif
  /*
   * A read-only handle to one vertex slot of an SkMesh:
   * <tt>KorvuExt::SkMeshVertex.new(mesh, index)</tt>, +index+ counted from 0
   * below SkMesh#max_vertex_id. Every reader answers nil once the handle
   * names nothing (see set_value).
   */
  VALUE vertex = rb_define_class_under(module, "SkMeshVertex", rb_cObject);
  rb_gc_register_mark_object(vertex);
  Wrapped<HandleWrapping<ElementKind::vertex>>::define(vertex);
  rb_define_method(vertex, "initialize", vertex_initialize, -1);
  rb_define_method(vertex, "set_value", vertex_set_value, 2);
  rb_define_method(vertex, "is_valid", vertex_is_valid, 0);
  rb_define_method(vertex, "entity_id", vertex_entity_id, 0);
  rb_define_method(vertex, "position", korvu_sk_mesh_vertex_position, 0);
  rb_define_method(vertex, "is_fixed", korvu_sk_mesh_vertex_is_fixed, 0);
  rb_define_method(vertex, "is_locked", korvu_sk_mesh_vertex_is_locked, 0);
  rb_define_method(vertex, "is_split", korvu_sk_mesh_vertex_is_split, 0);
  rb_define_method(vertex, "has_target", korvu_sk_mesh_vertex_has_target, 0);
  rb_define_method(vertex, "has_normal", korvu_sk_mesh_vertex_has_normal, 0);
  rb_define_method(vertex, "is_boundary_fixed", korvu_sk_mesh_vertex_is_boundary_fixed, 0);
  rb_define_method(vertex, "lock_id", korvu_sk_mesh_vertex_lock_id, 0);
  rb_define_method(vertex, "page_id", korvu_sk_mesh_vertex_page_id, 0);
  rb_define_method(vertex, "target", korvu_sk_mesh_vertex_target, 0);
  rb_define_method(vertex, "normal", korvu_sk_mesh_vertex_normal, 0);

  /*
   * A read-only handle to one edge of an SkMesh:
   * <tt>KorvuExt::SkMeshEdge.new(mesh, index)</tt>, +index+ counted from 0
   * below SkMesh#max_edge_id. After end_create the table holds the appended
   * edges and those the build made inside faces. Every reader answers nil
   * once the handle names nothing (see set_value).
   */
  VALUE edge = rb_define_class_under(module, "SkMeshEdge", rb_cObject);
  rb_gc_register_mark_object(edge);
  Wrapped<HandleWrapping<ElementKind::edge>>::define(edge);
  rb_define_method(edge, "initialize", edge_initialize, -1);
  rb_define_method(edge, "set_value", edge_set_value, 2);
  rb_define_method(edge, "is_valid", edge_is_valid, 0);
  rb_define_method(edge, "entity_id", edge_entity_id, 0);
  rb_define_method(edge, "layer_name", korvu_sk_mesh_edge_layer_name, 0);
  rb_define_method(edge, "is_smooth", korvu_sk_mesh_edge_is_smooth, 0);
  rb_define_method(edge, "is_soft", korvu_sk_mesh_edge_is_soft, 0);
  rb_define_method(edge, "is_hidden", korvu_sk_mesh_edge_is_hidden, 0);
  rb_define_method(edge, "is_boundary", korvu_sk_mesh_edge_is_boundary, 0);
  rb_define_method(edge, "is_ghost", korvu_sk_mesh_edge_is_ghost, 0);
  rb_define_method(edge, "curve_id", korvu_sk_mesh_edge_curve_id, 0);
  rb_define_method(edge, "arc_radius", korvu_sk_mesh_edge_arc_radius, 0);
  rb_define_method(edge, "arc_center", korvu_sk_mesh_edge_arc_center, 0);
  rb_define_method(edge, "faces", korvu_sk_mesh_edge_faces, 0);
  rb_define_method(edge, "is_boundary_fixed", korvu_sk_mesh_edge_is_boundary_fixed, 0);

  /*
   * A read-only handle to one triangle of an SkMesh (the build triangulates
   * every host face): <tt>KorvuExt::SkMeshFace.new(mesh, index)</tt>,
   * +index+ counted from 0 below SkMesh#max_face_id. Every reader answers
   * nil once the handle names nothing (see set_value).
   */
  VALUE face = rb_define_class_under(module, "SkMeshFace", rb_cObject);
  rb_gc_register_mark_object(face);
  Wrapped<HandleWrapping<ElementKind::triangle>>::define(face);
  rb_define_method(face, "initialize", face_initialize, -1);
  rb_define_method(face, "set_value", face_set_value, 2);
  rb_define_method(face, "is_valid", face_is_valid, 0);
  rb_define_method(face, "entity_id", face_entity_id, 0);
  rb_define_method(face, "normal", korvu_sk_mesh_face_normal, 0);
  rb_define_method(face, "is_boundary_fixed", korvu_sk_mesh_face_is_boundary_fixed, 0);
  rb_define_method(face, "center_of_mass", korvu_sk_mesh_face_center_of_mass, 1);
  rb_define_method(face, "layer_name", korvu_sk_mesh_face_layer_name, 0);
  rb_define_method(face, "material_name", korvu_sk_mesh_face_material_name, 1);
  rb_define_method(face, "texture_positions", korvu_sk_mesh_face_texture_positions, 1);
  rb_define_method(face, "outer_loop_positions", korvu_sk_mesh_face_outer_loop_positions, 0);
}

}  // namespace korvu_ext
