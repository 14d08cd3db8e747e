// Ruby classes KorvuExt::SkMesh over the mesh mirror, and the read-only
// element handles SkMeshVertex, SkMeshEdge and SkMeshFace.
#pragma once

#include <ruby.h>

class KorvuSkMesh;

namespace korvu_ext {

void register_korvu_sk_mesh(VALUE module);

// The mirror behind an SkMesh; another class raises the interpreter's
// TypeError.
KorvuSkMesh& get_korvu_sk_mesh(VALUE value);
// The same for a call that changes the mirror: FrozenError for a frozen
// SkMesh.
KorvuSkMesh& get_changing_korvu_sk_mesh(VALUE value);

// [vertices, triangles] of a created mirror: the valid vertex positions in
// slot order and the corners of each valid triangle that is not boundary
// fixed, renumbered over those vertices.
VALUE indexed_face_set_value(const KorvuSkMesh& mesh);

}  // namespace korvu_ext
