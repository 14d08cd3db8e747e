// Ruby classes KorvuExt::TerrainField and KorvuExt::TerrainMapTransform.
#pragma once

#include <ruby.h>

namespace korvu_ext {

void register_korvu_terrain_field(VALUE module);
void register_korvu_terrain_map_transform(VALUE module);

}  // namespace korvu_ext
