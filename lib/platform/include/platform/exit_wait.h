// Work that a normal end of the process waits for: the last upload of a
// client that runs in the background after the host has let go of it.
//
// A normal exit (return from main, exit(), the end of a Python interpreter)
// waits until every piece of such work in progress has ended or its deadline
// has passed, and never longer than `budget` in all, where the system allows
// that safely: on Linux it does; on Windows the system stops every other
// thread before a library hears of the exit, so nothing can be waited for
// there (exit_hook.h). Any other end (a signal, _exit, a crash) waits for
// nothing.
//
// The bookkeeping is created once and never destroyed, so that the exit
// handler and the threads doing the work can always reach it; a child
// made by fork starts without any, as it has none of its parent's threads.
#pragma once

#include <chrono>
#include <functional>

namespace brevlon::exit_wait {

struct Tracker;

// How long a normal exit waits in all, counted from its first wait, however
// much work it waits for and however much of it begins during the exit.
inline constexpr std::chrono::seconds budget{10};

// Counts one piece of work, from construction to destruction, as work a
// normal exit waits for until `deadline`. Work that the exiting thread
// begins during the exit (a static destructor or an exit handler of the
// host that lets a client go) is waited for as well, whenever it comes,
// within what is left of the budget. Work that other threads begin once the
// exit has begun is not: they may go on making it, and the exit must not
// wait for them for ever.
//
// When an exit's wait ends with the work still in progress (the budget is
// spent, or another thread began it during the exit), `give_up`, when
// given, is called once, on the exiting thread, so that the work can say
// what is lost. It runs while the bookkeeping is locked: it must not block
// or count work itself.
class Pending {
 public:
  explicit Pending(std::chrono::steady_clock::time_point deadline, std::function<void()> give_up = nullptr);
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending();

 private:
  friend struct Tracker;

  bool counted_ = false;
  std::function<void()> give_up_;
  // The work with a give_up in progress, listed in the bookkeeping.
  Pending* previous_ = nullptr;
  Pending* next_ = nullptr;
};

}  // namespace brevlon::exit_wait
