// Ruby side of the terrain field and the terrain map transform. A field
// keeps the Ruby object of its mesh alive (marked), and a map transform the
// Ruby object of its field, so neither ever reads a freed mirror; a mirror
// changed since the field was built gives entries that are skipped.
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
    return object.field.field().entry_count() * 2 * sizeof(uint32_t);
  }
};

using WrappedField = Wrapped<FieldWrapping>;

FieldObject& field_of(VALUE self) { return WrappedField::of(self); }

VALUE korvu_terrain_field_init(VALUE self) { return self; }

// More than 1500 valid vertices: the mirror's table of 1501 is full.
VALUE korvu_terrain_field_is_limit_exceeded(VALUE self) {
  const TerrainField& field = field_of(self).field;
  if (!field.mesh()) return Qfalse;
  const KorvuSkMesh& mesh = *field.mesh();
  uint32_t valid = 0;
  for (uint32_t i = 0; i < mesh.vertex_count && i < KorvuSkMesh::kVertexCapacity; ++i) valid += mesh.vertices[i].valid;
  return valid > 1500 ? Qtrue : Qfalse;
}

VALUE korvu_terrain_field_create(VALUE self, VALUE mesh) {
  FieldObject& object = WrappedField::changing(self);
  const KorvuSkMesh& mirror = get_korvu_sk_mesh(mesh);
  object.mesh = mesh;
  const VALUE created = answer_or(Qfalse, [&] { return object.field.create(mirror) ? Qtrue : Qfalse; });
  WrappedField::account(self);
  return created;
}

VALUE korvu_terrain_field_intersect(VALUE self, VALUE point) {
  Point3 p;
  if (!read_loose_point(point, p)) return Qnil;
  const TerrainField& field = field_of(self).field;
  Point3 q;
  if (!field.intersect(p, q)) return Qnil;
  return rb_ary_new_from_args(4, Qnil, DBL2NUM(q.x), DBL2NUM(q.y), DBL2NUM(q.z));
}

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

VALUE korvu_terrain_map_transform_init(VALUE self) { return self; }

VALUE korvu_terrain_map_transform_create(VALUE self, VALUE field) {
  MapObject& object = WrappedMap::changing(self);
  const FieldObject& terrain = field_of(field);
  object.map.terrain = &terrain.field;
  object.field = field;
  return Qtrue;
}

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

VALUE korvu_terrain_map_transform_clear(VALUE self) {
  MapObject& object = WrappedMap::changing(self);
  object.map.terrain = nullptr;
  object.field = Qnil;
  return self;
}

}  // namespace

void register_korvu_terrain_field(VALUE module) {
  cTerrainField = rb_define_class_under(module, "TerrainField", rb_cObject);
  rb_gc_register_mark_object(cTerrainField);
  WrappedField::define(cTerrainField);
  rb_define_method(cTerrainField, "initialize", korvu_terrain_field_init, 0);
  rb_define_method(cTerrainField, "is_limit_exceeded", korvu_terrain_field_is_limit_exceeded, 0);
  rb_define_method(cTerrainField, "create", korvu_terrain_field_create, 1);
  rb_define_method(cTerrainField, "intersect", korvu_terrain_field_intersect, 1);
  rb_define_method(cTerrainField, "clear", korvu_terrain_field_clear, 0);
}

void register_korvu_terrain_map_transform(VALUE module) {
  cTerrainMapTransform = rb_define_class_under(module, "TerrainMapTransform", rb_cObject);
  rb_gc_register_mark_object(cTerrainMapTransform);
  WrappedMap::define(cTerrainMapTransform);
  rb_define_method(cTerrainMapTransform, "initialize", korvu_terrain_map_transform_init, 0);
  rb_define_method(cTerrainMapTransform, "create", korvu_terrain_map_transform_create, 1);
  rb_define_method(cTerrainMapTransform, "apply", korvu_terrain_map_transform_apply, 6);
  rb_define_method(cTerrainMapTransform, "clear", korvu_terrain_map_transform_clear, 0);
}

}  // namespace korvu_ext
