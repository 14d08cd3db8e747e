// The public adjustment operations of multi-vertex tracks; see
// adjustment_operations.h.
#include "bundle_adjustment/track_kind_operations.h"

KORVU_OPERATIONS_WITHOUT_TASK(MultiVertex)
