// The adjusters' debug switch: false at start and set by nothing in the
// library; a developer sets it to see the extra lines the adjusters write
// to the standard output (solved steps, chosen blocks).
#pragma once

extern bool do_debug;
