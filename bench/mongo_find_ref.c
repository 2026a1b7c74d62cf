/* The reference side of bench/mongo_find: a plain libmongoc program.
 *   mongo_find_ref seed URL N   inserts N small documents into bench (dropped first)
 *   mongo_find_ref find URL N   connects (a ping), then iterates find({}) with limit N,
 *                               discarding documents; prints "first MS" when the first document
 *                               arrives and "done COUNT MS" at the end, both timed from the
 *                               find's start, so neither the start of the process nor the
 *                               connection counts (the program's side runs on an open one too)
 */
#include <mongoc/mongoc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
   struct timespec t;
   clock_gettime(CLOCK_MONOTONIC, &t);
   return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int seed(mongoc_collection_t *coll, long n) {
   bson_error_t error;
   mongoc_collection_drop(coll, NULL);
   enum { BATCH = 10000 };
   bson_t *docs[BATCH];
   for (long done = 0; done < n;) {
      int count = 0;
      for (; count < BATCH && done < n; ++count, ++done) {
         docs[count] = bson_new();
         char name[32];
         snprintf(name, sizeof name, "user-%ld", done);
         BSON_APPEND_INT64(docs[count], "i", done);
         BSON_APPEND_UTF8(docs[count], "name", name);
         BSON_APPEND_DOUBLE(docs[count], "score", done * 0.5);
         BSON_APPEND_BOOL(docs[count], "active", done % 2 == 0);
      }
      bool ok = mongoc_collection_insert_many(coll, (const bson_t **) docs, count, NULL, NULL, &error);
      for (int k = 0; k < count; ++k) bson_destroy(docs[k]);
      if (!ok) {
         fprintf(stderr, "insert failed: %s\n", error.message);
         return 1;
      }
   }
   return 0;
}

static int find(mongoc_client_t *client, mongoc_collection_t *coll, long n) {
   bson_error_t ping_error;
   bson_t ping = BSON_INITIALIZER;
   BSON_APPEND_INT32(&ping, "ping", 1);
   int connected = mongoc_client_command_simple(client, "admin", &ping, NULL, NULL, &ping_error);
   bson_destroy(&ping);
   if (!connected) {
      fprintf(stderr, "ping: %s\n", ping_error.message);
      return 1;
   }
   const double started = now_ms();
   bson_t filter = BSON_INITIALIZER, opts = BSON_INITIALIZER;
   BSON_APPEND_INT64(&opts, "limit", n);
   mongoc_cursor_t *cursor = mongoc_collection_find_with_opts(coll, &filter, &opts, NULL);
   const bson_t *doc;
   long count = 0;
   while (mongoc_cursor_next(cursor, &doc)) {
      if (count++ == 0) {
         printf("first %.3f\n", now_ms() - started);
         fflush(stdout);
      }
   }
   bson_error_t error;
   int rc = 0;
   if (mongoc_cursor_error(cursor, &error)) {
      fprintf(stderr, "cursor: %s\n", error.message);
      rc = 1;
   }
   printf("done %ld %.3f\n", count, now_ms() - started);
   mongoc_cursor_destroy(cursor);
   bson_destroy(&filter);
   bson_destroy(&opts);
   return rc;
}

int main(int argc, char **argv) {
   if (argc != 4) {
      fprintf(stderr, "usage: %s seed|find URL N\n", argv[0]);
      return 2;
   }
   mongoc_init();
   mongoc_client_t *client = mongoc_client_new(argv[2]);
   if (!client) return 2;
   mongoc_collection_t *coll = mongoc_client_get_collection(client, "benchdb", "bench");
   long n = atol(argv[3]);
   int rc = strcmp(argv[1], "seed") == 0 ? seed(coll, n) : find(client, coll, n);
   mongoc_collection_destroy(coll);
   mongoc_client_destroy(client);
   mongoc_cleanup();
   return rc;
}
