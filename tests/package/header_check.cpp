// Compiled on its own under each C++ standard a host may use: the public header must stand
// alone and compile without warnings.
#include <tellus/tellus.h>

static_assert(TELLUS_VERSION_MAJOR >= 1 && TELLUS_VERSION_MINOR >= 0 && TELLUS_VERSION_PATCH >= 0);
static_assert(Resolution{3, 2} == Resolution{3, 2} && Resolution{3, 2} != Resolution{2, 3});
static_assert((Resolution{7, 5} >> 1) == Resolution{3, 2});
