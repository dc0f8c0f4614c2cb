#include "platform/this_process.h"

#include <pthread.h>

namespace brevlon::this_process {

namespace {

// Counted in the child, which starts from its parent's count.
constinit std::atomic<std::uint32_t> forks{0};

void count_fork() { forks.fetch_add(1, std::memory_order_relaxed); }

// Installed as the library is loaded, so that no thread of the library
// exists yet and no use of a process object can be half way through it.
// pthread_atfork fails only for lack of memory, and glibc keeps its first
// 48 handlers without allocating. Should it fail all the same, a forked
// child takes itself for its parent: it uses its parent's copies of the
// process objects, and may wait for ever on a lock a parent's thread held.
[[maybe_unused]] const bool counting = pthread_atfork(nullptr, nullptr, &count_fork) == 0;

}  // namespace

std::uint32_t forks_so_far() noexcept { return forks.load(std::memory_order_relaxed); }

}  // namespace brevlon::this_process
