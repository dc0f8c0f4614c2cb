#include "platform/this_process.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace brevlon::this_process {

namespace {

// A fork's handlers may run in a signal handler: they use only the atomics
// below, the forking thread's own thread-local counts and system calls, and
// allocate nothing.

// This process as counted: its count of forks (high half) and the pid it
// was counted for (low half), set together by the child handler. Until it
// has run, a child holds its parent's; while a fork is under way (so also
// in such a child) the pid tells the two apart.
constinit std::atomic<std::uint64_t> counted{0};

std::uint32_t forks_of(std::uint64_t process) { return static_cast<std::uint32_t>(process >> 32); }

bool counted_for_this_process(std::uint64_t process) {
  return static_cast<pid_t>(static_cast<std::uint32_t>(process)) == ::getpid();
}

// The forks under way in this process, and the time (CLOCK_MONOTONIC, in
// ns) until which the latest of them holds new entries back.
constinit std::atomic<std::uint32_t> forking{0};
constinit std::atomic<long long> holding_until{0};

// The threads inside other libraries (low half: far more than a process
// runs), counted for one process: the low 16 bits of its count of forks
// (high half). A count for another process (a child finds its parent's)
// stands for no thread, and the process's first entry starts its own.
constinit std::atomic<std::uint32_t> inside{0};

std::uint32_t generation(std::uint32_t forks) { return forks & 0xffff; }

std::uint32_t threads_inside(std::uint32_t word, std::uint32_t process) {
  return word >> 16 == process ? word & 0xffff : 0;
}

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free &&
              std::atomic<long long>::is_always_lock_free);

// This thread's entries (nested ones included) and the process whose count
// holds it while it is inside; the forks it has under way, during which
// its own entries pass at once (from the host's fork handlers). A thread
// counts itself in before it notes its entry, and notes its exit before it
// counts itself out: a fork from a signal handler in between finds it out
// but counted, and waits for it within its bound; the child does not count
// it, and its counting out there, for the parent, changes nothing.
constinit thread_local std::uint32_t depth = 0;
constinit thread_local std::uint32_t counted_in = 0;
constinit thread_local std::uint32_t forks_here = 0;

// Sleeps while `word` holds `expected`, at most `timeout`.
void wait_while(std::atomic<std::uint32_t>& word, std::uint32_t expected, const timespec& timeout) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, &timeout, nullptr, 0);
}

void wake_all(std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

long long now_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// Waits until `done` holds for what `word` holds, or until `deadline`.
template <class Done>
void wait_until(std::atomic<std::uint32_t>& word, Done done, long long deadline) {
  for (std::uint32_t seen; !done(seen = word.load());) {
    const long long left = deadline - now_ns();
    if (left <= 0) return;
    wait_while(word, seen,
               timespec{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)});
  }
}

void count_in(std::uint32_t process) {
  std::uint32_t word = inside.load();
  while (!inside.compare_exchange_weak(word, word >> 16 == process ? word + 1 : (process << 16 | 1))) {
  }
}

void count_out(std::uint32_t process) {
  std::uint32_t word = inside.load();
  while (word >> 16 == process && !inside.compare_exchange_weak(word, word - 1)) {
  }
  if (forking.load() != 0) wake_all(inside);  // the fork may wait for this
}

// While a fork is under way, a child whose handlers have not all run yet
// holds its parent's count.
[[gnu::noinline]] std::uint32_t forks_while_forking() {
  const std::uint64_t process = counted.load();
  return forks_of(process) + (counted_for_this_process(process) ? 0 : 1);
}

// Whether a fork holds this thread's entries back: one of this process's,
// not the thread's own, is under way.
bool fork_holds_this_thread() {
  return forking.load() != 0 && forks_here == 0 && counted_for_this_process(counted.load());
}

// Before the fork: new entries wait, and the fork waits for the threads
// inside to leave (the forking thread itself aside), both at most
// fork_wait_bound_ms. (Sequentially consistent with the entries' count:
// either a fork sees a thread inside, or that thread sees the fork.)
void hold_entries() {
  ++forks_here;
  const long long deadline = now_ns() + fork_wait_bound_ms * 1'000'000LL;
  holding_until.store(deadline);
  forking.fetch_add(1);
  const std::uint32_t process = generation(forks_so_far());
  const std::uint32_t own = depth != 0 && counted_in == process ? 1 : 0;
  wait_until(inside, [&](std::uint32_t word) { return threads_inside(word, process) <= own; }, deadline);
}

// After the fork, in the parent: the entries held go on.
void let_entries_in() {
  if (forking.fetch_sub(1) == 1) wake_all(forking);
  --forks_here;
}

// After the fork, in the child: only the forking thread is left, inside
// still when it forked from inside, with the forks it has under way around
// this one (a signal handler's fork inside another's handlers).
void start_child() {
  const std::uint32_t forks = forks_of(counted.load()) + 1;
  counted.store(std::uint64_t{forks} << 32 | static_cast<std::uint32_t>(::getpid()));
  const std::uint32_t process = generation(forks);
  if (depth != 0 && counted_in != process) {
    count_in(process);
    counted_in = process;
  }
  forking.store(--forks_here);
  wake_all(forking);  // threads a host's child handler started before this one may wait
}

// Installed as the library is loaded, so that no thread of the library
// exists yet and no use of a process object can be half way through it.
// pthread_atfork fails only for lack of memory, and glibc keeps its first
// 48 handlers without allocating. Should it fail all the same, a forked
// child takes itself for its parent: it uses its parent's copies of the
// process objects, and may wait for ever on a lock a parent's thread held.
[[maybe_unused]] const bool installed = [] {
  counted.store(static_cast<std::uint32_t>(::getpid()));
  return pthread_atfork(&hold_entries, &let_entries_in, &start_child) == 0;
}();

}  // namespace

std::uint32_t forks_so_far() noexcept {
  // `counted` is read after `forking`, which the child handler clears after
  // counting; the system call only while a fork is under way, out of line.
  if (forking.load(std::memory_order_acquire) == 0) return forks_of(counted.load(std::memory_order_relaxed));
  return forks_while_forking();
}

InOtherLibrary::InOtherLibrary() noexcept {
  if (depth != 0) {  // counted already
    ++depth;
    return;
  }
  for (;;) {
    const std::uint32_t process = generation(forks_so_far());
    count_in(process);
    if (!fork_holds_this_thread() || now_ns() >= holding_until.load()) {
      counted_in = process;
      depth = 1;
      return;
    }
    count_out(process);
    wait_until(forking, [](std::uint32_t forks) { return forks == 0; }, holding_until.load());
  }
}

InOtherLibrary::~InOtherLibrary() {
  if (--depth == 0) count_out(counted_in);
}

}  // namespace brevlon::this_process
