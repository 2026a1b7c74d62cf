// Giving the pages the allocator holds free back to the system, whichever allocator the
// process runs on: the program links jemalloc (many threads allocate and free the cells of
// one stream, and glibc's arenas serialise that on their locks), while the test binaries and
// other hosts of the core may run on glibc's.
#pragma once

namespace zentrova::base {

void release_free_memory();

}  // namespace zentrova::base
