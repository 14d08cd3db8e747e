// Ruby side of the vertex and edge maps. The native objects hold no heap
// memory that a raise could strand between reading and storing: every
// argument is read into plain values first.
#include "sk_maps.h"

#include <new>

#include "mirror/korvu_sk_edge_map.h"
#include "mirror/korvu_sk_vertex_map.h"
#include "ruby_values.h"
#include "wrapped_object.h"

namespace korvu_ext {

namespace {

using VertexMap = KorvuSkVertexMap;
using EdgeMap = KorvuSkEdgeMap;
using Vector3 = KorvuSkVertexMap::Vector3;

// A tree node of either map: its value with the links and colour beside it.
constexpr size_t kTreeNode = 80;

// Flags inside the maps' record arrays: set for everything but nil and false.
bool record_flag(VALUE value) { return RTEST(value); }

// --- SkVertexMap ---------------------------------------------------------------

// Copies of both maps are refused: a map's cursor points into its own tree,
// and a copy would carry a cursor into the original's.
struct VertexMapWrapping : Wrapping<VertexMap> {
  static constexpr const char* name = "KorvuExt::SkVertexMap";
  // The entry table is part of the map; the key tree grows with it.
  static size_t heap_bytes(const VertexMap& map) { return map.size() * kTreeNode; }
};

struct EdgeMapWrapping : Wrapping<EdgeMap> {
  static constexpr const char* name = "KorvuExt::SkEdgeMap";
  static size_t heap_bytes(const EdgeMap& map) { return map.size() * kTreeNode; }
};

using WrappedVertexMap = Wrapped<VertexMapWrapping>;
using WrappedEdgeMap = Wrapped<EdgeMapWrapping>;

VertexMap& vertex_map_of(VALUE self) { return WrappedVertexMap::of(self); }

// The map of a call that changes it, also by moving its cursor (FrozenError
// when it may not).
VertexMap& changing_vertex_map_of(VALUE self) { return WrappedVertexMap::changing(self); }

// A point with a key: exactly three numbers whose millionths fit 64 bits.
bool read_keyed_point(VALUE value, Vector3& point) {
  if (!is_array_of(value, 3)) return false;
  point = Vector3(NUM2DBL(rb_ary_entry(value, 0)), NUM2DBL(rb_ary_entry(value, 1)), NUM2DBL(rb_ary_entry(value, 2)));
  VertexMap::Key key;
  return VertexMap::make_key(point, key);
}

VALUE vertex_value(const Vector3& coord, const VertexMap::Entry& e) {
  return rb_ary_new_from_args(8, make_point(coord), boolean(e.flags[0]), boolean(e.flags[1]), boolean(e.flags[2]),
                              boolean(e.flags[3]), INT2NUM(e.lid), make_point(e.second_point), INT2NUM(e.vid));
}

VALUE korvu_sk_vertex_map_initialize(VALUE self) { return self; }

VALUE korvu_sk_vertex_map_size(VALUE self) { return SIZET2NUM(vertex_map_of(self).size()); }

VALUE korvu_sk_vertex_map_first(VALUE self) { return boolean(changing_vertex_map_of(self).first()); }

VALUE korvu_sk_vertex_map_next(VALUE self) { return boolean(changing_vertex_map_of(self).next()); }

VALUE korvu_sk_vertex_map_find(VALUE self, VALUE point) {
  Vector3 p;
  if (!read_keyed_point(point, p)) return Qnil;
  const VertexMap& map = vertex_map_of(self);
  const VertexMap::Entry* entry = map.find(p);
  return entry ? vertex_value(p, *entry) : Qnil;
}

VALUE korvu_sk_vertex_map_find_vid(VALUE self, VALUE point) {
  Vector3 p;
  if (!read_keyed_point(point, p)) return Qnil;
  const VertexMap& map = vertex_map_of(self);
  const VertexMap::Entry* entry = map.find(p);
  return entry ? INT2NUM(entry->vid) : Qnil;
}

VALUE korvu_sk_vertex_map_assign_vids(VALUE self) {
  changing_vertex_map_of(self).assign_vids();
  return self;
}

VALUE korvu_sk_vertex_map_clear_vids(VALUE self) {
  changing_vertex_map_of(self).clear_vids();
  return self;
}

// The current_ readers answer nil when the cursor is at the end.
VALUE korvu_sk_vertex_map_current_vertex(VALUE self) {
  const VertexMap::Entry* entry = vertex_map_of(self).current();
  return entry ? vertex_value(entry->coord, *entry) : Qnil;
}

VALUE korvu_sk_vertex_map_current_coord(VALUE self) {
  const VertexMap::Entry* entry = vertex_map_of(self).current();
  return entry ? make_point(entry->coord) : Qnil;
}

VALUE korvu_sk_vertex_map_current_vid(VALUE self) {
  const VertexMap::Entry* entry = vertex_map_of(self).current();
  return entry ? INT2NUM(entry->vid) : Qnil;
}

VALUE korvu_sk_vertex_map_current_lid(VALUE self) {
  const VertexMap::Entry* entry = vertex_map_of(self).current();
  return entry ? INT2NUM(entry->lid) : Qnil;
}

VALUE korvu_sk_vertex_map_set_vid(VALUE self, VALUE point, VALUE vid) {
  const int32_t id = NIL_P(vid) ? -1 : NUM2INT(vid);
  Vector3 p;
  if (!read_keyed_point(point, p)) return Qfalse;
  return boolean(changing_vertex_map_of(self).set_vid(p, id));
}

VALUE korvu_sk_vertex_map_insert(VALUE self, VALUE array) {
  if (!is_array_of(array, 8) || !is_array_of(rb_ary_entry(array, 0), 3)) return INT2NUM(-1);
  if (record_flag(rb_ary_entry(array, 3)) && !is_array_of(rb_ary_entry(array, 6), 3)) return INT2NUM(-1);
  VertexMap::Entry entry;
  if (!read_keyed_point(rb_ary_entry(array, 0), entry.coord)) return INT2NUM(-1);
  // Elements are fetched again after each conversion, which may run Ruby code.
  if (!is_array_of(array, 8)) return INT2NUM(-1);
  for (int i = 0; i < 4; ++i) entry.flags[i] = record_flag(rb_ary_entry(array, 1 + i));
  if (entry.flags[2]) {
    const VALUE second = rb_ary_entry(array, 6);
    if (!is_array_of(second, 3)) return INT2NUM(-1);
    entry.second_point =
        Vector3(NUM2DBL(rb_ary_entry(second, 0)), NUM2DBL(rb_ary_entry(second, 1)), NUM2DBL(rb_ary_entry(second, 2)));
  }
  const VALUE vid = rb_ary_entry(array, 7);
  entry.vid = NIL_P(vid) ? -1 : NUM2INT(vid);
  const int32_t index = changing_vertex_map_of(self).insert(entry);
  WrappedVertexMap::account(self);
  return INT2NUM(index);
}

VALUE korvu_sk_vertex_map_clear(VALUE self) {
  changing_vertex_map_of(self).clear();
  WrappedVertexMap::account(self);
  return Qnil;
}

// --- SkEdgeMap -----------------------------------------------------------------

EdgeMap& edge_map_of(VALUE self) { return WrappedEdgeMap::of(self); }

EdgeMap& changing_edge_map_of(VALUE self) { return WrappedEdgeMap::changing(self); }

VALUE number_or_nil(int32_t n) { return n == 0 ? Qnil : INT2NUM(n); }

VALUE edge_value(const EdgeMap::EdgeIndex& index, const EdgeMap::EdgeInfo& info) {
  return rb_ary_new_from_args(6, rb_assoc_new(INT2NUM(index.first), INT2NUM(index.second)), boolean(info.flags[0]),
                              boolean(info.flags[1]), boolean(info.flags[2]), number_or_nil(info.numbers[0]),
                              number_or_nil(info.numbers[1]));
}

VALUE korvu_sk_edge_map_initialize(VALUE self) { return self; }

VALUE korvu_sk_edge_map_size(VALUE self) { return SIZET2NUM(edge_map_of(self).size()); }

VALUE korvu_sk_edge_map_first(VALUE self) { return boolean(changing_edge_map_of(self).first()); }

VALUE korvu_sk_edge_map_next(VALUE self) { return boolean(changing_edge_map_of(self).next()); }

VALUE korvu_sk_edge_map_find(VALUE self, VALUE pair) {
  if (!is_array_of(pair, 2)) return Qfalse;
  const int32_t a = NUM2INT(rb_ary_entry(pair, 0));
  const int32_t b = NUM2INT(rb_ary_entry(pair, 1));
  const EdgeMap& map = edge_map_of(self);
  const EdgeMap::EdgeInfo* info = map.find(a, b);
  return info ? edge_value(EdgeMap::make_index(a, b), *info) : Qnil;
}

VALUE korvu_sk_edge_map_current_edge(VALUE self) {
  const auto* entry = edge_map_of(self).current();
  return entry ? edge_value(entry->first, entry->second) : Qnil;
}

VALUE korvu_sk_edge_map_current_index(VALUE self) {
  const auto* entry = edge_map_of(self).current();
  return entry ? rb_assoc_new(INT2NUM(entry->first.first), INT2NUM(entry->first.second)) : Qnil;
}

VALUE korvu_sk_edge_map_insert(VALUE self, VALUE array) {
  if (!is_array_of(array, 6) || !is_array_of(rb_ary_entry(array, 0), 2)) return Qfalse;
  const VALUE pair = rb_ary_entry(array, 0);
  const int32_t a = NUM2INT(rb_ary_entry(pair, 0));
  const int32_t b = NUM2INT(rb_ary_entry(pair, 1));
  if (!is_array_of(array, 6)) return Qfalse;
  EdgeMap::EdgeInfo info;
  for (int i = 0; i < 3; ++i) info.flags[i] = record_flag(rb_ary_entry(array, 1 + i));
  for (int i = 0; i < 2; ++i) {
    const VALUE n = rb_ary_entry(array, 4 + i);
    info.numbers[i] = NIL_P(n) ? 0 : NUM2INT(n);
  }
  EdgeMap& map = changing_edge_map_of(self);
  bool inserted = true;
  try {
    map.insert(a, b, info);
  } catch (...) {
    inserted = false;
  }
  WrappedEdgeMap::account(self);
  return inserted ? Qtrue : Qfalse;
}

VALUE korvu_sk_edge_map_clear(VALUE self) {
  changing_edge_map_of(self).clear();
  WrappedEdgeMap::account(self);
  return Qnil;
}

}  // namespace

void register_korvu_sk_vertex_map(VALUE module) {
  VALUE klass = rb_define_class_under(module, "SkVertexMap", rb_cObject);
  rb_gc_register_mark_object(klass);
  WrappedVertexMap::define(klass);
  rb_define_method(klass, "initialize", korvu_sk_vertex_map_initialize, 0);
  rb_define_method(klass, "size", korvu_sk_vertex_map_size, 0);
  rb_define_method(klass, "first", korvu_sk_vertex_map_first, 0);
  rb_define_method(klass, "next", korvu_sk_vertex_map_next, 0);
  rb_define_method(klass, "find", korvu_sk_vertex_map_find, 1);
  rb_define_method(klass, "find_vid", korvu_sk_vertex_map_find_vid, 1);
  rb_define_method(klass, "assign_vids", korvu_sk_vertex_map_assign_vids, 0);
  rb_define_method(klass, "clear_vids", korvu_sk_vertex_map_clear_vids, 0);
  rb_define_method(klass, "current_vertex", korvu_sk_vertex_map_current_vertex, 0);
  rb_define_method(klass, "current_coord", korvu_sk_vertex_map_current_coord, 0);
  rb_define_method(klass, "current_vid", korvu_sk_vertex_map_current_vid, 0);
  rb_define_method(klass, "current_lid", korvu_sk_vertex_map_current_lid, 0);
  rb_define_method(klass, "set_vid", korvu_sk_vertex_map_set_vid, 2);
  rb_define_method(klass, "insert", korvu_sk_vertex_map_insert, 1);
  rb_define_method(klass, "clear", korvu_sk_vertex_map_clear, 0);
}

void register_korvu_sk_edge_map(VALUE module) {
  VALUE klass = rb_define_class_under(module, "SkEdgeMap", rb_cObject);
  rb_gc_register_mark_object(klass);
  WrappedEdgeMap::define(klass);
  rb_define_method(klass, "initialize", korvu_sk_edge_map_initialize, 0);
  rb_define_method(klass, "size", korvu_sk_edge_map_size, 0);
  rb_define_method(klass, "first", korvu_sk_edge_map_first, 0);
  rb_define_method(klass, "next", korvu_sk_edge_map_next, 0);
  rb_define_method(klass, "find", korvu_sk_edge_map_find, 1);
  rb_define_method(klass, "current_edge", korvu_sk_edge_map_current_edge, 0);
  rb_define_method(klass, "current_index", korvu_sk_edge_map_current_index, 0);
  rb_define_method(klass, "insert", korvu_sk_edge_map_insert, 1);
  rb_define_method(klass, "clear", korvu_sk_edge_map_clear, 0);
}

}  // namespace korvu_ext
