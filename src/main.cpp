#include "lib.hpp"

// Read by jemalloc, which the program is linked with, before main. Pages a stream freed go
// back within a second instead of ten, so the back end's peak during a long stream stays
// near glibc's; the figure costs no measurable speed. Blocks of 1 MiB and more (a large
// reply's text as it grows, its frame, a MongoDB batch) come from jemalloc's arena for large
// blocks, which gives their pages back the moment they are freed: kept for that second, the
// ones a large reply outgrew would still count while its frame is made (as glibc maps such
// blocks on their own, see keep_large_blocks_mapped).
extern "C" const char* malloc_conf;
const char* malloc_conf = "dirty_decay_ms:1000,muzzy_decay_ms:0,oversize_threshold:1048576";

int main(int argc, char** argv) { return zentrova::run(argc, argv); }
