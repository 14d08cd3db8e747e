// Module functions of the surface builder: create_mesh, resample_mesh,
// triangulate_face, triangulate_plane, fit_plane_to_points and the curve
// smoothness threshold, with the loaders that fill a builder from Ruby values
// and mesh_to_value, which turns a builder's mesh into the Ruby mesh value.
#pragma once

#include <ruby.h>

#include <vector>

#include "surface/mesh_builder.h"

namespace korvu_ext {

// create_mesh(boundary, edges, sketch, tolerance, p, q, log): the smooth
// surface over the boundary loop as [vertices, triangles, []], or nil.
// create_surface is its second entry point.
VALUE korvu_create_mesh(VALUE self, VALUE boundary, VALUE edges, VALUE sketch, VALUE tolerance, VALUE p,
                        VALUE q, VALUE log);
VALUE korvu_create_surface(VALUE self, VALUE boundary, VALUE edges, VALUE sketch, VALUE tolerance, VALUE p,
                           VALUE q, VALUE log);

// resample_mesh(boundary, vertices, edges, tolerance, log): the constrained
// triangulation of the boundary with the given vertices, or nil.
// resample_surface is its second entry point.
VALUE korvu_resample_mesh(VALUE self, VALUE boundary, VALUE vertices, VALUE edges, VALUE tolerance, VALUE log);
VALUE korvu_resample_surface(VALUE self, VALUE boundary, VALUE vertices, VALUE edges, VALUE tolerance,
                             VALUE log);

// triangulate_face(outer, holes, normal): the face's edges as
// [xa, ya, za, xb, yb, zb] arrays, or nil.
VALUE korvu_triangulate_face(VALUE self, VALUE outer, VALUE holes, VALUE normal);

// triangulate_plane(outer, holes, normal): the face's mesh value, or nil.
VALUE korvu_triangulate_plane(VALUE self, VALUE outer, VALUE holes, VALUE normal);

// fit_plane_to_points(points): [a, b, c, d] with a unit normal, or nil.
VALUE korvu_fit_plane_to_points(VALUE self, VALUE points);

// set_curve_smoothness_threshold(degrees): sets the builder's threshold.
// Returns the module.
VALUE mesh_builder_set_curve_smoothness_threshold(VALUE self, VALUE degrees);

// The mesh value [vertices, triangles, splits] of a builder's mesh.
VALUE mesh_to_value(const MeshBuilder::Mesh& mesh, const std::vector<MeshBuilder::SplitInfo>& splits);

}  // namespace korvu_ext
