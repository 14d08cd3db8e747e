// Assembling the triangle set that whole-mesh resampling starts from, out of
// vertex records and face elements as the plug-in lists them. The resampling
// itself is MeshBuilder::resample_mesh_xxx (mesh_resampling.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "surface/mesh_builder.h"

namespace surface {

// Fills `set` (emptied first) with the vertices, then the faces in order. A
// face lists corner indices at even positions and per-edge words at odd
// ones: 6 elements are a triangle, 8 a quadrilateral (two triangles), more
// a polygon, triangulated in its fitted plane, whose inserted vertices are
// appended to the set (its triangles carry words 0); other lengths are
// skipped, as is a polygon that cannot be triangulated. False when there are
// more than 150 vertices, when a face names a vertex the set does not hold,
// or when a polygon would push the set past 150 vertices.
bool build_resampling_input(const std::vector<MeshBuilder::VertexInfo>& vertices,
                            const std::vector<std::vector<uint32_t>>& faces, MeshBuilder::Mesh& set);

}  // namespace surface
