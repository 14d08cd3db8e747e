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

/*
 * call-seq:
 *   KorvuExt::SkVertexMap.new -> map
 *
 * An empty map with its cursor at the end.
 */
VALUE korvu_sk_vertex_map_initialize(VALUE self) { return self; }

/*
 * call-seq:
 *   map.size -> Integer
 *
 * The number of keys held (at most 151).
 */
VALUE korvu_sk_vertex_map_size(VALUE self) { return SIZET2NUM(vertex_map_of(self).size()); }

/*
 * call-seq:
 *   map.first -> true or false
 *
 * Puts the cursor on the smallest key (keys are ordered by x, then y, then
 * z); false when the map is empty.
 */
VALUE korvu_sk_vertex_map_first(VALUE self) { return boolean(changing_vertex_map_of(self).first()); }

/*
 * call-seq:
 *   map.next -> true or false
 *
 * Steps the cursor to the next key; false when it was already at the end or
 * has now passed the last key.
 */
VALUE korvu_sk_vertex_map_next(VALUE self) { return boolean(changing_vertex_map_of(self).next()); }

/*
 * call-seq:
 *   map.find(point) -> record or nil
 *
 * The record of the key of +point+ <tt>[x, y, z]</tt>, in the layout of
 * insert with the point as asked in its first element. nil when the key is
 * not held, and for a point that is not three numbers or has no key (NaN,
 * infinite, or beyond 9.2e12); a coordinate that is not a number raises
 * TypeError.
 */
VALUE korvu_sk_vertex_map_find(VALUE self, VALUE point) {
  Vector3 p;
  if (!read_keyed_point(point, p)) return Qnil;
  const VertexMap& map = vertex_map_of(self);
  const VertexMap::Entry* entry = map.find(p);
  return entry ? vertex_value(p, *entry) : Qnil;
}

/*
 * call-seq:
 *   map.find_vid(point) -> Integer or nil
 *
 * The vid of the key of +point+ (-1 for none); nil as find answers nil.
 */
VALUE korvu_sk_vertex_map_find_vid(VALUE self, VALUE point) {
  Vector3 p;
  if (!read_keyed_point(point, p)) return Qnil;
  const VertexMap& map = vertex_map_of(self);
  const VertexMap::Entry* entry = map.find(p);
  return entry ? INT2NUM(entry->vid) : Qnil;
}

/*
 * call-seq:
 *   map.assign_vids -> map or nil
 *
 * Gives every key whose vid is below 1 a new vid, counting on from the
 * largest one held, in key order. nil, giving no vid at all, when the new
 * vids would pass 2147483647, the largest a vid holds (as when a key holds
 * it); the vids stay as they were. Moves the cursor to the end.
 */
VALUE korvu_sk_vertex_map_assign_vids(VALUE self) {
  return changing_vertex_map_of(self).assign_vids() ? self : Qnil;
}

/*
 * call-seq:
 *   map.clear_vids -> map
 *
 * Sets every vid to -1 (none). Moves the cursor to the end.
 */
VALUE korvu_sk_vertex_map_clear_vids(VALUE self) {
  changing_vertex_map_of(self).clear_vids();
  return self;
}

/*
 * call-seq:
 *   map.current_vertex -> record or nil
 *
 * The record at the cursor, in the layout of insert; nil when the cursor is
 * at the end (as after new, clear, insert and the vid calls).
 */
VALUE korvu_sk_vertex_map_current_vertex(VALUE self) {
  const VertexMap::Entry* entry = vertex_map_of(self).current();
  return entry ? vertex_value(entry->coord, *entry) : Qnil;
}

/*
 * call-seq:
 *   map.current_coord -> [x, y, z] or nil
 *
 * The point stored at the cursor; nil at the end.
 */
VALUE korvu_sk_vertex_map_current_coord(VALUE self) {
  const VertexMap::Entry* entry = vertex_map_of(self).current();
  return entry ? make_point(entry->coord) : Qnil;
}

/*
 * call-seq:
 *   map.current_vid -> Integer or nil
 *
 * The vid at the cursor (-1 for none); nil at the end.
 */
VALUE korvu_sk_vertex_map_current_vid(VALUE self) {
  const VertexMap::Entry* entry = vertex_map_of(self).current();
  return entry ? INT2NUM(entry->vid) : Qnil;
}

/*
 * call-seq:
 *   map.current_lid -> Integer or nil
 *
 * The lid (insertion number) at the cursor; nil at the end.
 */
VALUE korvu_sk_vertex_map_current_lid(VALUE self) {
  const VertexMap::Entry* entry = vertex_map_of(self).current();
  return entry ? INT2NUM(entry->lid) : Qnil;
}

/*
 * call-seq:
 *   map.set_vid(point, vid) -> true or false
 *
 * Sets the vid of the key of +point+ to +vid+ (an Integer, or nil for -1);
 * true also when the key is not held, which changes nothing. false for a
 * point that is not three finite numbers or has no key.
 */
VALUE korvu_sk_vertex_map_set_vid(VALUE self, VALUE point, VALUE vid) {
  const int32_t id = NIL_P(vid) ? -1 : NUM2INT(vid);
  Vector3 p;
  if (!read_keyed_point(point, p)) return Qfalse;
  return boolean(changing_vertex_map_of(self).set_vid(p, id));
}

/*
 * call-seq:
 *   map.insert(record) -> Integer
 *
 * Stores a point unless its key is held. +record+ is <tt>[point, flag0,
 * flag1, flag2, flag3, lid, second_point, vid]</tt>: the point <tt>[x, y,
 * z]</tt>; four flags (anything but nil and false sets one); the lid, which
 * is ignored; a second point, read only when flag2 is set and <tt>[0.0, 0.0,
 * 0.0]</tt> otherwise; and the vid (Integer, or nil for -1). Two points are
 * the same key when their coordinates in whole millionths, truncated toward
 * zero, are equal.
 *
 * Answers the key's lid: a new key gets the next insertion number (from 1;
 * the count goes on across clear), a held key keeps its record and answers
 * its own. -1 once the map holds 151 keys, from the insert that stores the
 * 151st on (further new points are dropped), and
 * for a record that is not an Array of 8, a point that is not three numbers
 * or has no key, or a second point that is not three numbers while flag2 is
 * set; a coordinate that is not a number raises TypeError. Moves the cursor
 * to the end.
 */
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

/*
 * call-seq:
 *   map.clear -> nil
 *
 * Forgets every key and moves the cursor to the end; the lid count goes on.
 */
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

/*
 * call-seq:
 *   KorvuExt::SkEdgeMap.new -> map
 *
 * An empty map with its cursor at the end.
 */
VALUE korvu_sk_edge_map_initialize(VALUE self) { return self; }

/*
 * call-seq:
 *   map.size -> Integer
 *
 * The number of vertex pairs held.
 */
VALUE korvu_sk_edge_map_size(VALUE self) { return SIZET2NUM(edge_map_of(self).size()); }

/*
 * call-seq:
 *   map.first -> true or false
 *
 * Puts the cursor on the smallest pair (by smaller id, then larger id);
 * false when the map is empty.
 */
VALUE korvu_sk_edge_map_first(VALUE self) { return boolean(changing_edge_map_of(self).first()); }

/*
 * call-seq:
 *   map.next -> true or false
 *
 * Steps the cursor to the next pair; false when it was already at the end or
 * has now passed the last pair.
 */
VALUE korvu_sk_edge_map_next(VALUE self) { return boolean(changing_edge_map_of(self).next()); }

/*
 * call-seq:
 *   map.find([a, b]) -> record, nil or false
 *
 * The record of the pair of vertex ids +a+ and +b+, in either order, in the
 * layout of insert with the pair smaller id first. nil when the pair is not
 * held; false when the argument is not an Array of two; TypeError for ids
 * that are not numbers, RangeError beyond the signed 32-bit range.
 */
VALUE korvu_sk_edge_map_find(VALUE self, VALUE pair) {
  if (!is_array_of(pair, 2)) return Qfalse;
  const int32_t a = NUM2INT(rb_ary_entry(pair, 0));
  const int32_t b = NUM2INT(rb_ary_entry(pair, 1));
  const EdgeMap& map = edge_map_of(self);
  const EdgeMap::EdgeInfo* info = map.find(a, b);
  return info ? edge_value(EdgeMap::make_index(a, b), *info) : Qnil;
}

/*
 * call-seq:
 *   map.current_edge -> record or nil
 *
 * The record at the cursor, in the layout of insert; nil when the cursor is
 * at the end (as after new, clear and insert).
 */
VALUE korvu_sk_edge_map_current_edge(VALUE self) {
  const auto* entry = edge_map_of(self).current();
  return entry ? edge_value(entry->first, entry->second) : Qnil;
}

/*
 * call-seq:
 *   map.current_index -> [a, b] or nil
 *
 * The pair at the cursor, smaller id first; nil at the end.
 */
VALUE korvu_sk_edge_map_current_index(VALUE self) {
  const auto* entry = edge_map_of(self).current();
  return entry ? rb_assoc_new(INT2NUM(entry->first.first), INT2NUM(entry->first.second)) : Qnil;
}

/*
 * call-seq:
 *   map.insert(record) -> true or false
 *
 * Stores the record of a pair of vertex ids, replacing one held for the same
 * pair. +record+ is <tt>[[a, b], flag0, flag1, flag2, number0,
 * number1]</tt>: the ids in either order, three flags (anything but nil and
 * false sets one) and two Integers, nil or 0 for none (both come back as
 * nil). false for a record that is not an Array of 6 starting with a pair,
 * or when memory runs out; ids and numbers that are not numbers raise
 * TypeError, beyond the signed 32-bit range RangeError. Moves the cursor to
 * the end.
 */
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

/*
 * call-seq:
 *   map.clear -> nil
 *
 * Forgets every pair and moves the cursor to the end.
 */
VALUE korvu_sk_edge_map_clear(VALUE self) {
  changing_edge_map_of(self).clear();
  WrappedEdgeMap::account(self);
  return Qnil;
}

}  // namespace

void register_korvu_sk_vertex_map(VALUE module) {
#if 0  // Never compiled: tells RDoc which module `module` is.
  module = rb_define_module("KorvuExt");
#endif
  /*
   * A keyed store of up to 151 points with a cursor. Two points are the same
   * key when their coordinates, in whole millionths truncated toward zero,
   * are equal. Each new key gets an insertion number (lid) and may carry a
   * vertex id (vid, -1 for none); first and next walk the keys in order. The
   * record layout is given with insert.
   *
   * dup and clone raise TypeError (a copy would carry a cursor into the
   * original); changing calls, the cursor's moves included, raise
   * FrozenError on a frozen map.
   */
  VALUE vertex_map = rb_define_class_under(module, "SkVertexMap", rb_cObject);
  rb_gc_register_mark_object(vertex_map);
  WrappedVertexMap::define(vertex_map);
  rb_define_method(vertex_map, "initialize", korvu_sk_vertex_map_initialize, 0);
  rb_define_method(vertex_map, "size", korvu_sk_vertex_map_size, 0);
  rb_define_method(vertex_map, "first", korvu_sk_vertex_map_first, 0);
  rb_define_method(vertex_map, "next", korvu_sk_vertex_map_next, 0);
  rb_define_method(vertex_map, "find", korvu_sk_vertex_map_find, 1);
  rb_define_method(vertex_map, "find_vid", korvu_sk_vertex_map_find_vid, 1);
  rb_define_method(vertex_map, "assign_vids", korvu_sk_vertex_map_assign_vids, 0);
  rb_define_method(vertex_map, "clear_vids", korvu_sk_vertex_map_clear_vids, 0);
  rb_define_method(vertex_map, "current_vertex", korvu_sk_vertex_map_current_vertex, 0);
  rb_define_method(vertex_map, "current_coord", korvu_sk_vertex_map_current_coord, 0);
  rb_define_method(vertex_map, "current_vid", korvu_sk_vertex_map_current_vid, 0);
  rb_define_method(vertex_map, "current_lid", korvu_sk_vertex_map_current_lid, 0);
  rb_define_method(vertex_map, "set_vid", korvu_sk_vertex_map_set_vid, 2);
  rb_define_method(vertex_map, "insert", korvu_sk_vertex_map_insert, 1);
  rb_define_method(vertex_map, "clear", korvu_sk_vertex_map_clear, 0);
}

void register_korvu_sk_edge_map(VALUE module) {
  /*
   * A store of one record per unordered pair of vertex ids, with a cursor
   * that walks the pairs in order. The record layout is given with insert.
   *
   * dup and clone raise TypeError; changing calls, the cursor's moves
   * included, raise FrozenError on a frozen map.
   */
  VALUE edge_map = rb_define_class_under(module, "SkEdgeMap", rb_cObject);
  rb_gc_register_mark_object(edge_map);
  WrappedEdgeMap::define(edge_map);
  rb_define_method(edge_map, "initialize", korvu_sk_edge_map_initialize, 0);
  rb_define_method(edge_map, "size", korvu_sk_edge_map_size, 0);
  rb_define_method(edge_map, "first", korvu_sk_edge_map_first, 0);
  rb_define_method(edge_map, "next", korvu_sk_edge_map_next, 0);
  rb_define_method(edge_map, "find", korvu_sk_edge_map_find, 1);
  rb_define_method(edge_map, "current_edge", korvu_sk_edge_map_current_edge, 0);
  rb_define_method(edge_map, "current_index", korvu_sk_edge_map_current_index, 0);
  rb_define_method(edge_map, "insert", korvu_sk_edge_map_insert, 1);
  rb_define_method(edge_map, "clear", korvu_sk_edge_map_clear, 0);
}

}  // namespace korvu_ext
