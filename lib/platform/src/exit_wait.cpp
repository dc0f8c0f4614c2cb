#include "platform/exit_wait.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/exit_hook.h"

namespace brevlon::exit_wait {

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
  // The end of the budget, set by the exit's first wait; every later wait
  // ends by it too.
  std::optional<steady_clock::time_point> budget_end;
  Pending* listed = nullptr;  // the work in progress that has a give_up

  void list(Pending& work) {
    work.next_ = listed;
    if (listed) listed->previous_ = &work;
    listed = &work;
  }

  void unlist(Pending& work) {
    if (work.previous_) work.previous_->next_ = work.next_;
    if (work.next_) work.next_->previous_ = work.previous_;
    if (listed == &work) listed = work.next_;
  }

  // The exit's wait ended: every piece of work still listed is given up,
  // once; those given up leave the list, and no later wait waits for them.
  void give_up_listed() {
    while (Pending* work = listed) {
      unlist(*work);
      work->previous_ = work->next_ = nullptr;
      if (work->counted_) {
        work->counted_ = false;
        --pending;
      }
      auto give_up = std::move(work->give_up_);
      work->give_up_ = nullptr;
      give_up();
    }
  }
};

namespace {

// The exit handler and work still running while the process ends use it.
Tracker& tracker() { return process_object<Tracker>(); }

void wait_for_pending() {
  Tracker& state = tracker();
  std::unique_lock lock(state.mutex);
  state.exiting = true;
  state.exiting_thread = std::this_thread::get_id();
  state.wait_installed = false;
  if (!state.budget_end) state.budget_end = steady_clock::now() + budget;
  state.changed.wait_until(lock, std::min(state.deadline, *state.budget_end), [&state] { return state.pending == 0; });
  state.give_up_listed();
}

}  // namespace

Pending::Pending(steady_clock::time_point deadline, std::function<void()> give_up) : give_up_(std::move(give_up)) {
  Tracker& state = tracker();
  const std::scoped_lock lock(state.mutex);
  if (give_up_) state.list(*this);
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
  Tracker& state = tracker();
  bool counted = false;
  {
    const std::scoped_lock lock(state.mutex);
    if (give_up_) state.unlist(*this);
    counted = counted_;
    if (counted) --state.pending;
  }
  if (counted) state.changed.notify_all();
}

}  // namespace brevlon::exit_wait
