#include "platform/exit_wait.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>
#include <thread>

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
  // Set when the wait at exit has run: from then on, only work begun on
  // the exiting thread (static destructors, later exit handlers) is
  // counted, and it gets a wait of its own.
  bool exiting = false;
  std::thread::id exiting_thread;
  bool wait_installed = false;  // a wait at exit is installed and has not run yet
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
  state.exiting_thread = std::this_thread::get_id();
  state.wait_installed = false;
  state.changed.wait_until(lock, state.deadline, [&state] { return state.pending == 0; });
}

void forget_pending() { new (tracker_storage) Tracker(); }

}  // namespace

Pending::Pending(steady_clock::time_point deadline) {
  static const bool hooked = [] {
    tracker();  // before a fork can ask the child to rebuild it
    call_in_forked_child(&forget_pending);
    return true;
  }();
  static_cast<void>(hooked);
  Tracker& state = tracker();
  const std::scoped_lock lock(state.mutex);
  // Other threads of the host may go on making work during the exit, and
  // the exit must not wait for them for ever.
  if (state.exiting && state.exiting_thread != std::this_thread::get_id()) return;
  // Installed at the first work, and again for work that the exiting thread
  // begins once the wait has run: that one then runs right after the exit
  // handler or destructor under way, whatever was installed before.
  if (!state.wait_installed) {
    state.wait_installed = true;
    call_at_exit(&wait_for_pending);
  }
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
