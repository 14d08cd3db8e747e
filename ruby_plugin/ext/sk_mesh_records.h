// The host's record arrays read into the mirror's records, and the mirror's
// triangles written back as an indexed face set. Readers raise only through
// the interpreter's own conversions: call them under run_reads_protected,
// with the record living in the caller's frame.
#pragma once

#include <ruby.h>

#include "mirror/korvu_sk_mesh.h"

namespace korvu_ext {

// Each reader fills `record` from the array and answers false for a refused
// shape (too short, a point that is not three finite numbers, a name that is
// not a String). A flag counts only when it is exactly true.
bool read_vertex_record(VALUE array, KorvuSkMesh::Vertex& record);
bool read_edge_record(VALUE array, KorvuSkMesh::Edge& record);
bool read_loop_record(VALUE array, KorvuSkMesh::Loop& record);
bool read_face_record(VALUE array, KorvuSkMesh::Face& record);

// [vertices, triangles] of a created mirror: the valid vertex positions in
// slot order and the corners of each valid triangle that is not boundary
// fixed, renumbered over those vertices, each in its winding before the
// last orient_triangles (the triangle's reversed flag undone).
VALUE indexed_face_set_value(const KorvuSkMesh& mesh);

}  // namespace korvu_ext
