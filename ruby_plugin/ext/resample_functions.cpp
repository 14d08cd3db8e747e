// Ruby adapters of the whole-mesh resampling. Vertices, attributes and faces
// are read into plain records first; the console capture starts only after
// every conversion that may raise.
#include "resample_functions.h"

#include <memory>
#include <string>
#include <vector>

#include "mesh_functions.h"
#include "ruby_values.h"
#include "surface/mesh_builder.h"
#include "surface/mesh_resampling.h"

namespace korvu_ext {

namespace {

using VertexInfo = MeshBuilder::VertexInfo;

// The flags and surface normal an attribute entry gives its vertex:
// [sx, sy, sz, fixed], [true], or anything else (nothing).
void apply_attribute(VALUE entry, VertexInfo& v) {
  if (!RB_TYPE_P(entry, T_ARRAY)) return;
  if (RARRAY_LEN(entry) == 4) {
    v.surface_normal = read_point_at(entry, 0);
    v.flags = rb_ary_entry(entry, 3) == Qtrue
                  ? MeshBuilder::FIXED | MeshBuilder::HAS_SURFACE_NORMAL | MeshBuilder::ON_CONTOUR
                  : MeshBuilder::HAS_SURFACE_NORMAL;
  } else if (RARRAY_LEN(entry) == 1 && rb_ary_entry(entry, 0) == Qtrue) {
    v.flags = MeshBuilder::FIXED | MeshBuilder::ON_CONTOUR;
  }
}

struct Input {
  bool malformed = false;
  bool too_many = false;
  std::vector<VertexInfo> vertices;
  std::vector<std::vector<uint32_t>> faces;
};

// Vertex elements of length 3 or 8 with the attribute entry at the same
// position; other lengths add no vertex. Arrays are re-measured on every
// step: a conversion may run Ruby code.
void read_vertices(VALUE list, VALUE attributes, Input& in) {
  for (long i = 0; i < RARRAY_LEN(list); ++i) {
    const VALUE element = rb_ary_entry(list, i);
    if (!RB_TYPE_P(element, T_ARRAY)) continue;
    const long length = RARRAY_LEN(element);
    if (length != 3 && length != 8) continue;
    VertexInfo v;
    v.position = read_point_at(element, 0);
    if (length == 8) {
      v.normal = read_point_at(element, 3);
      v.normal_kind = static_cast<int32_t>(read_uint(rb_ary_entry(element, 6)));
      v.edge_step = read_int(rb_ary_entry(element, 7));
    }
    apply_attribute(rb_ary_entry(attributes, i), v);
    if (!vesk::is_finite(v.position) || !vesk::is_finite(v.normal) || !vesk::is_finite(v.surface_normal))
      in.malformed = true;
    in.vertices.push_back(v);
  }
}

void read_faces(VALUE list, Input& in) {
  for (long i = 0; i < RARRAY_LEN(list); ++i) {
    const VALUE element = rb_ary_entry(list, i);
    if (!RB_TYPE_P(element, T_ARRAY)) continue;
    // Filled in place: a raise must not skip a face of its own.
    in.faces.emplace_back();
    for (long k = 0; k < RARRAY_LEN(element); ++k)
      in.faces.back().push_back(read_uint(rb_ary_entry(element, k)));
  }
}

VALUE resample_mesh_xxx_impl(VALUE vertices, VALUE attributes, VALUE faces, VALUE boundary_count, VALUE log) {
  // Checked before anything owns memory: a raise must not skip a destructor.
  (void)read_log_path(log);
  if (!RB_TYPE_P(vertices, T_ARRAY) || !RB_TYPE_P(attributes, T_ARRAY) || !RB_TYPE_P(faces, T_ARRAY))
    return Qnil;
  std::unique_ptr<MeshBuilder> builder;
  std::vector<MeshBuilder::SplitInfo> splits;
  bool resampled = false;
  int raised = 0;
  {
    // Read under protection and freed before a raise is passed on.
    Input in;
    uint32_t boundary = 0;
    std::string log_path;
    auto reads = [&] {
      if (RARRAY_LEN(vertices) > long(MeshBuilder::kMaxVertices)) {
        in.too_many = true;
      } else {
        read_vertices(vertices, attributes, in);
        read_faces(faces, in);
      }
      // A count that is negative or beyond 32 bits is refused like any count
      // above the vertices'.
      if (!read_count(boundary_count, boundary)) in.malformed = true;
      log_path = read_log_path(log);
    };
    raised = run_reads_protected(reads);
    if (!raised) {
      // Stopped before the result is built: making Ruby values may raise.
      LogCapture capture(log_path);
      if (!in.too_many && !in.malformed) {
        try {
          auto set = std::make_unique<MeshBuilder::Mesh>();
          builder = std::make_unique<MeshBuilder>();
          resampled = surface::build_resampling_input(in.vertices, in.faces, *set) &&
                      builder->resample_mesh_xxx(*set, boundary, splits);
        } catch (...) {
          resampled = false;
        }
      }
    }
  }
  if (raised > 0) rb_jump_tag(raised);
  if (!resampled) return Qnil;
  return mesh_to_value(builder->mesh, splits);
}

}  // namespace

VALUE korvu_xxx_resample_mesh(VALUE, VALUE vertices, VALUE attributes, VALUE faces, VALUE boundary_count,
                              VALUE log) {
  return resample_mesh_xxx_impl(vertices, attributes, faces, boundary_count, log);
}

VALUE korvu_xxx_resample_surface(VALUE, VALUE vertices, VALUE attributes, VALUE faces, VALUE boundary_count,
                                 VALUE log) {
  return resample_mesh_xxx_impl(vertices, attributes, faces, boundary_count, log);
}

}  // namespace korvu_ext
