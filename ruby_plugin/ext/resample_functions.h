// The whole-mesh resampling entry points. They are deliberately not defined
// on the module (Init_KorvuExt leaves them out): the operation stays
// available to a build that registers them, and no plug-in can call it.
#pragma once

#include <ruby.h>

namespace korvu_ext {

// xxx_resample_mesh(vertices, attributes, faces, boundary_count, log): the
// given mesh rebuilt at about half its mean edge length, as the mesh value
// [vertices, triangles, splits] with one split record per boundary edge; nil
// for more than 150 vertices, a face naming no vertex, non-finite geometry, a
// boundary count that is negative, above the vertex count or beyond 32 bits,
// or a failed resampling. A log path captures the console while it runs.
VALUE korvu_xxx_resample_mesh(VALUE self, VALUE vertices, VALUE attributes, VALUE faces, VALUE boundary_count,
                              VALUE log);
// Second entry point of the same body.
VALUE korvu_xxx_resample_surface(VALUE self, VALUE vertices, VALUE attributes, VALUE faces,
                                 VALUE boundary_count, VALUE log);

}  // namespace korvu_ext
