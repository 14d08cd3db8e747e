// Ruby side of the terrain field and the terrain map transform. A field
// keeps the Ruby object of its mesh alive (marked), and a map transform the
// Ruby object of its field, so neither ever reads a freed mirror; faces of a
// mirror changed since the field was built are skipped, so that no answer
// comes from a face the field was not built from.
#include "terrain_field_class.h"

#include <ctime>
#include <iostream>
#include <new>

#include "mirror/korvu_sk_mesh.h"
#include "moulder/terrain_field.h"
#include "moulder/terrain_map_transform.h"
#include "moulder_values.h"
#include "point_container_class.h"
#include "sk_mesh.h"
#include "wrapped_object.h"

namespace korvu_ext {

namespace {

VALUE cTerrainField = Qnil;
VALUE cTerrainMapTransform = Qnil;

// --- TerrainField ------------------------------------------------------------

struct FieldObject {
  TerrainField field;
  VALUE mesh = Qnil;  // the SkMesh the field was built from
};

// A copy answers for the same mesh: it keeps that mesh's Ruby object too.
struct FieldWrapping : Wrapping<FieldObject> {
  static constexpr const char* name = "KorvuExt::TerrainField";
  static constexpr Copying copying = Copying::copied;
  static void mark(const FieldObject& object) { rb_gc_mark(object.mesh); }
  static size_t heap_bytes(const FieldObject& object) {
    return object.field.field().entry_count() * 2 * sizeof(uint32_t) + object.field.built_bytes();
  }
};

using WrappedField = Wrapped<FieldWrapping>;

FieldObject& field_of(VALUE self) { return WrappedField::of(self); }

/*
 * call-seq:
 *   KorvuExt::TerrainField.new -> field
 *
 * A field over no terrain. +dup+ and +clone+ answer a copy over the same
 * mesh. A frozen field raises FrozenError from #create and #clear.
 */
VALUE korvu_terrain_field_init(VALUE self) { return self; }

// More than 1500 valid vertices: the mirror's table of 1501 is full.
/*
 * call-seq:
 *   is_limit_exceeded -> true or false
 *
 * Whether the mesh the field was built from holds more than 1,500 valid
 * vertices (its table of 1,501 is full). false without a mesh.
 */
VALUE korvu_terrain_field_is_limit_exceeded(VALUE self) {
  const TerrainField& field = field_of(self).field;
  if (!field.mesh()) return Qfalse;
  const KorvuSkMesh& mesh = *field.mesh();
  uint32_t valid = 0;
  for (uint32_t i = 0; i < mesh.vertex_count && i < KorvuSkMesh::kVertexCapacity; ++i) valid += mesh.vertices[i].valid;
  return valid > 1500 ? Qtrue : Qfalse;
}

/*
 * call-seq:
 *   create(mesh) -> true or false
 *
 * Reads the SkMesh +mesh+ (a mirror of the terrain's faces) as a height
 * field over x and y, and keeps +mesh+ alive for as long as the field uses
 * it. false when the field cannot be built or memory ran out. TypeError when
 * +mesh+ is not an SkMesh.
 *
 * The field keeps to the faces as they are at this call: once +mesh+
 * changes (rebuilt, cleared, moved or reduced), each face that is gone,
 * deleted or has a corner elsewhere is skipped, and faces added are not
 * seen, until the field is created again. Unchanged faces still answer; a
 * face whose corners were only reordered (its orientation reversed) counts
 * as unchanged. #intersect and TerrainMapTransform#apply read the field
 * alike.
 */
VALUE korvu_terrain_field_create(VALUE self, VALUE mesh) {
  FieldObject& object = WrappedField::changing(self);
  const KorvuSkMesh& mirror = get_korvu_sk_mesh(mesh);
  object.mesh = mesh;
  const VALUE created = answer_or(Qfalse, [&] { return object.field.create(mirror) ? Qtrue : Qfalse; });
  WrappedField::account(self);
  return created;
}

/*
 * call-seq:
 *   intersect(point) -> [nil, x, y, z] or nil
 *
 * The terrain's point below or above +point+ (<tt>[x, y, z]</tt> in model
 * units, the first three numbers of a longer Array too): the vertical line
 * through it meets the terrain at <tt>(x, y, z)</tt>. nil when it does not,
 * without a terrain, and for a point of another shape or not finite. Only
 * the faces as #create read them answer: where the point lies only on faces
 * changed since, nil.
 */
VALUE korvu_terrain_field_intersect(VALUE self, VALUE point) {
  Point3 p;
  if (!read_loose_point(point, p)) return Qnil;
  const TerrainField& field = field_of(self).field;
  Point3 q;
  if (!field.intersect(p, q)) return Qnil;
  return rb_ary_new_from_args(4, Qnil, DBL2NUM(q.x), DBL2NUM(q.y), DBL2NUM(q.z));
}

/*
 * call-seq:
 *   clear -> field
 *
 * Forgets the terrain and lets its mesh go.
 */
VALUE korvu_terrain_field_clear(VALUE self) {
  FieldObject& object = WrappedField::changing(self);
  object.field.clear();
  object.mesh = Qnil;
  WrappedField::account(self);
  return self;
}

// --- TerrainMapTransform -----------------------------------------------------

struct MapObject {
  TerrainMapTransform map;
  VALUE field = Qnil;  // the TerrainField the map drapes onto
};

// A copy drapes onto the same field.
struct MapWrapping : Wrapping<MapObject> {
  static constexpr const char* name = "KorvuExt::TerrainMapTransform";
  static constexpr Copying copying = Copying::copied;
  static void mark(const MapObject& object) { rb_gc_mark(object.field); }
};

using WrappedMap = Wrapped<MapWrapping>;

MapObject& map_of(VALUE self) { return WrappedMap::of(self); }

/*
 * call-seq:
 *   KorvuExt::TerrainMapTransform.new -> transform
 *
 * A transform onto no terrain. +dup+ and +clone+ answer a copy draping onto
 * the same field. A frozen transform raises FrozenError from #create and
 * #clear.
 */
VALUE korvu_terrain_map_transform_init(VALUE self) { return self; }

/*
 * call-seq:
 *   create(field) -> true
 *
 * Drapes onto the TerrainField +field+ from now on, and keeps it alive.
 * TypeError when +field+ is not a TerrainField.
 */
VALUE korvu_terrain_map_transform_create(VALUE self, VALUE field) {
  MapObject& object = WrappedMap::changing(self);
  const FieldObject& terrain = field_of(field);
  object.map.terrain = &terrain.field;
  object.field = field;
  return Qtrue;
}

/*
 * call-seq:
 *   apply(points_in, first, last, corners, mode, points_out) -> Array or nil
 *
 * Drapes points onto the terrain: a point's own z is its height above it.
 * The arguments are those of MoulderTransform#apply, but the mode numbers
 * differ:
 * 0:: translation (the lowest corner onto the terrain)
 * 1:: rigid
 * 2:: affine
 * 3:: points
 * any other:: the identity, nothing moved (so a moulder mode 4 or 5 passed
 *             here goes unnoticed)
 * Affine falls back to rigid when the corners do not span space.
 *
 * In the points mode the answer is nil and +points_out+ holds the draped
 * copies of the records <tt>first ... last</tt>, ids kept; in the other
 * modes it is the transformation as 16 Floats in column order and
 * +points_out+ is emptied. nil too where MoulderTransform#apply answers nil.
 * A point or corner over no face of the field, or only over faces changed
 * since TerrainField#create (the lookup of TerrainField#intersect), is left
 * where it is. Prints the time the call took on the standard output.
 */
VALUE korvu_terrain_map_transform_apply(VALUE self, VALUE points_in, VALUE first, VALUE last, VALUE corners,
                                        VALUE mode, VALUE points_out) {
  const std::clock_t start = std::clock();
  // An empty input answers nil before anything is read.
  if (get_korvu_point_container(points_in)->count == 0) return Qnil;
  const uint32_t from = read_uint(first), to = read_uint(last), how = read_uint(mode);
  ReferencePoints reference;
  const bool read = read_reference_points(corners, reference);
  const PointContainer* in = get_korvu_point_container(points_in);
  PointContainer* out = get_korvu_point_container(points_out);
  if (!read || OBJ_FROZEN(points_out)) return Qnil;
  const TerrainMapTransform& map = map_of(self).map;
  FittedTransform result = FittedTransform::identity();
  if (!map.apply(*in, from, to, reference, how, *out, result)) return Qnil;
  const double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
  if (out->count == 0) {
    const VALUE matrix = make_matrix(result);
    std::cout << "Apply took " << seconds << " for transformation " << std::endl;
    return matrix;
  }
  std::cout << "Apply took " << seconds << " for " << out->count << " point" << std::endl;
  return Qnil;
}

/*
 * call-seq:
 *   clear -> transform
 *
 * Forgets the terrain and lets its field go.
 */
VALUE korvu_terrain_map_transform_clear(VALUE self) {
  MapObject& object = WrappedMap::changing(self);
  object.map.terrain = nullptr;
  object.field = Qnil;
  return self;
}

}  // namespace

/*
 * Document-class: KorvuExt::TerrainField
 *
 * A mirrored SkMesh read as a height field over x and y, for
 * TerrainMapTransform to drape points onto. It keeps its mesh alive.
 * Coordinates are in model units. +dup+ and +clone+ answer copies over the
 * same mesh; a frozen field raises FrozenError from every change.
 */
void register_korvu_terrain_field(VALUE module) {
#if 0  // Never compiled: tells RDoc which module `module` is.
  module = rb_define_module("KorvuExt");
#endif
  cTerrainField = rb_define_class_under(module, "TerrainField", rb_cObject);
  rb_gc_register_mark_object(cTerrainField);
  WrappedField::define(cTerrainField);
  rb_define_method(cTerrainField, "initialize", korvu_terrain_field_init, 0);
  rb_define_method(cTerrainField, "is_limit_exceeded", korvu_terrain_field_is_limit_exceeded, 0);
  rb_define_method(cTerrainField, "create", korvu_terrain_field_create, 1);
  rb_define_method(cTerrainField, "intersect", korvu_terrain_field_intersect, 1);
  rb_define_method(cTerrainField, "clear", korvu_terrain_field_clear, 0);
}

/*
 * Document-class: KorvuExt::TerrainMapTransform
 *
 * Drapes points onto a TerrainField (#create): a point's own z is its height
 * above the terrain. Its mode numbers differ from MoulderTransform's: the
 * points mode is 3 here, 5 there. Coordinates are in model units. +dup+ and
 * +clone+ answer copies draping onto the same field; a frozen transform
 * raises FrozenError from every change.
 */
void register_korvu_terrain_map_transform(VALUE module) {
#if 0  // Never compiled: tells RDoc which module `module` is.
  module = rb_define_module("KorvuExt");
#endif
  cTerrainMapTransform = rb_define_class_under(module, "TerrainMapTransform", rb_cObject);
  rb_gc_register_mark_object(cTerrainMapTransform);
  WrappedMap::define(cTerrainMapTransform);
  rb_define_method(cTerrainMapTransform, "initialize", korvu_terrain_map_transform_init, 0);
  rb_define_method(cTerrainMapTransform, "create", korvu_terrain_map_transform_create, 1);
  rb_define_method(cTerrainMapTransform, "apply", korvu_terrain_map_transform_apply, 6);
  rb_define_method(cTerrainMapTransform, "clear", korvu_terrain_map_transform_clear, 0);
}

}  // namespace korvu_ext
