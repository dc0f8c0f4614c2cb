#include "platform/this_process.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace brevlon::this_process {

namespace {

// Counted in the child, which starts from its parent's count.
constinit std::atomic<std::uint32_t> forks{0};

// The threads inside other libraries, and the forks under way in this
// process. A fork's handlers may run in a signal handler: they only use
// these atomics and system calls, and allocate nothing.
constinit std::atomic<std::uint32_t> inside{0};
constinit std::atomic<std::uint32_t> forking{0};

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

// Sleeps while `word` holds `expected`, at most `timeout` (none: no bound).
void wait_while(std::atomic<std::uint32_t>& word, std::uint32_t expected, const timespec* timeout) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
}

void wake_all(std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

long long now_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

void leave() {
  // The last to leave while a fork waits lets it go on.
  if (inside.fetch_sub(1) == 1 && forking.load() != 0) wake_all(inside);
}

// Before the fork: new entries wait, and the fork waits for the threads
// inside to leave, at most fork_wait_bound_ms. (Sequentially consistent
// with the entries' count: either a fork sees a thread inside, or that
// thread sees the fork.)
void hold_entries() {
  forking.fetch_add(1);
  const long long deadline = now_ns() + fork_wait_bound_ms * 1'000'000LL;
  for (std::uint32_t threads; (threads = inside.load()) != 0;) {
    const long long left = deadline - now_ns();
    if (left <= 0) return;
    const timespec timeout{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
    wait_while(inside, threads, &timeout);
  }
}

// After the fork, in the parent: the entries held go on.
void let_entries_in() {
  if (forking.fetch_sub(1) == 1) wake_all(forking);
}

// After the fork, in the child: only the forking thread is left, and it
// is inside nothing.
void start_child() {
  forks.fetch_add(1, std::memory_order_relaxed);
  inside.store(0);
  forking.store(0);
}

// Installed as the library is loaded, so that no thread of the library
// exists yet and no use of a process object can be half way through it.
// pthread_atfork fails only for lack of memory, and glibc keeps its first
// 48 handlers without allocating. Should it fail all the same, a forked
// child takes itself for its parent: it uses its parent's copies of the
// process objects, and may wait for ever on a lock a parent's thread held.
[[maybe_unused]] const bool installed = pthread_atfork(&hold_entries, &let_entries_in, &start_child) == 0;

}  // namespace

std::uint32_t forks_so_far() noexcept { return forks.load(std::memory_order_relaxed); }

InOtherLibrary::InOtherLibrary() noexcept {
  for (;;) {
    inside.fetch_add(1);
    if (forking.load() == 0) return;
    leave();
    for (std::uint32_t forks_under_way; (forks_under_way = forking.load()) != 0;) {
      wait_while(forking, forks_under_way, nullptr);
    }
  }
}

InOtherLibrary::~InOtherLibrary() { leave(); }

}  // namespace brevlon::this_process
