// Work that a normal end of the process waits for: the last upload of a
// client that runs on a thread of its own after the host has let go of it.
//
// A normal exit (return from main, exit(), the end of a Python interpreter)
// waits until every piece of such work in progress has ended or its deadline
// has passed, where the system allows that safely: on Linux it does; on
// Windows the system stops every other thread before a library hears of the
// exit, so nothing can be waited for there (exit_hook.h). Any other end (a
// signal, _exit, a crash) waits for nothing.
//
// The bookkeeping is created once and never destroyed, so that the exit
// handler and the threads doing the work can always reach it; a child
// made by fork starts without any, as it has none of its parent's threads.
#pragma once

#include <chrono>

namespace brevlon::exit_wait {

// Counts one piece of work, from construction to destruction, as work a
// normal exit waits for until `deadline`. Work that the exiting thread
// begins during the exit (a static destructor or an exit handler of the
// host that lets a client go) is waited for as well, whenever it comes.
// Work that other threads begin once the exit has begun is not: they may
// go on making it, and the exit must not wait for them for ever.
class Pending {
 public:
  explicit Pending(std::chrono::steady_clock::time_point deadline);
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending();

 private:
  bool counted_ = false;
};

}  // namespace brevlon::exit_wait
