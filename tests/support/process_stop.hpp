// Stops a process with SIGSTOP, or continues it with SIGCONT, and returns once every one of its
// threads is seen stopped, or none is. kill() only queues the signal: the process stops when
// one of its threads takes it, and until then the others run on, so on a loaded machine a
// server just "frozen" could still answer the next request.
#pragma once

#include <sys/types.h>

namespace zentrova::tests::support {

void stop_process(pid_t pid);
void continue_process(pid_t pid);

}  // namespace zentrova::tests::support
