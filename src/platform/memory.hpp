// Giving memory the process no longer uses back to the system.
//
// The allocator keeps freed blocks in its arenas and returns little of it on its own (glibc)
// or only over several seconds (jemalloc, which the program runs on); after a large stream
// the back end would otherwise stay near its peak size.
#pragma once

namespace zentrova::platform {

// Under glibc: has blocks of 1 MiB and more mapped on their own, so that each goes back to the system the
// moment it is freed. glibc's default raises that threshold to the size of the last large
// block freed, after which the reply texts and frames of large results come from the arenas
// and stay counted in the process once freed: a reply of N bytes then costs well over the 2N
// its text and the socket's copy need. Call once at start-up, before the worker threads.
void keep_large_blocks_mapped();

// Returns the free pages of every allocator arena to the system. Costs a few milliseconds;
// call it after a burst of allocation has ended, not on a hot path.
void release_free_memory();

}  // namespace zentrova::platform
