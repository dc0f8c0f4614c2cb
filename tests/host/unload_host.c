/* A host that loads the library with dlopen, lets a client go on a worker
 * thread of its own (its final upload then runs on in the library), and
 * unloads the library while that upload is still under way, as a plugin
 * host does when it is done with a plugin.
 *
 *   unload_host LIBRARY EDGE_URL LOGGING_URL INIT_DATA FRAGMENTS FIELD
 *
 * It prints "freed" once the worker has freed its client, then unloads the
 * library when a line arrives on standard input and prints whether the
 * library is still in the process; the next line ends the process
 * normally. */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>

#include "brevlon.h"

typedef NodeResult (*CreateFunction)(const char*, const char*, const char*, const char*, const char*, const char*);
typedef NodeResult (*GetFieldFunction)(uint32_t, const char*, const char*);
typedef EvaluationResult (*EvaluateFunction)(uint32_t);
typedef void (*WaitFunction)(uint32_t);
typedef void (*FreeFunction)(uint32_t);

static char** arguments;
static void* library;
static int worker_failed;

static void* symbol(const char* name) {
  void* found = dlsym(library, name);
  if (!found) fprintf(stderr, "no %s in the library\n", name);
  return found;
}

/* Creates a client, evaluates a field (so that it has logs to upload) and
 * frees it without closing it. */
static void* use_a_client(void* unused) {
  (void)unused;
  CreateFunction create_client = (CreateFunction)symbol("create");
  GetFieldFunction get_field = (GetFieldFunction)symbol("node_get_field");
  EvaluateFunction evaluate = (EvaluateFunction)symbol("node_evaluate");
  WaitFunction wait = (WaitFunction)symbol("wait_for_initialization");
  FreeFunction free_node = (FreeFunction)symbol("node_free");
  if (!create_client || !get_field || !evaluate || !wait || !free_node) {
    worker_failed = 1;
    return NULL;
  }
  char options[1024];
  snprintf(options, sizeof options,
           "{\"edge_base_url\": \"%s\", \"remote_logging_base_url\": \"%s\", "
           "\"init_data_refresh_interval_ms\": 0, \"logs_flush_interval_ms\": 0}",
           arguments[2], arguments[3]);
  NodeResult root = create_client("{}", arguments[4], "unload-token",
                                  "{\"type\": \"StoredQuery\", \"id\": \"query-1\"}", arguments[5], options);
  if (root.has_error) {
    worker_failed = 1;
    return NULL;
  }
  wait(root.id);
  NodeResult child = get_field(root.id, arguments[6], "{}");
  if (child.has_error || evaluate(child.id).has_error) worker_failed = 1;
  if (!child.has_error) free_node(child.id);
  free_node(root.id);
  return NULL;
}

static int next_line(void) {
  char line[64];
  return fgets(line, sizeof line, stdin) != NULL;
}

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: unload_host LIBRARY EDGE_URL LOGGING_URL INIT_DATA FRAGMENTS FIELD\n");
    return 2;
  }
  arguments = argv;
  library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
  pthread_t worker;
  if (pthread_create(&worker, NULL, use_a_client, NULL) != 0 || pthread_join(worker, NULL) != 0) return 4;
  if (worker_failed) return 5;
  printf("freed\n");
  fflush(stdout);

  if (!next_line()) return 6;
  if (dlclose(library) != 0) return 7;
  void* again = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  printf("unloaded, still in the process: %s\n", again ? "yes" : "no");
  fflush(stdout);
  if (again) dlclose(again);

  if (!next_line()) return 8;
  return 0;
}
