// Ruby classes KorvuExt::SkMesh over the mesh mirror (sk_mesh.cpp), the
// read-only element handles SkMeshVertex, SkMeshEdge and SkMeshFace
// (sk_mesh_handles.cpp), and the mirror's module functions
// (sk_mesh_functions.cpp).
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

// Parts of register_korvu_sk_mesh, each in its own file: the module
// functions of the mirror and the three element handle classes.
void register_korvu_sk_mesh_functions(VALUE module);
void register_korvu_sk_mesh_handles(VALUE module);

}  // namespace korvu_ext
