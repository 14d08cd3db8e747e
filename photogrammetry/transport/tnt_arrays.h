// TNT's one- and two-dimensional arrays, the containers of the
// least-squares fits. TNT's reference counting decrements a counter that
// the same function may just have freed on another path; GCC 12 and later
// report that path when the destructor is inlined, although it is never
// taken.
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
