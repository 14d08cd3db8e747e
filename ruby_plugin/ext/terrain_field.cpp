// Ruby side of the terrain field and the terrain map transform. A field
// keeps the Ruby object of its mesh alive (marked), and a map transform the
// Ruby object of its field, so neither ever reads a freed mirror; a mirror
// changed since the field was built gives entries that are skipped.
#include "terrain_field.h"

#include <ctime>
#include <iostream>
#include <new>

#include "mirror/korvu_sk_mesh.h"
#include "moulder/terrain_field.h"
#include "moulder/terrain_map_transform.h"
#include "moulder_values.h"
#include "point_container.h"
#include "sk_mesh.h"

namespace korvu_ext {

namespace {

// Wraps a height lookup built from a mesh, and a transform that drapes points onto it, as two Ruby
// classes. A script builds a field from an SkMesh, passes it to the map transform's create and
// then calls apply. The map holds a plain pointer into the field's struct, so rebuilding or
// clearing the field changes what the map sees at once. The register functions tie the allocators
// and methods to Ruby, which allocates the struct before initialize runs.
VALUE cTerrainField = Qnil;
VALUE cTerrainMapTransform = Qnil;

// --- TerrainField ------------------------------------------------------------

struct FieldObject {
  TerrainField field;
  VALUE mesh = Qnil;  // the SkMesh the field was built from
};

// rb_gc_mark also pins the mesh, so compaction cannot move it and leave the stored VALUE stale. A
// nil mesh is a special constant and marks nothing.
void mark_korvu_terrain_field(void* data) { rb_gc_mark(static_cast<FieldObject*>(data)->mesh); }

void free_korvu_terrain_field(void* data) { delete static_cast<FieldObject*>(data); }

// Memory reported to ObjectSpace: the struct plus two 32-bit numbers per entry, so 1,000 entries
// add 8,000 bytes.
size_t size_korvu_terrain_field(const void* data) {
  return sizeof(FieldObject) +
         static_cast<const FieldObject*>(data)->field.field().entry_count() * 2 * sizeof(uint32_t);
}

// The flags do not claim write barrier protection, so the methods may store a VALUE in the struct
// by plain assignment. Immediate freeing means the free function runs during garbage collection
// and must not call back into Ruby.
const rb_data_type_t terrain_field_type = {
    "KorvuExt::TerrainField",
    {mark_korvu_terrain_field, free_korvu_terrain_field, size_korvu_terrain_field, nullptr, {nullptr}},
    nullptr,
    nullptr,
    RUBY_TYPED_FREE_IMMEDIATELY,
};

// The non-throwing new keeps a C++ exception from crossing Ruby's C frames; a failed allocation
// raises NoMemoryError instead.
VALUE allocate_korvu_terrain_field(VALUE klass) {
  FieldObject* object = new (std::nothrow) FieldObject();
  if (!object) rb_memerror();
  return TypedData_Wrap_Struct(klass, &terrain_field_type, object);
}

// Raises TypeError for an object of another class, so callers look up their arguments before they
// change any state.
FieldObject& field_of(VALUE self) { return *static_cast<FieldObject*>(rb_check_typeddata(self, &terrain_field_type)); }

VALUE korvu_terrain_field_init(VALUE self) { return self; }

// More than 1500 valid vertices: the mirror's table of 1501 is full.
VALUE korvu_terrain_field_is_limit_exceeded(VALUE self) {
  const TerrainField& field = field_of(self).field;
  if (!field.mesh()) return Qfalse;
  const KorvuSkMesh& mesh = *field.mesh();
  uint32_t valid = 0;
  // Deleted slots below vertex_count add nothing, so 1,500 valid vertices still answer false and
  // 1,501 answer true.
  for (uint32_t i = 0; i < mesh.vertex_count && i < KorvuSkMesh::kVertexCapacity; ++i) valid += mesh.vertices[i].valid;
  return valid > 1500 ? Qtrue : Qfalse;
}

VALUE korvu_terrain_field_create(VALUE self, VALUE mesh) {
  FieldObject& object = field_of(self);
  const KorvuSkMesh& mirror = get_korvu_sk_mesh(mesh);
  // Stored before the build, so the mesh is already marked if a collection runs meanwhile. It
  // stays stored when the build answers false.
  object.mesh = mesh;
  return answer_or(Qfalse, [&] { return object.field.create(mirror) ? Qtrue : Qfalse; });
}

VALUE korvu_terrain_field_intersect(VALUE self, VALUE point) {
  Point3 p;
  if (!read_loose_point(point, p)) return Qnil;
  const TerrainField& field = field_of(self).field;
  Point3 q;
  if (!field.intersect(p, q)) return Qnil;
  // The first element is always nil, so the coordinates sit at indices 1 to 3.
  return rb_ary_new_from_args(4, Qnil, DBL2NUM(q.x), DBL2NUM(q.y), DBL2NUM(q.z));
}

VALUE korvu_terrain_field_clear(VALUE self) {
  FieldObject& object = field_of(self);
  object.field.clear();
  object.mesh = Qnil;
  return self;
}

// --- TerrainMapTransform -----------------------------------------------------

struct MapObject {
  TerrainMapTransform map;
  VALUE field = Qnil;  // the TerrainField the map drapes onto
};

void mark_korvu_terrain_map_transform(void* data) { rb_gc_mark(static_cast<MapObject*>(data)->field); }

void free_korvu_terrain_map_transform(void* data) { delete static_cast<MapObject*>(data); }

size_t size_korvu_terrain_map_transform(const void*) { return sizeof(MapObject); }

const rb_data_type_t terrain_map_transform_type = {
    "KorvuExt::TerrainMapTransform",
    {mark_korvu_terrain_map_transform, free_korvu_terrain_map_transform, size_korvu_terrain_map_transform, nullptr,
     {nullptr}},
    nullptr,
    nullptr,
    RUBY_TYPED_FREE_IMMEDIATELY,
};

VALUE allocate_korvu_terrain_map_transform(VALUE klass) {
  MapObject* object = new (std::nothrow) MapObject();
  if (!object) rb_memerror();
  return TypedData_Wrap_Struct(klass, &terrain_map_transform_type, object);
}

MapObject& map_of(VALUE self) {
  return *static_cast<MapObject*>(rb_check_typeddata(self, &terrain_map_transform_type));
}

VALUE korvu_terrain_map_transform_init(VALUE self) { return self; }

VALUE korvu_terrain_map_transform_create(VALUE self, VALUE field) {
  MapObject& object = map_of(self);
  const FieldObject& terrain = field_of(field);
  // Points at the field inside its heap struct, not at a copy. The address holds for as long as
  // the Ruby object lives, which the VALUE stored next ensures.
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
  // Both containers are looked up only after the other arguments are read, so neither pointer is
  // held across those conversions.
  const PointContainer* in = get_korvu_point_container(points_in);
  PointContainer* out = get_korvu_point_container(points_out);
  // A frozen output container answers nil here; no FrozenError is raised.
  if (!read || OBJ_FROZEN(points_out)) return Qnil;
  const TerrainMapTransform& map = map_of(self).map;
  FittedTransform result = FittedTransform::identity();
  if (!map.apply(*in, from, to, reference, how, *out, result)) return Qnil;
  const double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
  // The output count alone picks the answer: with no points written the matrix is returned,
  // otherwise nil, and the caller finds the points in points_out. That nil therefore also stands
  // for success.
  if (out->count == 0) {
    const VALUE matrix = make_matrix(result);
    std::cout << "Apply took " << seconds << " for transformation " << std::endl;
    return matrix;
  }
  std::cout << "Apply took " << seconds << " for " << out->count << " point" << std::endl;
  return Qnil;
}

VALUE korvu_terrain_map_transform_clear(VALUE self) {
  MapObject& object = map_of(self);
  object.map.terrain = nullptr;
  object.field = Qnil;
  return self;
}

}  // namespace

void register_korvu_terrain_field(VALUE module) {
  cTerrainField = rb_define_class_under(module, "TerrainField", rb_cObject);
  // The collector does not scan C++ statics, so the class is registered to keep this VALUE valid.
  rb_gc_register_mark_object(cTerrainField);
  rb_define_alloc_func(cTerrainField, allocate_korvu_terrain_field);
  rb_define_method(cTerrainField, "initialize", korvu_terrain_field_init, 0);
  rb_define_method(cTerrainField, "is_limit_exceeded", korvu_terrain_field_is_limit_exceeded, 0);
  rb_define_method(cTerrainField, "create", korvu_terrain_field_create, 1);
  rb_define_method(cTerrainField, "intersect", korvu_terrain_field_intersect, 1);
  rb_define_method(cTerrainField, "clear", korvu_terrain_field_clear, 0);
}

void register_korvu_terrain_map_transform(VALUE module) {
  cTerrainMapTransform = rb_define_class_under(module, "TerrainMapTransform", rb_cObject);
  rb_gc_register_mark_object(cTerrainMapTransform);
  rb_define_alloc_func(cTerrainMapTransform, allocate_korvu_terrain_map_transform);
  rb_define_method(cTerrainMapTransform, "initialize", korvu_terrain_map_transform_init, 0);
  rb_define_method(cTerrainMapTransform, "create", korvu_terrain_map_transform_create, 1);
  // The last number is the argument count Ruby enforces; it must equal the function's parameters
  // without self.
  rb_define_method(cTerrainMapTransform, "apply", korvu_terrain_map_transform_apply, 6);
  rb_define_method(cTerrainMapTransform, "clear", korvu_terrain_map_transform_clear, 0);
}

}  // namespace korvu_ext
