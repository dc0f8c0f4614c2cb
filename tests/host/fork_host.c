/* A host that forks while the library's threads work inside the libraries
 * under it (libcurl, OpenSSL), and whose children then use the library. It
 * loads the library with dlopen, as a plugin host does.
 *
 *   fork_host MODE LIBRARY EDGE_URL INIT_DATA FRAGMENTS FIELD COUNT
 *
 * Clients start from INIT_DATA and fetch from and upload to EDGE_URL;
 * "https" clients use a loopback port of the host's that hangs up on every
 * connection, so that each of their requests goes through OpenSSL and
 * fails at once in the handshake. A child
 * creates a client of its own (https when its parent's are), evaluates
 * FIELD, flushes, closes and frees it, and exits with 0. MODE:
 *
 *   beside-churn  four threads create and free http clients while `main`
 *                 forks COUNT times;
 *   first-create  a thread makes the process's first client while `main`
 *                 forks COUNT ms later;
 *   beside-https  four https clients check for data and flush every 5 ms
 *                 while `main` forks COUNT times;
 *   inside-setup  a thread makes the process's first client and is held in
 *                 OpenSSL's first allocation, during libcurl's global
 *                 set-up, until `main` has begun to fork;
 *   inside-tls    a library thread is held in OpenSSL's first allocation
 *                 of an https request until `main` has begun to fork;
 *   handlers      `main` forks COUNT times beside a client with logs to
 *                 upload, with fork handlers that the host registered
 *                 before it loaded the library, so that they run inside
 *                 the library's hold: each flushes that client and creates
 *                 and frees a client whose base URL only IDNA maps to
 *                 EDGE_URL's, and the child's also frees the parent's
 *                 client. The host prints the time in ms that its longest
 *                 prepare and parent handlers took ("prepare: N",
 *                 "parent: N") and "creates failed: N"; each child prints
 *                 the time its handler took ("child: N"), and exits with 8
 *                 once a create in a handler has failed.
 *
 * In inside-setup and inside-tls the child exits with 3 when its parent
 * forked while the held thread was still inside the library's call. The
 * host prints "children:" and each child's exit status, or "hung" once a
 * bound far beyond what a child needs has passed. */
#define _GNU_SOURCE

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "brevlon.h"

#define FAILED UINT32_MAX
#define CHILD_BOUND_MS 20000
#define HOLD_BOUND_MS 10000

static const char* edge_url;
static const char* init_data;
static const char* fragments;
static const char* field;
static char https_url[64];

/* The library's functions, looked up once it is loaded. */
static struct {
  __typeof__(&create) create;
  __typeof__(&node_get_field) node_get_field;
  __typeof__(&node_evaluate) node_evaluate;
  __typeof__(&node_flush_logs) node_flush_logs;
  __typeof__(&node_close) node_close;
  __typeof__(&node_free) node_free;
} library;

static int load_library(const char* path) {
  void* loaded = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!loaded) {
    fprintf(stderr, "%s\n", dlerror());
    return 0;
  }
#define LOOK_UP(name) (library.name = (__typeof__(library.name))dlsym(loaded, #name))
  if (!LOOK_UP(create) || !LOOK_UP(node_get_field) || !LOOK_UP(node_evaluate) || !LOOK_UP(node_flush_logs) ||
      !LOOK_UP(node_close) || !LOOK_UP(node_free)) {
    fprintf(stderr, "a function is missing from the library\n");
    return 0;
  }
#undef LOOK_UP
  return 1;
}

static void sleep_ms(long ms) {
  struct timespec time = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&time, &time) != 0) {
  }
}

/* The https clients' server: hangs up on every connection. */
static void* hang_up(void* listener) {
  for (;;) {
    int connection = accept(*(int*)listener, NULL, NULL);
    if (connection >= 0) close(connection);
  }
  return NULL;
}

/* Starts it, and points https_url at it. */
static int start_hanging_up_server(void) {
  static int listener;
  listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  socklen_t size = sizeof address;
  pthread_t thread;
  if (listener < 0 || bind(listener, (struct sockaddr*)&address, size) != 0 || listen(listener, 128) != 0 ||
      getsockname(listener, (struct sockaddr*)&address, &size) != 0 ||
      pthread_create(&thread, NULL, hang_up, &listener) != 0) {
    return 0;
  }
  snprintf(https_url, sizeof https_url, "https://127.0.0.1:%d", ntohs(address.sin_port));
  return 1;
}

/* A client of `url`, checking and flushing every `period_ms` (0: never),
 * with one evaluation of FIELD logged. FAILED when it could not be made. */
static uint32_t new_client(const char* url, int period_ms) {
  char options[1024];
  snprintf(options, sizeof options,
           "{\"edge_base_url\": \"%s\", \"remote_logging_base_url\": \"%s\", "
           "\"init_data_refresh_interval_ms\": %d, \"logs_flush_interval_ms\": %d}",
           url, url, period_ms, period_ms);
  NodeResult root = library.create("{}", init_data, "fork-token", "{\"type\": \"StoredQuery\", \"id\": \"query-1\"}",
                                   fragments, options);
  if (root.has_error) return FAILED;
  NodeResult child = library.node_get_field(root.id, field, "{}");
  if (!child.has_error) {
    (void)library.node_evaluate(child.id);
    library.node_free(child.id);
  }
  return root.id;
}

static int child_uses_a_client(const char* url) {
  uint32_t root = new_client(url, 0);
  if (root == FAILED) return 1;
  library.node_flush_logs(root);
  library.node_close(root);
  library.node_free(root);
  return 0;
}

/* Waits for the children and prints how each ended. */
static void report_children(const pid_t* children, unsigned count) {
  int statuses[256];
  unsigned running = 0;
  for (unsigned i = 0; i < count; ++i) {
    statuses[i] = children[i] > 0 ? -1 : 127;
    running += children[i] > 0;
  }
  for (long waited = 0; running > 0 && waited < CHILD_BOUND_MS; waited += 10) {
    sleep_ms(10);
    for (unsigned i = 0; i < count; ++i) {
      int status = 0;
      if (statuses[i] != -1 || waitpid(children[i], &status, WNOHANG) != children[i]) continue;
      statuses[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      --running;
    }
  }
  printf("children:");
  for (unsigned i = 0; i < count; ++i) {
    if (statuses[i] == -1) {
      kill(children[i], SIGKILL);
      waitpid(children[i], NULL, 0);
      printf(" hung");
    } else {
      printf(" %d", statuses[i]);
    }
  }
  printf("\n");
  fflush(stdout);
}

/* ---- inside-setup and inside-tls: a thread held inside OpenSSL ---- */

static pthread_t main_thread;
static atomic_int hold_armed, held, fork_begun, hold_left;

/* The first OpenSSL allocation of a thread other than `main` once armed
 * waits until `main` has begun to fork, and a little longer, so that a
 * fork that did not wait for it would have happened by then. Allocates
 * nothing itself. */
static void hold_once(void) {
  if (pthread_equal(pthread_self(), main_thread) || !atomic_exchange(&hold_armed, 0)) return;
  atomic_store(&held, 1);
  while (!atomic_load(&fork_begun)) sleep_ms(1);
  sleep_ms(100);
  atomic_store(&hold_left, 1);
}

static void* holding_malloc(size_t size, const char* file, int line) {
  (void)file;
  (void)line;
  hold_once();
  return malloc(size);
}

static void* holding_realloc(void* pointer, size_t size, const char* file, int line) {
  (void)file;
  (void)line;
  hold_once();
  return realloc(pointer, size);
}

static void plain_free(void* pointer, const char* file, int line) {
  (void)file;
  (void)line;
  free(pointer);
}

static void* make_first_client(void* unused) {
  (void)unused;
  uint32_t root = new_client(edge_url, 0);
  if (root != FAILED) library.node_free(root);
  return NULL;
}

/* Forks once a thread is held (which `start` brings about; true when it
 * started a thread of its own), and reports the child, which fails with 3
 * when the held thread had not left the library's call by then. */
static int fork_while_held(int (*start)(pthread_t* thread)) {
  atomic_store(&hold_armed, 1);
  pthread_t thread;
  const int joinable = start(&thread);
  for (long waited = 0; !atomic_load(&held); waited += 1) {
    if (waited > HOLD_BOUND_MS) {
      fprintf(stderr, "no thread was held\n");
      return 4;
    }
    sleep_ms(1);
  }
  atomic_store(&fork_begun, 1);
  pid_t child = fork();
  if (child == 0) _exit(atomic_load(&hold_left) ? child_uses_a_client(https_url) : 3);
  report_children(&child, 1);
  if (joinable) pthread_join(thread, NULL);
  return 0;
}

static int start_first_client(pthread_t* thread) {
  return pthread_create(thread, NULL, make_first_client, NULL) == 0;
}

/* The process's first client is made here, on `main`, so that the first
 * thread to reach OpenSSL after it is one of the https client's. */
static int start_https_client(pthread_t* thread) {
  (void)thread;
  (void)new_client(https_url, 0);
  return 0;
}

/* ---- handlers: the host's fork handlers call the library ---- */

static char idna_url[128];
static uint32_t parents_client = FAILED;
static long longest_prepare_ms, longest_parent_ms;
static int creates_failed;

static long now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000;
}

/* What each handler does; how long it took, in ms. */
static long call_the_library(void) {
  const long start = now_ms();
  library.node_flush_logs(parents_client);
  const uint32_t root = new_client(idna_url, 0);
  if (root == FAILED) {
    ++creates_failed;
  } else {
    library.node_free(root);
  }
  return now_ms() - start;
}

static void note_longest(long* longest, long took) {
  if (took > *longest) *longest = took;
}

static void prepare_handler(void) { note_longest(&longest_prepare_ms, call_the_library()); }
static void parent_handler(void) { note_longest(&longest_parent_ms, call_the_library()); }

static long child_handler_ms;

static void child_handler(void) {
  const long start = now_ms();
  (void)call_the_library();
  library.node_free(parents_client);
  child_handler_ms = now_ms() - start;
}

/* Registered before the library installs its own, so that they run inside
 * the library's: the prepare handler after the library's, the parent and
 * child handlers before. */
static int register_handlers(void) {
  return pthread_atfork(prepare_handler, parent_handler, child_handler) == 0;
}

/* EDGE_URL with its "127" in fullwidth digits, which only IDNA maps back. */
static int make_idna_url(void) {
  const char* at = strstr(edge_url, "127");
  if (!at) return 0;
  snprintf(idna_url, sizeof idna_url, "%.*s\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97%s", (int)(at - edge_url), edge_url,
           at + 3);
  return 1;
}

static int child_after_handlers(void) {
  printf("child: %ld\n", child_handler_ms);
  fflush(stdout);
  return creates_failed ? 8 : child_uses_a_client(edge_url);
}

static int fork_with_handlers(unsigned count) {
  if (!make_idna_url()) return 6;
  parents_client = new_client(edge_url, 0);
  if (parents_client == FAILED) return 6;
  pid_t children[256];
  for (unsigned i = 0; i < count; ++i) {
    children[i] = fork();
    if (children[i] == 0) _exit(child_after_handlers());
    sleep_ms(10);
  }
  report_children(children, count);
  printf("prepare: %ld\nparent: %ld\ncreates failed: %d\n", longest_prepare_ms, longest_parent_ms, creates_failed);
  fflush(stdout);
  library.node_free(parents_client);
  return 0;
}

/* ---- first-create and beside-https ---- */

static int fork_into_first_create(long delay_ms) {
  pthread_t thread;
  if (pthread_create(&thread, NULL, make_first_client, NULL) != 0) return 6;
  sleep_ms(delay_ms);
  pid_t child = fork();
  if (child == 0) _exit(child_uses_a_client(edge_url));
  report_children(&child, 1);
  pthread_join(thread, NULL);
  return 0;
}

static atomic_int clients_run = 1;

static void* churn(void* unused) {
  (void)unused;
  while (atomic_load(&clients_run)) {
    uint32_t root = new_client(edge_url, 0);
    if (root != FAILED) library.node_free(root);
  }
  return NULL;
}

static void* run_https_client(void* unused) {
  (void)unused;
  uint32_t root = new_client(https_url, 5);
  while (root != FAILED && atomic_load(&clients_run)) {
    NodeResult child = library.node_get_field(root, field, "{}");
    if (!child.has_error) {
      (void)library.node_evaluate(child.id);
      library.node_free(child.id);
    }
    sleep_ms(5);
  }
  if (root != FAILED) library.node_free(root);
  return NULL;
}

/* Forks COUNT times while four threads run `clients`; each child uses a
 * client of `child_url`. */
static int fork_beside(void* (*clients)(void*), const char* child_url, unsigned count) {
  pthread_t threads[4];
  for (int i = 0; i < 4; ++i) {
    if (pthread_create(&threads[i], NULL, clients, NULL) != 0) return 6;
  }
  pid_t children[256];
  sleep_ms(50);
  for (unsigned i = 0; i < count; ++i) {
    children[i] = fork();
    if (children[i] == 0) _exit(child_uses_a_client(child_url));
    sleep_ms(10);
  }
  report_children(children, count);
  atomic_store(&clients_run, 0);
  for (int i = 0; i < 4; ++i) pthread_join(threads[i], NULL);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 8) {
    fprintf(stderr, "usage: fork_host MODE LIBRARY EDGE_URL INIT_DATA FRAGMENTS FIELD COUNT\n");
    return 2;
  }
  const char* mode = argv[1];
  edge_url = argv[3];
  init_data = argv[4];
  fragments = argv[5];
  field = argv[6];
  const long count = atol(argv[7]);
  if (count < 0 || count > 256) {
    fprintf(stderr, "bad arguments\n");
    return 2;
  }
  const int handlers = strcmp(mode, "handlers") == 0;
  if (handlers && !register_handlers()) {
    fprintf(stderr, "the fork handlers cannot be registered\n");
    return 6;
  }
  main_thread = pthread_self();
  if (strcmp(mode, "inside-setup") == 0 || strcmp(mode, "inside-tls") == 0) {
    /* Before anything has reached OpenSSL. */
    if (!CRYPTO_set_mem_functions(holding_malloc, holding_realloc, plain_free)) {
      fprintf(stderr, "OpenSSL's allocation functions cannot be set\n");
      return 5;
    }
  }
  if (!load_library(argv[2])) return 6;
  if (!start_hanging_up_server()) {
    fprintf(stderr, "no server for the https clients\n");
    return 6;
  }
  if (strcmp(mode, "inside-setup") == 0 || strcmp(mode, "inside-tls") == 0) {
    return fork_while_held(strcmp(mode, "inside-setup") == 0 ? start_first_client : start_https_client);
  }
  if (handlers) return fork_with_handlers((unsigned)count);
  if (strcmp(mode, "first-create") == 0) return fork_into_first_create(count);
  if (strcmp(mode, "beside-https") == 0) return fork_beside(run_https_client, https_url, (unsigned)count);
  if (strcmp(mode, "beside-churn") == 0) return fork_beside(churn, edge_url, (unsigned)count);
  fprintf(stderr, "unknown mode %s\n", mode);
  return 2;
}
