#include "platform/exit_wait.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>

#include "platform/exit_hook.h"

namespace brevlon::exit_wait {

namespace {

using std::chrono::steady_clock;

struct Tracker {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t pending = 0;
  // The latest deadline of the work counted since the count was last 0.
  steady_clock::time_point deadline;
  bool exiting = false;  // from then on, new work is not counted
};

// Built in place and never destroyed: the exit handler and work still
// running while the process ends use it. A forked child builds it afresh
// over the parent's copy, whose mutex another thread may have held.
alignas(Tracker) unsigned char tracker_storage[sizeof(Tracker)];

Tracker& tracker() {
  static Tracker* const created = new (tracker_storage) Tracker();
  return *created;
}

void wait_for_pending() {
  Tracker& state = tracker();
  std::unique_lock lock(state.mutex);
  state.exiting = true;
  state.changed.wait_until(lock, state.deadline, [&state] { return state.pending == 0; });
}

void forget_pending() { new (tracker_storage) Tracker(); }

}  // namespace

Pending::Pending(steady_clock::time_point deadline) {
  static const bool hooked = [] {
    tracker();  // before a fork can ask the child to rebuild it
    hook_process_exit(&wait_for_pending, &forget_pending);
    return true;
  }();
  static_cast<void>(hooked);
  Tracker& state = tracker();
  const std::scoped_lock lock(state.mutex);
  if (state.exiting) return;
  if (state.pending == 0 || state.deadline < deadline) state.deadline = deadline;
  ++state.pending;
  counted_ = true;
}

Pending::~Pending() {
  if (!counted_) return;
  Tracker& state = tracker();
  {
    const std::scoped_lock lock(state.mutex);
    --state.pending;
  }
  state.changed.notify_all();
}

}  // namespace brevlon::exit_wait
