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
struct WorkList;

// How long a normal exit waits in all, counted from its first wait, however
// much work it waits for and however much of it begins during the exit.
inline constexpr std::chrono::seconds budget{10};

// How long an exit that gives work up waits, beyond `budget`, for that work
// to stop and report itself.
inline constexpr std::chrono::seconds stop_wait{1};

// What an exit that stops waiting does with a piece of work still in
// progress. Both are called once, on the exiting thread, while the
// bookkeeping is locked: they must not block, count work or throw.
struct GiveUp {
  // Stops the work: once stopped, it reports what it lost and ends.
  std::function<void()> stop;
  // The work has not ended `stop_wait` after `stop`: reports at once what
  // it loses, which the work must then not report again.
  std::function<void()> report;
};

// Counts one piece of work, from construction to destruction, as work a
// normal exit waits for until `deadline`. Work that the exiting thread
// begins during the exit (a static destructor or an exit handler of the
// host that lets a client go) is waited for as well, whenever it comes,
// within what is left of the budget. Work that other threads begin once the
// exit has begun is not: they may go on making it, and the exit must not
// wait for them for ever.
//
// When an exit's wait ends with work with a `give_up` still in progress
// (the budget is spent, or another thread began it during the wait), the
// exit stops each such piece, waits at most stop_wait for them to end, and
// has those still in progress then report themselves. So what the exit
// gives up is reported once, and, where the work could be stopped, only
// once it was.
class Pending {
 public:
  explicit Pending(std::chrono::steady_clock::time_point deadline, GiveUp give_up = {});
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending();

  // True for work that an exit under way will not wait for, nor give up:
  // another thread began it once the exit's last wait had ended, or the
  // exiting thread did and no memory was left to install another wait. Its
  // owner gives it up at once, since nothing else will. Work begun while no
  // exit is under way is never given up so, even when no memory was left to
  // install a wait: it goes on, and an exit waits for it only should a wait
  // be installed by then.
  bool given_up() const { return given_up_; }

 private:
  friend struct Tracker;
  friend struct WorkList;

  bool counted_ = false;
  bool given_up_ = false;
  GiveUp give_up_;
  // The list of the bookkeeping that holds it, if any: in progress with a
  // give_up, or given up and still stopping.
  WorkList* list_ = nullptr;
  Pending* previous_ = nullptr;
  Pending* next_ = nullptr;
};

}  // namespace brevlon::exit_wait
