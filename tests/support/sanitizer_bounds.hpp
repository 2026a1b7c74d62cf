// The time and memory bounds the tests hold the program to, widened in a sanitizer build
// (ZENTROVA_SANITIZED, set by scripts/test-sanitizers): its instrumentation runs the code
// several times slower, AddressSanitizer keeps freed memory in quarantine before it is used
// again, and ThreadSanitizer shadows every byte the program touches. A bound still catches a
// hang or unbounded growth there; in every other build it is exactly the written one.
#pragma once

#include <chrono>

namespace zentrova::tests::support {

#if defined(ZENTROVA_SANITIZED) && defined(__SANITIZE_THREAD__)
inline constexpr int sanitizer_slowdown = 10;
inline constexpr long sanitizer_memory_mb = 2048;
#elif defined(ZENTROVA_SANITIZED)
inline constexpr int sanitizer_slowdown = 5;
// The quarantine's 256 MB, the allocator's caches of every thread and the shadow of what the
// heap touched: a burst of 100,000 calls settles some 540 MB above idle.
inline constexpr long sanitizer_memory_mb = 1024;
#else
inline constexpr int sanitizer_slowdown = 1;
inline constexpr long sanitizer_memory_mb = 0;
#endif

// A bound on how long something may take.
template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> time_bound(std::chrono::duration<Rep, Period> bound) {
    return bound * sanitizer_slowdown;
}

// A bound on a process's resident memory in MB, measured over its idle size.
constexpr long memory_bound_mb(long mb) { return mb + sanitizer_memory_mb; }

}  // namespace zentrova::tests::support
