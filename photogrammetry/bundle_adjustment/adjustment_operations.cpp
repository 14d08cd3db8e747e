// The public adjustment operations of plain observation tracks; see
// adjustment_operations.h. Multi-vertex and tuplet tracks have theirs in
// multi_vertex_operations.cpp and tuplet_operations.cpp.
#include "bundle_adjustment/track_kind_operations.h"

KORVU_OPERATIONS_WITHOUT_TASK(BAObservation)
