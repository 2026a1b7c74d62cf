// A few threads kept for the parse of long PostgreSQL texts beside their grading. They are
// started the first time one is needed and kept for the process: a thread started and ended
// for each grading cost more than the parse of a text of a hundred kilobytes, most of it in
// handing its allocator's memory back to the system as it ended.
#pragma once

#include <cstddef>
#include <functional>

namespace zentrova::infrastructure::database {

// How many kept threads a long text's parse may use beside the calling thread: none where the
// process may run on one processor only.
std::size_t parsing_thread_count();

// Queues `job` for the next kept thread that is free; false when no thread can be had (it
// could not be started), and the job is not run. Jobs run in the order they were queued.
bool run_on_parsing_thread(std::function<void()> job);

// Whether the calling thread is one of the kept threads. A job waits for no other job: a text
// a job parses itself (a long routine body) is parsed on its own thread alone, as every kept
// thread may be busy with jobs that wait for the job's own caller.
bool on_parsing_thread();

}  // namespace zentrova::infrastructure::database
