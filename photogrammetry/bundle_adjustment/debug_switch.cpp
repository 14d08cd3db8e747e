// The adjusters' debug switch; see debug_switch.h.
#include "bundle_adjustment/debug_switch.h"

bool do_debug = false;
