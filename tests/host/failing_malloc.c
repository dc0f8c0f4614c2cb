/* An allocator that fails on purpose, preloaded (LD_PRELOAD) into a host
 * program: it fails about one allocation in N, every one from the K-th
 * on, or the K-th alone, on the threads the program chooses, with ENOMEM
 * as a real shortage does, and hands every other one to glibc's
 * allocator. The program chooses through the functions below, which it looks up with
 * dlsym(RTLD_DEFAULT, ...), so that it also runs without this library:
 *
 *   failing_malloc_mark_host_thread()  the calling thread is the host's own;
 *   failing_malloc_library_threads(N)  every thread not marked as the host's
 *                                      fails one allocation in N (0: none);
 *   failing_malloc_arm(N)              the calling thread fails one in N from
 *                                      now on (0: none);
 *   failing_malloc_fail_from(K)        the calling thread fails every
 *                                      allocation from its K-th from now on
 *                                      (counted from 1; 0: none), in place
 *                                      of one in N;
 *   failing_malloc_fail_once(K)        the same, but only the K-th fails;
 *   failing_malloc_failures()          how many allocations failed so far.
 *
 * One in N is drawn from a generator of the thread's own: the threads'
 * interleaving makes the runs differ anyway, and a fixed period could keep
 * hitting the same allocation of a loop. Deciding
 * allocates nothing: the thread's state is plain thread-local data, zero at
 * the thread's start. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>

/* glibc's allocator under its own names: calling them needs no dlsym,
 * which may itself allocate. */
extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* pointer, size_t size);

#define EXPORT __attribute__((visibility("default")))

static __thread struct {
  int host;            /* marked as the host's */
  unsigned armed;      /* one in how many fail, on a host thread */
  uint64_t generator;  /* xorshift state, seeded on first use */
  uint64_t fail_from;  /* every allocation from this one on fails (0: none) */
  int once;            /* ... or only this one */
  uint64_t counted;    /* allocations since fail_from was set */
} thread_state __attribute__((tls_model("initial-exec")));

static atomic_uint library_one_in;
static atomic_ulong failed;

static int fails(void) {
  if (thread_state.fail_from != 0) {
    const uint64_t counted = ++thread_state.counted;
    if (counted < thread_state.fail_from || (thread_state.once && counted > thread_state.fail_from)) return 0;
    atomic_fetch_add_explicit(&failed, 1, memory_order_relaxed);
    return 1;
  }
  const unsigned one_in =
      thread_state.host ? thread_state.armed : atomic_load_explicit(&library_one_in, memory_order_relaxed);
  if (one_in == 0) return 0;
  uint64_t x = thread_state.generator;
  if (x == 0) x = ((uint64_t)(uintptr_t)&thread_state * 0x9E3779B97F4A7C15u) | 1;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  thread_state.generator = x;
  if (x % one_in != 0) return 0;
  atomic_fetch_add_explicit(&failed, 1, memory_order_relaxed);
  return 1;
}

EXPORT void failing_malloc_mark_host_thread(void) { thread_state.host = 1; }

EXPORT void failing_malloc_library_threads(unsigned one_in) {
  atomic_store_explicit(&library_one_in, one_in, memory_order_relaxed);
}

EXPORT void failing_malloc_arm(unsigned one_in) { thread_state.armed = one_in; }

static void count_from_now(unsigned long long k, int once) {
  thread_state.counted = 0;
  thread_state.fail_from = k;
  thread_state.once = once;
}

EXPORT void failing_malloc_fail_from(unsigned long long k) { count_from_now(k, 0); }

EXPORT void failing_malloc_fail_once(unsigned long long k) { count_from_now(k, 1); }

EXPORT unsigned long failing_malloc_failures(void) { return atomic_load_explicit(&failed, memory_order_relaxed); }

EXPORT void* malloc(size_t size) {
  if (fails()) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_malloc(size);
}

EXPORT void* calloc(size_t count, size_t size) {
  if (fails()) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_calloc(count, size);
}

EXPORT void* realloc(void* pointer, size_t size) {
  if (size != 0 && fails()) {  /* realloc(p, 0) frees */
    errno = ENOMEM;
    return NULL;
  }
  return __libc_realloc(pointer, size);
}

/* The aligned ones (C++'s aligned operator new among their callers), found
 * on first use: dlsym never calls them. */
static void* next(void* _Atomic* found, const char* name) {
  void* real = atomic_load(found);
  if (!real) {
    real = dlsym(RTLD_NEXT, name);
    atomic_store(found, real);
  }
  return real;
}

static void* _Atomic next_posix_memalign;
static void* _Atomic next_aligned_alloc;
static void* _Atomic next_memalign;

EXPORT int posix_memalign(void** result, size_t alignment, size_t size) {
  int (*real)(void**, size_t, size_t) = (int (*)(void**, size_t, size_t))next(&next_posix_memalign, "posix_memalign");
  return fails() ? ENOMEM : real(result, alignment, size);
}

static void* aligned(void* _Atomic* found, const char* name, size_t alignment, size_t size) {
  void* (*real)(size_t, size_t) = (void* (*)(size_t, size_t))next(found, name);
  if (fails()) {
    errno = ENOMEM;
    return NULL;
  }
  return real(alignment, size);
}

EXPORT void* aligned_alloc(size_t alignment, size_t size) {
  return aligned(&next_aligned_alloc, "aligned_alloc", alignment, size);
}

EXPORT void* memalign(size_t alignment, size_t size) { return aligned(&next_memalign, "memalign", alignment, size); }
