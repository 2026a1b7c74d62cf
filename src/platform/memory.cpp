// Returning freed heap pages to the system (glibc only; elsewhere a no-op).
#include "platform/memory.hpp"

#include <malloc.h>

namespace zentrova::platform {

void keep_large_blocks_mapped() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace zentrova::platform
