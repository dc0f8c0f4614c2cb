#include "platform/exit_wait.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/exit_hook.h"
#include "platform/this_process.h"

namespace brevlon::exit_wait {

using std::chrono::steady_clock;

// Pieces of work, linked through themselves, so that listing one never
// allocates.
struct WorkList {
  Pending* first = nullptr;

  void add(Pending& work) {
    work.list_ = this;
    work.previous_ = nullptr;
    work.next_ = first;
    if (first) first->previous_ = &work;
    first = &work;
  }

  void remove(Pending& work) {
    if (work.previous_) work.previous_->next_ = work.next_;
    if (work.next_) work.next_->previous_ = work.previous_;
    if (first == &work) first = work.next_;
    work.list_ = nullptr;
    work.previous_ = work.next_ = nullptr;
  }
};

namespace {

// Calls one of a piece of work's give-up functions; nothing it throws goes
// further.
void call(const std::function<void()>& function) noexcept {
  try {
    if (function) function();
  } catch (...) {
  }
}

}  // namespace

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
  bool waiting = false;         // a wait at exit is waiting
  // The end of the budget, set by the exit's first wait; every later wait
  // ends by it too.
  std::optional<steady_clock::time_point> budget_end;
  WorkList listed;    // in progress, with a give_up
  WorkList stopping;  // given up, stopping

  // Whether a wait of the exit is still to end, which will wait for work
  // begun now or give it up.
  bool covers_new_work() const { return waiting || wait_installed; }

  // The exit's wait ended: every piece of work still listed is stopped, and
  // is waited for at most stop_wait; those still in progress then report
  // themselves. Work that other threads begin meanwhile is not covered, and
  // so is given up by its owner.
  void give_up_listed(std::unique_lock<std::mutex>& lock) {
    if (!listed.first) return;
    while (Pending* work = listed.first) {
      listed.remove(*work);
      if (work->counted_) {
        work->counted_ = false;
        --pending;
      }
      stopping.add(*work);
      call(work->give_up_.stop);
    }
    changed.wait_until(lock, steady_clock::now() + stop_wait, [this] { return stopping.first == nullptr; });
    while (Pending* work = stopping.first) {
      stopping.remove(*work);
      call(work->give_up_.report);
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
  state.waiting = true;
  if (!state.budget_end) state.budget_end = steady_clock::now() + budget;
  state.changed.wait_until(lock, std::min(state.deadline, *state.budget_end), [&state] { return state.pending == 0; });
  state.waiting = false;
  state.give_up_listed(lock);
}

}  // namespace

Pending::Pending(steady_clock::time_point deadline, GiveUp give_up) : give_up_(std::move(give_up)) {
  Tracker& state = tracker();
  const std::scoped_lock lock(state.mutex);
  // Other threads of the host may go on making work during the exit, and
  // the exit must not wait for them for ever.
  const bool waited_for = !state.exiting || state.exiting_thread == std::this_thread::get_id();
  // Installed at the first work, and again for work that the exiting thread
  // begins once the wait has run: that one then runs right after the exit
  // handler or destructor under way, whatever was installed before. Should
  // that fail during the exit, the work is given up unless a wait is
  // already due; before the exit, a later work may still install it.
  if (waited_for && !state.wait_installed) state.wait_installed = call_at_exit(&wait_for_pending);
  given_up_ = state.exiting && !state.covers_new_work();
  if (given_up_) return;
  if (give_up_.stop || give_up_.report) state.listed.add(*this);
  if (!waited_for) return;
  if (state.pending == 0 || state.deadline < deadline) state.deadline = deadline;
  ++state.pending;
  counted_ = true;
}

Pending::~Pending() {
  Tracker& state = tracker();
  {
    const std::scoped_lock lock(state.mutex);
    if (list_) list_->remove(*this);
    if (counted_) --state.pending;
  }
  state.changed.notify_all();
}

}  // namespace brevlon::exit_wait
