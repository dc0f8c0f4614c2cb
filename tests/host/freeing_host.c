/* A host that lets many clients go in the ways that put their final uploads
 * at risk: while allocations fail, from its exit handlers, from another
 * thread once the exit has begun, with a close under way as `main`
 * returns; one that flushes while allocations fail; and one whose first
 * `create` runs out of memory.
 *
 *   freeing_host MODE EDGE_URL LOGGING_URL INIT_DATA FRAGMENTS FIELD COUNT ONE_IN
 *
 * Clients start from INIT_DATA, fetch from EDGE_URL, upload to LOGGING_URL
 * and check for nothing periodically; each counted one evaluates FIELD
 * first, so that it has logs for its final upload. MODE:
 *
 *   free-library-failing  `main` creates COUNT clients, then has one
 *                         allocation in ONE_IN fail on every thread but its
 *                         own, frees them and returns;
 *   free-host-failing     `main` creates COUNT clients and frees them, one
 *                         allocation in ONE_IN failing within each node_free;
 *   exit-handler-frees    an exit handler that runs after the library's first
 *                         wait at exit waits 5 seconds (half the exit's
 *                         budget), prints "freeing" and frees COUNT clients,
 *                         one allocation in ONE_IN of the exiting thread
 *                         failing from then on (through the library's next
 *                         wait) when ONE_IN is not 0;
 *   thread-frees-at-exit  once the library's wait at exit has run, another
 *                         thread frees COUNT clients;
 *   thread-closes-at-exit the same, closing each client before freeing it;
 *   close-at-exit         another thread closes a client, and `main` returns
 *                         a second later;
 *   flush-failing         `main` creates a client that evaluates FIELD,
 *                         flushes its logs with node_flush_logs while one
 *                         allocation in ONE_IN of its own fails, then closes
 *                         and frees it with memory to spare;
 *   first-create-failing  the process's first `create`, in `main`, with
 *                         every allocation of its thread from the ONE_IN-th
 *                         on failing; then, with memory to spare, another
 *                         that waits for its fetch and prints "fetched
 *                         FIELD: " and the value it then has (COUNT unused);
 *   first-create-failing-once
 *                         the same with only the ONE_IN-th failing.
 *
 * The allocation failures come from failing_malloc.c when it is preloaded;
 * without it none fails. The host's last exit handler prints "last exit
 * handler: N failed allocations" and then waits for a line (or the end) on
 * standard input, so that the test decides when the process ends. */
#define _GNU_SOURCE

#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "brevlon.h"

#define FAILED UINT32_MAX
#define LATE_FREES_MS 5000

static const char* mode;
static const char* edge_url;
static const char* logging_url;
static const char* init_data;
static const char* fragments;
static const char* field;
static unsigned count;
static unsigned one_in;
static pid_t host_pid;
static uint32_t* roots;

/* failing_malloc.c, when preloaded. */
static void (*mark_host_thread)(void);
static void (*fail_library_threads)(unsigned one_in);
static void (*arm)(unsigned one_in);
static void (*fail_from)(unsigned long long k);
static void (*fail_once)(unsigned long long k);
static unsigned long (*failures)(void);

static void find_failing_malloc(void) {
  mark_host_thread = (void (*)(void))dlsym(RTLD_DEFAULT, "failing_malloc_mark_host_thread");
  fail_library_threads = (void (*)(unsigned))dlsym(RTLD_DEFAULT, "failing_malloc_library_threads");
  arm = (void (*)(unsigned))dlsym(RTLD_DEFAULT, "failing_malloc_arm");
  fail_from = (void (*)(unsigned long long))dlsym(RTLD_DEFAULT, "failing_malloc_fail_from");
  fail_once = (void (*)(unsigned long long))dlsym(RTLD_DEFAULT, "failing_malloc_fail_once");
  failures = (unsigned long (*)(void))dlsym(RTLD_DEFAULT, "failing_malloc_failures");
}

static void this_thread_is_the_hosts(void) {
  if (mark_host_thread) mark_host_thread();
}

static void arm_this_thread(unsigned rate) {
  if (arm) arm(rate);
}

static void sleep_ms(long ms) {
  struct timespec time = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&time, &time) != 0) {
  }
}

/* A client uploading to `logs_url`; with `evaluate`, one evaluation of FIELD
 * is recorded for its upload. FAILED when it could not be made. */
static uint32_t new_client(const char* logs_url, int evaluate) {
  char options[1024];
  snprintf(options, sizeof options,
           "{\"edge_base_url\": \"%s\", \"remote_logging_base_url\": \"%s\", "
           "\"init_data_refresh_interval_ms\": 0, \"logs_flush_interval_ms\": 0}",
           edge_url, logs_url);
  NodeResult root = create("{}", init_data, "final-upload-token", "{\"type\": \"StoredQuery\", \"id\": \"query-1\"}",
                           fragments, options);
  if (root.has_error) {
    fprintf(stderr, "create failed\n");
    return FAILED;
  }
  if (evaluate) {
    NodeResult child = node_get_field(root.id, field, "{}");
    int failed = child.has_error || node_evaluate(child.id).has_error;
    if (!child.has_error) node_free(child.id);
    if (failed) {
      fprintf(stderr, "evaluating %s failed\n", field);
      node_free(root.id);
      return FAILED;
    }
  }
  return root.id;
}

/* The counted clients, made on the calling thread. */
static void create_counted_clients(void) {
  roots = calloc(count, sizeof *roots);
  if (!roots) exit(3);
  for (unsigned i = 0; i < count; ++i) {
    roots[i] = new_client(logging_url, 1);
    if (roots[i] == FAILED) exit(4);
  }
}

/* With `failing`, one allocation in ONE_IN of the calling thread fails
 * within each node_free. */
static void free_counted_clients(int failing) {
  for (unsigned i = 0; i < count; ++i) {
    if (failing) arm_this_thread(one_in);
    node_free(roots[i]);
    if (failing) arm_this_thread(0);
  }
}

/* A client freed early in the run, so that the library's wait at exit is
 * installed then. It has nothing to upload, and would upload elsewhere. */
static void free_an_early_client(void) {
  uint32_t early = new_client(edge_url, 0);
  if (early == FAILED) exit(5);
  node_free(early);
}

/* thread-frees-at-exit: the thread that frees the clients, once told. */
static pthread_t freeing_thread;
static int freeing_thread_started;
static pthread_mutex_t exit_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t exit_changed = PTHREAD_COND_INITIALIZER;
static int exit_waited;

static void* free_once_the_exit_waited(void* unused) {
  (void)unused;
  this_thread_is_the_hosts();
  pthread_mutex_lock(&exit_mutex);
  while (!exit_waited) pthread_cond_wait(&exit_changed, &exit_mutex);
  pthread_mutex_unlock(&exit_mutex);
  if (strcmp(mode, "thread-closes-at-exit") == 0) {
    for (unsigned i = 0; i < count; ++i) node_close(roots[i]);
  }
  free_counted_clients(0);
  return NULL;
}

/* Registered first, so it runs last of the exit handlers. */
static void last_exit_handler(void) {
  if (getpid() != host_pid) return;  /* a forked child's exit */
  arm_this_thread(0);
  if (freeing_thread_started) {
    pthread_mutex_lock(&exit_mutex);
    exit_waited = 1;
    pthread_cond_signal(&exit_changed);
    pthread_mutex_unlock(&exit_mutex);
    pthread_join(freeing_thread, NULL);
  }
  printf("last exit handler: %lu failed allocations\n", failures ? failures() : 0);
  fflush(stdout);
  char line[64];
  (void)fgets(line, sizeof line, stdin);
}

/* exit-handler-frees: registered before the library installs its wait, so
 * it runs after that wait. It works for a while first, so that its frees
 * come halfway into the 10 seconds that the exit waits in all. */
static void late_exit_handler(void) {
  sleep_ms(LATE_FREES_MS);
  printf("freeing\n");
  fflush(stdout);
  arm_this_thread(one_in);
  free_counted_clients(0);
}

/* first-create-failing(-once): a first `create` that runs out of memory
 * must leave nothing failed for the next one, which fetches from EDGE_URL. */
static int create_after_a_first_out_of_memory(int once) {
  void (*fail)(unsigned long long k) = once ? fail_once : fail_from;
  if (fail) fail(one_in);
  uint32_t first = new_client(logging_url, 0);
  if (fail_from) fail_from(0);
  printf("first create: %s\n", first == FAILED ? "failed" : "made");
  fflush(stdout);
  uint32_t second = new_client(logging_url, 0);
  if (second == FAILED) return 4;
  wait_for_initialization(second);
  NodeResult child = node_get_field(second, field, "{}");
  if (child.has_error) return 7;
  EvaluationResult value = node_evaluate(child.id);
  if (value.has_error) return 7;
  printf("fetched %s: %.*s\n", field, (int)value.len, (const char*)value.json);
  fflush(stdout);
  node_free(child.id);
  for (int i = 0; i < 2; ++i) {
    uint32_t root = i == 0 ? second : first;
    if (root == FAILED) continue;
    node_close(root);
    node_free(root);
  }
  return 0;
}

static void* close_client(void* root) {
  node_close(*(uint32_t*)root);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 9) {
    fprintf(stderr,
            "usage: freeing_host MODE EDGE_URL LOGGING_URL INIT_DATA FRAGMENTS FIELD COUNT ONE_IN\n");
    return 2;
  }
  mode = argv[1];
  edge_url = argv[2];
  logging_url = argv[3];
  init_data = argv[4];
  fragments = argv[5];
  field = argv[6];
  count = (unsigned)atoi(argv[7]);
  one_in = (unsigned)atoi(argv[8]);
  host_pid = getpid();
  find_failing_malloc();
  this_thread_is_the_hosts();
  atexit(last_exit_handler);

  if (strcmp(mode, "free-library-failing") == 0) {
    create_counted_clients();
    if (fail_library_threads) fail_library_threads(one_in);
    free_counted_clients(0);
  } else if (strcmp(mode, "free-host-failing") == 0) {
    create_counted_clients();
    free_counted_clients(1);
  } else if (strcmp(mode, "exit-handler-frees") == 0) {
    atexit(late_exit_handler);
    free_an_early_client();
    create_counted_clients();
  } else if (strcmp(mode, "thread-frees-at-exit") == 0 || strcmp(mode, "thread-closes-at-exit") == 0) {
    free_an_early_client();
    create_counted_clients();
    if (pthread_create(&freeing_thread, NULL, free_once_the_exit_waited, NULL) != 0) return 6;
    freeing_thread_started = 1;
  } else if (strcmp(mode, "close-at-exit") == 0) {
    static uint32_t root;
    root = new_client(logging_url, 1);
    if (root == FAILED) return 4;
    pthread_t closing;
    if (pthread_create(&closing, NULL, close_client, &root) != 0) return 6;
    sleep_ms(1000);
  } else if (strcmp(mode, "first-create-failing") == 0 || strcmp(mode, "first-create-failing-once") == 0) {
    return create_after_a_first_out_of_memory(strcmp(mode, "first-create-failing-once") == 0);
  } else if (strcmp(mode, "flush-failing") == 0) {
    uint32_t root = new_client(logging_url, 1);
    if (root == FAILED) return 4;
    arm_this_thread(one_in);
    node_flush_logs(root);
    arm_this_thread(0);
    node_close(root);
    node_free(root);
  } else {
    fprintf(stderr, "unknown mode %s\n", mode);
    return 2;
  }
  return 0;
}
