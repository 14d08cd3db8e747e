// TNT's one- and two-dimensional arrays, for every user of TNT and JAMA:
// include this before any other TNT or JAMA header.
//
// TNT's reference counting decrements a counter that the same function may
// just have freed on another path; GCC 12 and later report that path when
// the destructor is inlined into our code, although it is never taken. The
// report points into the array headers, so silencing it around them here
// covers every later use.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#include <tnt/tnt_array1d.h>
#include <tnt/tnt_array2d.h>
#pragma GCC diagnostic pop
#else
#include <tnt/tnt_array1d.h>
#include <tnt/tnt_array2d.h>
#endif
