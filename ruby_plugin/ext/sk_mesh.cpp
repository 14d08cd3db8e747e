// Ruby side of the mesh mirror. Record arrays are read under protection into
// plain C++ records before the mirror sees them, so a raise while reading
// frees what was read and changes nothing. Element handles keep their mesh
// alive and carry its generation: a handle from before a clear, a build or
// a merge names nothing rather than another element.
#include "sk_mesh.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "host/option_dialogs.h"
#include "mirror/korvu_sk_mesh.h"
#include "mirror/quad_mesh.h"
#include "mirror/reduction_parameters.h"
#include "ruby_values.h"
#include "wrapped_object.h"
#include "vesk/assert.h"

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

// --- Readers: run under protection; false for a refused shape. -----------

uint8_t flag_bit(VALUE value, uint8_t bit) { return is_flag_set(value) ? bit : uint8_t(0); }

// Elements are read in order; the array is re-measured before each one, as a
// conversion may run Ruby code that changes it.
bool read_vertex(VALUE array, Mesh::Vertex& v) {
  if (!RB_TYPE_P(array, T_ARRAY) || RARRAY_LEN(array) < 9) return false;
  const uint32_t id = NUM2UINT(rb_ary_entry(array, 0));
  v.entity_id_ = id;
  v.host_entity_id = id;
  if (!read_strict_point(rb_ary_entry(array, 1), v.position)) return false;
  v.flags = flag_bit(rb_ary_entry(array, 2), Mesh::Vertex::FIXED) | flag_bit(rb_ary_entry(array, 3), Mesh::Vertex::LOCKED) |
            flag_bit(rb_ary_entry(array, 6), Mesh::Vertex::SPLIT) | flag_bit(rb_ary_entry(array, 7), Mesh::Vertex::HAS_TARGET);
  v.lock_id = NUM2UINT(rb_ary_entry(array, 4));
  v.page_id = NUM2UINT(rb_ary_entry(array, 5));
  return RARRAY_LEN(array) >= 9 && read_strict_point(rb_ary_entry(array, 8), v.target);
}

bool read_edge(VALUE array, Mesh::Edge& e) {
  if (!RB_TYPE_P(array, T_ARRAY) || RARRAY_LEN(array) < 11) return false;
  const uint32_t id = NUM2UINT(rb_ary_entry(array, 0));
  e.entity_id_ = id;
  e.host_entity_id = id;
  e.start_index = NUM2UINT(rb_ary_entry(array, 1));
  e.end_index = NUM2UINT(rb_ary_entry(array, 2));
  e.flags = flag_bit(rb_ary_entry(array, 3), Mesh::Edge::SMOOTH) | flag_bit(rb_ary_entry(array, 4), Mesh::Edge::SOFT) |
            flag_bit(rb_ary_entry(array, 5), Mesh::Edge::HIDDEN) | flag_bit(rb_ary_entry(array, 6), Mesh::Edge::BOUNDARY);
  const VALUE curve = rb_ary_entry(array, 7);
  e.curve_id = NIL_P(curve) ? 0 : NUM2INT(curve);
  e.arc_radius = NUM2DBL(rb_ary_entry(array, 8));
  if (!std::isfinite(e.arc_radius)) return false;
  if (!read_strict_point(rb_ary_entry(array, 9), e.arc_center)) return false;
  return read_bytes(rb_ary_entry(array, 10), e.layer_name);
}

bool read_loop(VALUE array, Mesh::Loop& loop) {
  if (!RB_TYPE_P(array, T_ARRAY) || RARRAY_LEN(array) < 3) return false;
  const uint32_t id = NUM2UINT(rb_ary_entry(array, 0));
  loop.entity_id_ = id;
  loop.host_entity_id = id;
  const VALUE corners = rb_ary_entry(array, 1);
  if (!RB_TYPE_P(corners, T_ARRAY)) return false;
  for (long i = 0; i < RARRAY_LEN(corners); ++i) loop.vertex_ids.push_back(NUM2UINT(rb_ary_entry(corners, i)));
  if (RARRAY_LEN(array) < 3) return false;
  loop.outer = is_flag_set(rb_ary_entry(array, 2));
  return true;
}

bool read_face(VALUE array, Mesh::Face& face) {
  if (!RB_TYPE_P(array, T_ARRAY) || RARRAY_LEN(array) < 6) return false;
  const uint32_t id = NUM2UINT(rb_ary_entry(array, 0));
  face.entity_id_ = id;
  face.host_entity_id = id;
  const VALUE references = rb_ary_entry(array, 1);
  if (!RB_TYPE_P(references, T_ARRAY)) return false;
  for (long i = 0; i < RARRAY_LEN(references); ++i) {
    const VALUE reference = rb_ary_entry(references, i);
    if (!is_array_of(reference, 2)) return false;
    const uint32_t loop_id = NUM2UINT(rb_ary_entry(reference, 0));
    face.loops.push_back(Mesh::LoopReference{loop_id, is_flag_set(rb_ary_entry(reference, 1))});
  }
  if (RARRAY_LEN(array) < 6) return false;
  face.outer_loop_index = NUM2UINT(rb_ary_entry(array, 2));
  if (!read_strict_point(rb_ary_entry(array, 3), face.normal)) return false;
  if (face.normal * face.normal > 0) face.flags |= Mesh::FaceAttributes::HAS_NORMAL;
  if (!read_bytes(rb_ary_entry(array, 4), face.layer_name)) return false;
  if (is_flag_set(rb_ary_entry(array, 5))) face.flags |= Mesh::FaceAttributes::BOUNDARY_FIXED;
  return true;
}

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
    auto reads = [&] { taken = Read(array, record); };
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

VALUE korvu_sk_mesh_initialize(VALUE self) { return self; }

VALUE korvu_sk_mesh_begin_create(VALUE self) {
  changing_mesh_of(self).begin_create();
  account(self);
  return self;
}

VALUE korvu_sk_mesh_end_create(VALUE self, VALUE hide_new_edges) {
  Mesh& mesh = changing_mesh_of(self);
  const VALUE created = answer_or(Qfalse, [&] { return boolean(mesh.end_create(is_flag_set(hide_new_edges))); });
  account(self);
  return created;
}

VALUE korvu_sk_mesh_clear(VALUE self) {
  changing_mesh_of(self).clear();
  account(self);
  return self;
}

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
VALUE korvu_sk_mesh_translate(VALUE self, VALUE offset) {
  Vector3 d;
  const bool readable = read_strict_point(offset, d);
  Mesh& mesh = changing_mesh_of(self);
  if (readable && stays_finite_when_moved(mesh, d)) mesh.translate(d);
  return self;
}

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

VALUE korvu_sk_mesh_reverse_triangles(VALUE self) {
  changing_mesh_of(self).reverse_triangles();
  return self;
}

VALUE korvu_sk_mesh_build_vertex_normals(VALUE self) {
  changing_mesh_of(self).build_vertex_normals();
  return self;
}

VALUE korvu_sk_mesh_build_triangle_normals(VALUE self) {
  changing_mesh_of(self).build_triangle_normals();
  return self;
}

VALUE korvu_sk_mesh_append_vertex(VALUE self, VALUE array) {
  return append_record<Mesh::Vertex, read_vertex>(
      self, array, [](Mesh& m, Mesh::Vertex& v) { return m.append_vertex(v) != Mesh::kVertexCapacity; });
}

VALUE korvu_sk_mesh_append_edge(VALUE self, VALUE array) {
  return append_record<Mesh::Edge, read_edge>(self, array, [](Mesh& m, Mesh::Edge& e) {
    m.append_edge(e);
    return true;
  });
}

VALUE korvu_sk_mesh_append_edge_wo_entity_id(VALUE self, VALUE array) {
  return append_record<Mesh::Edge, read_edge>(self, array, [](Mesh& m, Mesh::Edge& e) {
    m.append_edge_wo_entity_id(e);
    return true;
  });
}

VALUE korvu_sk_mesh_append_loop(VALUE self, VALUE array) {
  return append_record<Mesh::Loop, read_loop>(self, array, [](Mesh& m, Mesh::Loop& l) {
    m.append_loop(l);
    return true;
  });
}

VALUE korvu_sk_mesh_append_face(VALUE self, VALUE array) {
  return append_record<Mesh::Face, read_face>(self, array, [](Mesh& m, Mesh::Face& f) {
    m.append_face(f);
    return true;
  });
}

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

// nil writes nothing; a path that cannot be written, or coordinates the
// scene cannot hold as finite numbers, answer false, and a file already at
// the path is left as it was.
VALUE korvu_sk_mesh_export_to_vrml(VALUE self, VALUE path) {
  if (NIL_P(path)) return self;
  if (!RB_TYPE_P(path, T_STRING)) return Qfalse;
  const char* text = StringValueCStr(path);
  const Mesh& mesh = mesh_of(self);
  return answer_or(Qfalse, [&] { return mesh.export_to_vrml(text) ? self : Qfalse; });
}

VALUE korvu_sk_mesh_begin_restore(VALUE self) {
  Mesh& mesh = changing_mesh_of(self);
  answer_or(Qnil, [&] {
    mesh.begin_restore();
    return Qnil;
  });
  account(self);
  return self;
}

VALUE korvu_sk_mesh_find_vertex(VALUE self, VALUE point) {
  Vector3 p;
  if (!read_strict_point(point, p)) return UINT2NUM(Mesh::INVALID_INDEX);
  return UINT2NUM(mesh_of(self).find_vertex(p));
}

VALUE korvu_sk_mesh_find_edge(VALUE self, VALUE a, VALUE b) {
  const uint32_t first = NUM2UINT(a);
  const uint32_t second = NUM2UINT(b);
  return UINT2NUM(mesh_of(self).find_edge(first, second));
}

VALUE korvu_sk_mesh_end_restore(VALUE self) {
  changing_mesh_of(self).end_restore();
  account(self);
  return self;
}

VALUE korvu_sk_mesh_set_vivudire_vertex_position(VALUE self, VALUE vertex_id, VALUE point) {
  const uint32_t id = NUM2UINT(vertex_id);
  Vector3 p;
  if (!read_strict_point(point, p)) return Qfalse;
  return boolean(changing_mesh_of(self).set_vivudire_vertex_position(id, p));
}

// Drawing brackets: nothing to do on this host.
VALUE korvu_sk_mesh_begin_draw(VALUE self) {
  Mesh::begin_draw();
  return self;
}

// Draws into the host's current OpenGL context; nothing without one.
VALUE korvu_sk_mesh_draw(VALUE self, VALUE with_edges) {
  const Mesh& mesh = mesh_of(self);
  answer_or(Qnil, [&] {
    mesh.draw(is_flag_set(with_edges));
    return Qnil;
  });
  return self;
}

VALUE korvu_sk_mesh_end_draw(VALUE self) {
  Mesh::end_draw();
  return self;
}

VALUE korvu_sk_mesh_get_indexed_face_set(VALUE self) { return indexed_face_set_value(mesh_of(self)); }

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

VALUE korvu_sk_mesh_number_of_edges(VALUE self) { return count_valid(mesh_of(self).edges); }
VALUE korvu_sk_mesh_number_of_faces(VALUE self) { return count_valid(mesh_of(self).triangles); }
VALUE korvu_sk_mesh_max_vertex_id(VALUE self) { return UINT2NUM(mesh_of(self).vertex_count); }
VALUE korvu_sk_mesh_max_edge_id(VALUE self) { return UINT2NUM(uint32_t(mesh_of(self).edges.size())); }
VALUE korvu_sk_mesh_max_face_id(VALUE self) { return UINT2NUM(uint32_t(mesh_of(self).triangles.size())); }

VALUE korvu_sk_mesh_reduce(VALUE self) {
  Mesh& mesh = changing_mesh_of(self);
  answer_or(Qnil, [&] {
    mesh.reduce();
    return Qnil;
  });
  account(self);
  return self;
}

VALUE korvu_sk_mesh_delete_linear_triangles(VALUE self) {
  changing_mesh_of(self).delete_linear_triangles();
  account(self);
  return self;
}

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

// --- Reduction settings (module functions) ---------------------------------

VALUE korvu_sk_mesh_set_reduction_parameters(VALUE) {
  return answer_or(Qfalse, [] { return boolean(vkw_show_downsample_options(ReductionParameters::current()) == 1); });
}

// A limit that is not a finite number is refused (nil) and nothing is stored.
VALUE korvu_sk_mesh_set_max_reduction_normal_difference(VALUE self, VALUE degrees) {
  const double value = NUM2DBL(degrees);
  if (!std::isfinite(value)) return Qnil;
  return answer_or(Qnil, [&] {
    ReductionParameters& parameters = ReductionParameters::current();
    parameters.set_normal_difference(value);
    parameters.save();
    return self;
  });
}

VALUE korvu_sk_mesh_set_max_reduction_position_difference_percentage(VALUE self, VALUE percent) {
  const double value = NUM2DBL(percent);
  if (!std::isfinite(value)) return Qnil;
  return answer_or(Qnil, [&] {
    ReductionParameters& parameters = ReductionParameters::current();
    parameters.position_difference_percentage = value;
    parameters.save();
    return self;
  });
}

VALUE korvu_sk_mesh_get_max_reduction_face_rotation_angle(VALUE) {
  return answer_or(Qnil, [] { return DBL2NUM(ReductionParameters::current().face_rotation_angle); });
}

VALUE korvu_sk_mesh_get_max_reduction_normal_difference(VALUE) {
  return answer_or(Qnil, [] { return DBL2NUM(ReductionParameters::current().normal_difference); });
}

VALUE korvu_sk_mesh_get_max_reduction_position_difference_percentage(VALUE) {
  return answer_or(Qnil, [] { return DBL2NUM(ReductionParameters::current().position_difference_percentage); });
}

// --- Quad meshes (module function) ------------------------------------------

// Points of one side: each an array of exactly three finite numbers. An
// array of another length has its length written out; any other element
// refuses the list silently.
bool point_list_from_value(VALUE list, std::vector<Vector3>& points) {
  if (!RB_TYPE_P(list, T_ARRAY)) return false;
  points.reserve(50);
  for (long i = 0; i < RARRAY_LEN(list); ++i) {
    const VALUE element = rb_ary_entry(list, i);
    if (!RB_TYPE_P(element, T_ARRAY)) return false;
    if (RARRAY_LEN(element) != 3) {
      std::printf("%ld\n", RARRAY_LEN(element));
      std::fflush(stdout);
      return false;
    }
    Vector3 p;
    if (!read_strict_point(element, p)) return false;
    points.push_back(p);
  }
  return true;
}

// The patch is built in a mirror kept for this function alone, so that
// nothing is left behind should building the answer raise.
VALUE korvu_sk_mesh_create_quad_mesh(VALUE, VALUE side0, VALUE side1, VALUE side2, VALUE side3) {
  static Mesh* const patch = new Mesh();
  bool built = false;
  int state = 0;
  {
    std::vector<Vector3> sides[4];
    const VALUE values[4] = {side0, side1, side2, side3};
    bool readable = true;
    auto reads = [&] {
      for (int k = 0; k < 4 && readable; ++k) readable = point_list_from_value(values[k], sides[k]);
    };
    state = run_reads_protected(reads);
    if (state == 0 && readable) {
      try {
        built = patch->create_quad_mesh_tesel(sides[0], sides[1], sides[2], sides[3]);
      } catch (...) {
        built = false;
      }
    }
  }
  if (state > 0) rb_jump_tag(state);
  return built ? indexed_face_set_value(*patch) : Qnil;
}

// --- Element handles -------------------------------------------------------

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

template <ElementKind Kind>
VALUE handle_initialize(int argc, VALUE* argv, VALUE self) {
  if (argc == 2) handle_set_value<Kind>(self, argv[0], argv[1]);
  return self;
}

template <ElementKind Kind>
VALUE handle_is_valid(VALUE self) {
  const Mesh::Entity* entity = entity_of<Kind>(self);
  return boolean(entity && entity->is_valid());
}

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

VERTEX_ACCESSOR(position, make_point(v->position))
VERTEX_ACCESSOR(is_fixed, boolean(v->flags & Mesh::Vertex::FIXED))
VERTEX_ACCESSOR(is_locked, boolean(v->flags & Mesh::Vertex::LOCKED))
VERTEX_ACCESSOR(is_split, boolean(v->flags & Mesh::Vertex::SPLIT))
VERTEX_ACCESSOR(has_target, boolean(v->flags & Mesh::Vertex::HAS_TARGET))
VERTEX_ACCESSOR(has_normal, boolean(v->flags & Mesh::Vertex::HAS_NORMAL))
VERTEX_ACCESSOR(is_boundary_fixed, boolean(v->flags & Mesh::Vertex::BOUNDARY_FIXED))
VERTEX_ACCESSOR(lock_id, UINT2NUM(v->lock_id))
VERTEX_ACCESSOR(page_id, UINT2NUM(v->page_id))
VERTEX_ACCESSOR(target, make_point(v->target))
VERTEX_ACCESSOR(normal, make_point(v->normal))

EDGE_ACCESSOR(layer_name, make_utf8_string(e->layer_name))
EDGE_ACCESSOR(is_smooth, boolean(e->flags & Mesh::Edge::SMOOTH))
EDGE_ACCESSOR(is_soft, boolean(e->flags & Mesh::Edge::SOFT))
EDGE_ACCESSOR(is_hidden, boolean(e->flags & Mesh::Edge::HIDDEN))
EDGE_ACCESSOR(is_boundary, boolean(e->flags & Mesh::Edge::BOUNDARY))
EDGE_ACCESSOR(is_ghost, boolean(e->flags & Mesh::Edge::GHOST))
EDGE_ACCESSOR(curve_id, e->curve_id == 0 ? Qnil : INT2NUM(e->curve_id))
EDGE_ACCESSOR(arc_radius, DBL2NUM(e->arc_radius))
EDGE_ACCESSOR(arc_center, make_point(e->arc_center))

VALUE korvu_sk_mesh_edge_faces(VALUE self) {
  const Mesh::Edge* e = edge_of(self);
  if (!e || e->triangle_refs.empty()) return Qnil;
  VALUE list = rb_ary_new_capa(long(e->triangle_refs.size()));
  for (uint32_t t : e->triangle_refs) rb_ary_push(list, UINT2NUM(t));
  return list;
}

VALUE korvu_sk_mesh_edge_is_boundary_fixed(VALUE self) {
  Mesh* mesh = nullptr;
  const Mesh::Edge* e = edge_of(self, &mesh);
  if (!e) return Qnil;
  const auto& mesh_triangles = mesh->triangles;
  for (auto i = e->triangle_refs.begin(); i != e->triangle_refs.end(); ++i) {
    ASSERT_AS(*i < mesh_triangles.size(), "*i < mesh_triangles.size()");
    if (*i >= mesh_triangles.size()) continue;
    if (!(mesh_triangles[*i].flags & Mesh::FaceAttributes::BOUNDARY_FIXED)) return Qfalse;
  }
  return Qtrue;
}

VALUE korvu_sk_mesh_face_normal(VALUE self) {
  const Mesh::Triangle* t = triangle_of(self);
  return t ? make_point(t->normal) : Qnil;
}

VALUE korvu_sk_mesh_face_is_boundary_fixed(VALUE self) {
  const Mesh::Triangle* t = triangle_of(self);
  return t ? boolean(t->flags & Mesh::FaceAttributes::BOUNDARY_FIXED) : Qnil;
}

// The corner positions are read from the mesh given, which need not be the
// handle's own; a corner past its vertex count answers nil.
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

VALUE korvu_sk_mesh_face_layer_name(VALUE self) {
  const Mesh::Triangle* t = triangle_of(self);
  return t ? make_utf8_string(t->layer_name) : Qnil;
}

VALUE korvu_sk_mesh_face_material_name(VALUE self, VALUE front) {
  const Mesh::Triangle* t = triangle_of(self);
  if (!t) return Qnil;
  const std::string& name = t->material_name[is_flag_set(front) ? 0 : 1];
  return name.empty() ? Qnil : make_utf8_string(name);
}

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

template <ElementKind Kind>
VALUE define_handle_class(VALUE module, const char* name) {
  VALUE klass = rb_define_class_under(module, name, rb_cObject);
  rb_gc_register_mark_object(klass);
  Wrapped<HandleWrapping<Kind>>::define(klass);
  rb_define_method(klass, "initialize", handle_initialize<Kind>, -1);
  rb_define_method(klass, "set_value", handle_set_value<Kind>, 2);
  rb_define_method(klass, "is_valid", handle_is_valid<Kind>, 0);
  rb_define_method(klass, "entity_id", handle_entity_id<Kind>, 0);
  return klass;
}

}  // namespace

KorvuSkMesh& get_korvu_sk_mesh(VALUE value) { return mesh_of(value); }

KorvuSkMesh& get_changing_korvu_sk_mesh(VALUE value) { return changing_mesh_of(value); }

VALUE indexed_face_set_value(const KorvuSkMesh& mesh) {
  // Slot -> position in the vertex list; on the stack, so that an allocation
  // failure raised by the interpreter leaves nothing behind.
  uint32_t position_of[Mesh::kVertexCapacity];
  uint32_t valid = 0;
  for (uint32_t slot = 0; slot < mesh.vertex_count; ++slot)
    position_of[slot] = mesh.vertices[slot].is_valid() ? valid++ : Mesh::INVALID_INDEX;
  VALUE vertices = rb_ary_new_capa(long(valid));
  for (uint32_t slot = 0; slot < mesh.vertex_count; ++slot)
    if (mesh.vertices[slot].is_valid()) rb_ary_push(vertices, make_point(mesh.vertices[slot].position));

  auto listed = [&](const Mesh::Triangle& t) {
    return t.is_valid() && !(t.flags & Mesh::FaceAttributes::BOUNDARY_FIXED);
  };
  long count = 0;
  for (const auto& t : mesh.triangles) count += listed(t);
  VALUE triangles = rb_ary_new_capa(count);
  auto position = [&](uint32_t vertex) {
    return vertex < mesh.vertex_count ? position_of[vertex] : Mesh::INVALID_INDEX;
  };
  for (const auto& t : mesh.triangles) {
    if (!listed(t)) continue;
    const uint32_t first = t.reversed ? t.vertices[1] : t.vertices[0];
    const uint32_t second = t.reversed ? t.vertices[0] : t.vertices[1];
    rb_ary_push(triangles, rb_ary_new_from_args(3, UINT2NUM(position(first)), UINT2NUM(position(second)),
                                                UINT2NUM(position(t.vertices[2]))));
  }
  return rb_assoc_new(vertices, triangles);
}

void register_korvu_sk_mesh(VALUE module) {
  VALUE klass = rb_define_class_under(module, "SkMesh", rb_cObject);
  rb_gc_register_mark_object(klass);
  WrappedSkMesh::define(klass);
  rb_define_method(klass, "initialize", korvu_sk_mesh_initialize, 0);
  rb_define_method(klass, "begin_create", korvu_sk_mesh_begin_create, 0);
  rb_define_method(klass, "end_create", korvu_sk_mesh_end_create, 1);
  rb_define_method(klass, "clear", korvu_sk_mesh_clear, 0);
  rb_define_method(klass, "get_center_of_mass", korvu_sk_mesh_get_center_of_mass, 0);
  rb_define_method(klass, "translate", korvu_sk_mesh_translate, 1);
  rb_define_method(klass, "orient_triangles", korvu_sk_mesh_orient_triangles, -1);
  rb_define_method(klass, "reverse_triangles", korvu_sk_mesh_reverse_triangles, 0);
  rb_define_method(klass, "build_vertex_normals", korvu_sk_mesh_build_vertex_normals, 0);
  rb_define_method(klass, "build_triangle_normals", korvu_sk_mesh_build_triangle_normals, 0);
  rb_define_method(klass, "append_vertex", korvu_sk_mesh_append_vertex, 1);
  rb_define_method(klass, "append_edge", korvu_sk_mesh_append_edge, 1);
  rb_define_method(klass, "append_edge_wo_entity_id", korvu_sk_mesh_append_edge_wo_entity_id, 1);
  rb_define_method(klass, "append_loop", korvu_sk_mesh_append_loop, 1);
  rb_define_method(klass, "append_face", korvu_sk_mesh_append_face, 1);
  rb_define_method(klass, "set_face_color", korvu_sk_mesh_set_face_color, 3);
  rb_define_method(klass, "set_face_material", korvu_sk_mesh_set_face_material, 4);
  rb_define_method(klass, "set_vertex_is_boundary_fixed", korvu_sk_mesh_set_vertex_is_boundary_fixed, 2);
  rb_define_method(klass, "is_vertex_appended", is_appended<&Mesh::vertex_id_map>, 1);
  rb_define_method(klass, "is_edge_appended", is_appended<&Mesh::edge_id_map>, 1);
  rb_define_method(klass, "is_loop_appended", is_appended<&Mesh::loop_id_map>, 1);
  rb_define_method(klass, "is_face_appended", is_appended<&Mesh::face_id_map>, 1);
  rb_define_method(klass, "export_to_vrml", korvu_sk_mesh_export_to_vrml, 1);
  rb_define_method(klass, "begin_restore", korvu_sk_mesh_begin_restore, 0);
  rb_define_method(klass, "find_vertex", korvu_sk_mesh_find_vertex, 1);
  rb_define_method(klass, "find_edge", korvu_sk_mesh_find_edge, 2);
  rb_define_method(klass, "end_restore", korvu_sk_mesh_end_restore, 0);
  rb_define_method(klass, "set_vertex_position", korvu_sk_mesh_set_vivudire_vertex_position, 2);
  rb_define_module_function(klass, "begin_draw", korvu_sk_mesh_begin_draw, 0);
  rb_define_method(klass, "draw", korvu_sk_mesh_draw, 1);
  rb_define_module_function(klass, "end_draw", korvu_sk_mesh_end_draw, 0);
  rb_define_method(klass, "get_indexed_face_set", korvu_sk_mesh_get_indexed_face_set, 0);
  rb_define_method(klass, "number_of_vertices", korvu_sk_mesh_number_of_vertices, 0);
  rb_define_method(klass, "number_of_edges", korvu_sk_mesh_number_of_edges, 0);
  rb_define_method(klass, "number_of_faces", korvu_sk_mesh_number_of_faces, 0);
  rb_define_method(klass, "max_vertex_id", korvu_sk_mesh_max_vertex_id, 0);
  rb_define_method(klass, "max_edge_id", korvu_sk_mesh_max_edge_id, 0);
  rb_define_method(klass, "max_face_id", korvu_sk_mesh_max_face_id, 0);
  rb_define_method(klass, "reduce", korvu_sk_mesh_reduce, 0);
  rb_define_method(klass, "delete_linear_triangles", korvu_sk_mesh_delete_linear_triangles, 0);
  rb_define_method(klass, "find_and_replace_vertex", korvu_sk_mesh_find_and_replace_vertex, 2);

  rb_define_module_function(module, "set_reduction_parameters", korvu_sk_mesh_set_reduction_parameters, 0);
  rb_define_module_function(module, "set_max_reduction_normal_difference",
                            korvu_sk_mesh_set_max_reduction_normal_difference, 1);
  rb_define_module_function(module, "set_max_reduction_position_difference_percentage",
                            korvu_sk_mesh_set_max_reduction_position_difference_percentage, 1);
  rb_define_module_function(module, "get_max_reduction_face_rotation_angle",
                            korvu_sk_mesh_get_max_reduction_face_rotation_angle, 0);
  rb_define_module_function(module, "get_max_reduction_normal_difference",
                            korvu_sk_mesh_get_max_reduction_normal_difference, 0);
  rb_define_module_function(module, "get_max_reduction_position_difference_percentage",
                            korvu_sk_mesh_get_max_reduction_position_difference_percentage, 0);
  rb_define_module_function(module, "create_quad_mesh", korvu_sk_mesh_create_quad_mesh, 4);

  VALUE vertex = define_handle_class<ElementKind::vertex>(module, "SkMeshVertex");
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

  VALUE edge = define_handle_class<ElementKind::edge>(module, "SkMeshEdge");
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

  VALUE face = define_handle_class<ElementKind::triangle>(module, "SkMeshFace");
  rb_define_method(face, "normal", korvu_sk_mesh_face_normal, 0);
  rb_define_method(face, "is_boundary_fixed", korvu_sk_mesh_face_is_boundary_fixed, 0);
  rb_define_method(face, "center_of_mass", korvu_sk_mesh_face_center_of_mass, 1);
  rb_define_method(face, "layer_name", korvu_sk_mesh_face_layer_name, 0);
  rb_define_method(face, "material_name", korvu_sk_mesh_face_material_name, 1);
  rb_define_method(face, "texture_positions", korvu_sk_mesh_face_texture_positions, 1);
  rb_define_method(face, "outer_loop_positions", korvu_sk_mesh_face_outer_loop_positions, 0);
}

}  // namespace korvu_ext
