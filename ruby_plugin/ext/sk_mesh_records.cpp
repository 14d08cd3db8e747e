// Record arrays in, indexed face sets out: the conversions between the
// host's arrays and the mirror's records.
#include "sk_mesh_records.h"

#include <cmath>

#include "ruby_values.h"

namespace korvu_ext {

namespace {

using Mesh = KorvuSkMesh;

// Answers the whole mask or 0, so callers can join several flags with | into one flags field.
uint8_t flag_bit(VALUE value, uint8_t bit) { return is_flag_set(value) ? bit : uint8_t(0); }

}  // namespace

// Elements are read in order; the array is re-measured before each one, as a
// conversion may run Ruby code that changes it.
bool read_vertex_record(VALUE array, Mesh::Vertex& v) {
  // Nine elements, 0 to 8, are needed; extra ones are ignored. A false result, or an exception
  // raised by a conversion, can leave v partly filled.
  if (!RB_TYPE_P(array, T_ARRAY) || RARRAY_LEN(array) < 9) return false;
  const uint32_t id = NUM2UINT(rb_ary_entry(array, 0));
  v.entity_id_ = id;
  v.host_entity_id = id;
  if (!read_strict_point(rb_ary_entry(array, 1), v.position)) return false;
  // Plain assignment drops flags v held before, unlike the face reader, which adds to them.
  v.flags = flag_bit(rb_ary_entry(array, 2), Mesh::Vertex::FIXED) | flag_bit(rb_ary_entry(array, 3), Mesh::Vertex::LOCKED) |
            flag_bit(rb_ary_entry(array, 6), Mesh::Vertex::SPLIT) | flag_bit(rb_ary_entry(array, 7), Mesh::Vertex::HAS_TARGET);
  v.lock_id = NUM2UINT(rb_ary_entry(array, 4));
  v.page_id = NUM2UINT(rb_ary_entry(array, 5));
  // The conversions above may have shortened the array, hence the second length test. The target
  // must be a readable point even when element 7 leaves HAS_TARGET unset.
  return RARRAY_LEN(array) >= 9 && read_strict_point(rb_ary_entry(array, 8), v.target);
}

bool read_edge_record(VALUE array, Mesh::Edge& e) {
  if (!RB_TYPE_P(array, T_ARRAY) || RARRAY_LEN(array) < 11) return false;
  const uint32_t id = NUM2UINT(rb_ary_entry(array, 0));
  e.entity_id_ = id;
  e.host_entity_id = id;
  e.start_index = NUM2UINT(rb_ary_entry(array, 1));
  e.end_index = NUM2UINT(rb_ary_entry(array, 2));
  e.flags = flag_bit(rb_ary_entry(array, 3), Mesh::Edge::SMOOTH) | flag_bit(rb_ary_entry(array, 4), Mesh::Edge::SOFT) |
            flag_bit(rb_ary_entry(array, 5), Mesh::Edge::HIDDEN) | flag_bit(rb_ary_entry(array, 6), Mesh::Edge::BOUNDARY);
  const VALUE curve = rb_ary_entry(array, 7);
  // 0 stands for no curve: nil is stored as 0, and the edge handle's curve_id answers nil for it.
  e.curve_id = NIL_P(curve) ? 0 : NUM2INT(curve);
  e.arc_radius = NUM2DBL(rb_ary_entry(array, 8));
  // NaN and the infinities convert to a double without an error, so they are refused here.
  if (!std::isfinite(e.arc_radius)) return false;
  if (!read_strict_point(rb_ary_entry(array, 9), e.arc_center)) return false;
  return read_bytes(rb_ary_entry(array, 10), e.layer_name);
}

bool read_loop_record(VALUE array, Mesh::Loop& loop) {
  if (!RB_TYPE_P(array, T_ARRAY) || RARRAY_LEN(array) < 3) return false;
  const uint32_t id = NUM2UINT(rb_ary_entry(array, 0));
  loop.entity_id_ = id;
  loop.host_entity_id = id;
  const VALUE corners = rb_ary_entry(array, 1);
  if (!RB_TYPE_P(corners, T_ARRAY)) return false;
  // Corners are appended, so the loop should arrive with an empty vertex_ids. The length is read
  // on each pass because NUM2UINT may call Ruby code that resizes the list.
  for (long i = 0; i < RARRAY_LEN(corners); ++i) loop.vertex_ids.push_back(NUM2UINT(rb_ary_entry(corners, i)));
  if (RARRAY_LEN(array) < 3) return false;
  loop.outer = is_flag_set(rb_ary_entry(array, 2));
  return true;
}

bool read_face_record(VALUE array, Mesh::Face& face) {
  if (!RB_TYPE_P(array, T_ARRAY) || RARRAY_LEN(array) < 6) return false;
  const uint32_t id = NUM2UINT(rb_ary_entry(array, 0));
  face.entity_id_ = id;
  face.host_entity_id = id;
  const VALUE references = rb_ary_entry(array, 1);
  if (!RB_TYPE_P(references, T_ARRAY)) return false;
  for (long i = 0; i < RARRAY_LEN(references); ++i) {
    const VALUE reference = rb_ary_entry(references, i);
    // Each reference is a pair: a loop id and a flag. One malformed pair rejects the whole face,
    // though pairs already read stay in face.loops.
    if (!is_array_of(reference, 2)) return false;
    const uint32_t loop_id = NUM2UINT(rb_ary_entry(reference, 0));
    face.loops.push_back(Mesh::LoopReference{loop_id, is_flag_set(rb_ary_entry(reference, 1))});
  }
  if (RARRAY_LEN(array) < 6) return false;
  face.outer_loop_index = NUM2UINT(rb_ary_entry(array, 2));
  if (!read_strict_point(rb_ary_entry(array, 3), face.normal)) return false;
  // The product is the squared length: (0, 0, 2) gives 4 and sets the flag, (0, 0, 0) gives 0 and
  // does not. The normal itself is stored unscaled.
  if (face.normal * face.normal > 0) face.flags |= Mesh::FaceAttributes::HAS_NORMAL;
  if (!read_bytes(rb_ary_entry(array, 4), face.layer_name)) return false;
  if (is_flag_set(rb_ary_entry(array, 5))) face.flags |= Mesh::FaceAttributes::BOUNDARY_FIXED;
  return true;
}

// Answers the pair [vertices, triangles], where triangles hold positions in the vertices list, not
// slots. vertex_count must not exceed kVertexCapacity, the size of the table below.
VALUE indexed_face_set_value(const KorvuSkMesh& mesh) {
  // Slot -> position in the vertex list; on the stack, so that an allocation
  // failure raised by the interpreter leaves nothing behind.
  uint32_t position_of[Mesh::kVertexCapacity];
  uint32_t valid = 0;
  // Numbers the valid slots without gaps: valid, invalid, valid gives 0, INVALID_INDEX, 1. The
  // loop that fills the list must keep the same order and test, or the positions no longer match.
  for (uint32_t slot = 0; slot < mesh.vertex_count; ++slot)
    position_of[slot] = mesh.vertices[slot].is_valid() ? valid++ : Mesh::INVALID_INDEX;
  VALUE vertices = rb_ary_new_capa(long(valid));
  for (uint32_t slot = 0; slot < mesh.vertex_count; ++slot)
    if (mesh.vertices[slot].is_valid()) rb_ary_push(vertices, make_point(mesh.vertices[slot].position));

  auto listed = [&](const Mesh::Triangle& t) {
    return t.is_valid() && !(t.flags & Mesh::FaceAttributes::BOUNDARY_FIXED);
  };
  // Each listed triangle adds 1, so the array is created at its final size.
  long count = 0;
  for (const auto& t : mesh.triangles) count += listed(t);
  VALUE triangles = rb_ary_new_capa(count);
  // A corner past the vertices or on an invalid slot becomes INVALID_INDEX; its triangle is still
  // listed.
  auto position = [&](uint32_t vertex) {
    return vertex < mesh.vertex_count ? position_of[vertex] : Mesh::INVALID_INDEX;
  };
  for (const auto& t : mesh.triangles) {
    if (!listed(t)) continue;
    // Swapping the first two corners flips the winding: corners 4, 7, 9 of a reversed triangle
    // come out as 7, 4, 9. The face handle's outer_loop_positions uses the same order.
    const uint32_t first = t.reversed ? t.vertices[1] : t.vertices[0];
    const uint32_t second = t.reversed ? t.vertices[0] : t.vertices[1];
    rb_ary_push(triangles, rb_ary_new_from_args(3, UINT2NUM(position(first)), UINT2NUM(position(second)),
                                                UINT2NUM(position(t.vertices[2]))));
  }
  return rb_assoc_new(vertices, triangles);
}

}  // namespace korvu_ext
