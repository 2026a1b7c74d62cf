// Returning freed heap pages to the system, and glibc's setting for large blocks.
#include "platform/memory.hpp"

#include "base/free_memory.hpp"

#include <malloc.h>

namespace zentrova::platform {

void keep_large_blocks_mapped() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

void release_free_memory() { base::release_free_memory(); }

}  // namespace zentrova::platform
