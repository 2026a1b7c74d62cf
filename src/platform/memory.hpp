// Giving memory the process no longer uses back to the system.
//
// glibc keeps freed blocks in per-thread arenas and returns little of it on its own; after a
// large stream the back end would otherwise stay at its peak size for the rest of its life.
#pragma once

namespace zentrova::platform {

// Returns the free pages of every allocator arena to the system. Costs a few milliseconds;
// call it after a burst of allocation has ended, not on a hot path.
void release_free_memory();

}  // namespace zentrova::platform
