#include "base/free_memory.hpp"

#include <dlfcn.h>

#include <cstddef>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zentrova::base {

namespace {

using Mallctl = int (*)(const char*, void*, std::size_t*, void*, std::size_t);

// jemalloc's control entry when the process runs on it (looked up once: the allocator is
// fixed before main).
Mallctl jemalloc_control() {
    static const Mallctl control = reinterpret_cast<Mallctl>(dlsym(RTLD_DEFAULT, "mallctl"));
    return control;
}

}  // namespace

void release_free_memory() {
    if (Mallctl control = jemalloc_control()) {
        // 4096 is MALLCTL_ARENAS_ALL: every arena's unused dirty pages, at once rather than
        // over jemalloc's decay time.
        control("arena.4096.purge", nullptr, nullptr, nullptr, 0);
        return;
    }
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace zentrova::base
