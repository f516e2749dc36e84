#include "common/ProcessMemory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tonmeld {

void ReuseLargeBlocks() {
#if defined(__GLIBC__)
  // Blocks below 32 MiB come from the heap, and up to 64 MiB of free heap
  // stays mapped: a few cover-sized and decode-sized blocks per file.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

}  // namespace tonmeld
