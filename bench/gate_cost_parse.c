/* The reference of bench/gate_cost: libpg_query's own parse of a text, and nothing else.
 * Prints the best of five parses of the file named on the command line, in milliseconds:
 *   parse_ms=X */
#include <pg_query.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    FILE* file = fopen(argv[1], "rb");
    if (!file) return 2;
    fseek(file, 0, SEEK_END);
    long size = ftell(file);
    fseek(file, 0, SEEK_SET);
    char* text = malloc(size + 1);
    if (fread(text, 1, size, file) != (size_t)size) return 2;
    text[size] = 0;
    fclose(file);
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        double start = now_ms();
        PgQueryParseResult result = pg_query_parse(text);
        double ms = now_ms() - start;
        if (result.error) { fprintf(stderr, "parse error: %s\n", result.error->message); return 1; }
        pg_query_free_parse_result(result);
        if (ms < best) best = ms;
    }
    printf("parse_ms=%.3f\n", best);
    return 0;
}
