#include "lib.hpp"

int main(int argc, char** argv) { return zentrova::run(argc, argv); }
