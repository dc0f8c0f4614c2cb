/* A host that ends its process while the library's threads work, as hosts
 * do: `main` returns without closing anything. Meanwhile the root client it
 * created checks for updates every millisecond, and another thread creates
 * clients, evaluates a field of each (so that each has logs to upload) and
 * frees them, so that clients shut down and upload on threads of their own.
 * An exit handler, registered before anything else, pauses the exit: the
 * handlers registered later (the library's among them) have run by then,
 * while the library's threads go on working.
 *
 *   exit_host EDGE_URL INIT_DATA FRAGMENTS FIELD EXIT_AFTER_MS PAUSE_MS
 *
 * The edge server at EDGE_URL also serves as the logging endpoint; the
 * clients that the second thread creates start from INIT_DATA and evaluate
 * FIELD of the root. Nothing is printed unless something fails. */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "brevlon.h"

static const char* query = "{\"type\": \"StoredQuery\", \"id\": \"query-1\"}";
static const char* init_data;
static const char* fragments;
static const char* field;
static char options[1024];
static long pause_ms;

static void sleep_ms(long ms) {
  struct timespec time = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&time, &time) != 0) {
  }
}

static void pause_at_exit(void) { sleep_ms(pause_ms); }

/* Runs until the process ends. */
static void* create_and_free_clients(void* unused) {
  (void)unused;
  for (;;) {
    NodeResult root = create("{}", init_data, "exit-token", query, fragments, options);
    if (root.has_error) {
      fprintf(stderr, "create failed\n");
      continue;
    }
    NodeResult child = node_get_field(root.id, field, "{}");
    if (child.has_error || node_evaluate(child.id).has_error) fprintf(stderr, "evaluating %s failed\n", field);
    if (!child.has_error) node_free(child.id);
    node_free(root.id);
    sleep_ms(1);
  }
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: exit_host EDGE_URL INIT_DATA FRAGMENTS FIELD EXIT_AFTER_MS PAUSE_MS\n");
    return 2;
  }
  init_data = argv[2];
  fragments = argv[3];
  field = argv[4];
  const long exit_after_ms = atol(argv[5]);
  pause_ms = atol(argv[6]);
  atexit(pause_at_exit);
  snprintf(options, sizeof options,
           "{\"edge_base_url\": \"%s\", \"remote_logging_base_url\": \"%s\", \"language\": \"go\", "
           "\"init_data_refresh_interval_ms\": 1, \"logs_flush_interval_ms\": 1}",
           argv[1], argv[1]);

  pthread_t churn;
  if (pthread_create(&churn, NULL, create_and_free_clients, NULL) != 0) return 3;
  NodeResult root = create("{}", NULL, "exit-token", query, fragments, options);
  if (root.has_error) return 4;
  sleep_ms(exit_after_ms);
  return 0;
}
