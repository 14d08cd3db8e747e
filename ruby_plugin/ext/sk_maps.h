// Ruby classes KorvuExt::SkVertexMap and KorvuExt::SkEdgeMap: the plug-in's
// keyed stores of points and of vertex-id pairs.
#pragma once

#include <ruby.h>

namespace korvu_ext {

void register_korvu_sk_vertex_map(VALUE module);
void register_korvu_sk_edge_map(VALUE module);

}  // namespace korvu_ext
