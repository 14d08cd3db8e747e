// The live preview of a mirrored mesh moulded by the cage, drawn into the
// host's current OpenGL context while its view is drawn.
#pragma once

#include <cstdint>

#include "moulder/moulder_transform.h"

class KorvuSkMesh;

// Mode kPoints over a non-empty range: moves the mirror's vertices named by
// the deformed records' ids (for real: the positions stay) and draws the
// mirror. Otherwise draws the mirror under the fitted transformation,
// composed onto the current model-view matrix: the uniform
// "u_ModelViewMatrix" of program object 2 when the shader entry points
// exist and that program has it, else the fixed-function model-view
// matrix. The matrix, the matrix mode and the current program are as
// before afterwards. Without OpenGL nothing is drawn.
void apply_and_draw(const MoulderTransform& transform, const PointContainer& in, uint32_t first, uint32_t last,
                    const ReferencePoints& corners, uint32_t mode, KorvuSkMesh& mesh, bool with_edges);
