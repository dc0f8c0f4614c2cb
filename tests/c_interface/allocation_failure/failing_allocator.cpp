#include "failing_allocator.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <limits>

// The C library's allocator under its own names (glibc), for the
// replacements below.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* pointer, std::size_t size);

namespace brevlon::failing_allocator {

namespace {

// Plain data, zero at a thread's start: reading it allocates nothing and a
// thread registers no destructor for it.
struct ThreadState {
  bool tests;               // one of the test's threads
  bool armed;               // inside an export call (test threads)
  std::uint64_t count;      // allocations counted
  std::uint64_t fail_from;  // the first that fails (test threads)
  std::uint64_t failed;     // test threads
  std::uint64_t round;      // library threads: the fail_library_threads_from call counted from
};
thread_local ThreadState state;

std::atomic<std::uint64_t> library_from{0};
std::atomic<std::uint64_t> library_round{0};  // fail_library_threads_from calls so far
std::atomic<std::uint64_t> library_failed{0};

bool fails() noexcept {
  ThreadState& thread = state;
  if (thread.tests) {
    if (!thread.armed || ++thread.count < thread.fail_from) return false;
    ++thread.failed;
    return true;
  }
  if (const std::uint64_t round = library_round.load(std::memory_order_acquire); thread.round != round) {
    thread.round = round;
    thread.count = 0;
  }
  ++thread.count;
  const std::uint64_t from = library_from.load(std::memory_order_relaxed);
  if (from == 0 || thread.count < from) return false;
  library_failed.fetch_add(1, std::memory_order_relaxed);
  return true;
}

}  // namespace

void this_thread_is_the_tests() { state.tests = true; }

void start_counting(std::uint64_t fail_from) {
  state.count = 0;
  state.fail_from = fail_from;
  state.failed = 0;
}

void arm_call() { state.armed = true; }

void end_call() {
  state.armed = false;
  if (state.failed > 0) state.fail_from = std::numeric_limits<std::uint64_t>::max();
}

std::uint64_t failures_on_this_thread() { return state.failed; }

void fail_library_threads_from(std::uint64_t from) {
  library_from.store(from, std::memory_order_relaxed);
  library_round.fetch_add(1, std::memory_order_release);
}

std::uint64_t library_failures() { return library_failed.load(std::memory_order_relaxed); }

}  // namespace brevlon::failing_allocator

using brevlon::failing_allocator::fails;

extern "C" void* malloc(std::size_t size) {
  if (fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size) {
  if (fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}

extern "C" void* realloc(void* pointer, std::size_t size) {
  if (size != 0 && fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(pointer, size);
}
