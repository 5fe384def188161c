#include "Base/FreedMemory.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tarnwick {

void returnFreedMemoryToSystem() {
#if defined(__GLIBC__)
  // 0: keep no padding at the top of the main heap; every heap's free pages
  // are given back as well.
  ::malloc_trim(0);
#endif
}

}  // namespace tarnwick
