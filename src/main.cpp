#include "lib.hpp"

// Read by jemalloc, which the program is linked with, before main. Pages a stream freed go
// back within a second instead of ten, so the back end's peak during a long stream stays
// near glibc's; the figure costs no measurable speed.
extern "C" const char* malloc_conf;
const char* malloc_conf = "dirty_decay_ms:1000,muzzy_decay_ms:0";

int main(int argc, char** argv) { return zentrova::run(argc, argv); }
