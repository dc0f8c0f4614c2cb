// Background work: a task is one thread that runs one function, joined or
// detached by whoever holds its handle; a shared job runs on one of a few
// threads that the whole process shares, for work that must not cost a
// thread each however often it comes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

#include "platform/result.h"

namespace brevlon::task {

class Task {
 public:
  // A handle without a task.
  Task() = default;

  // Runs `body` on a new thread. An exception escaping `body` ends the task
  // (abnormally) and goes no further. Fails with the system's text when no
  // thread can be started, and with std::bad_alloc's when there was no
  // memory to start one.
  static Result<Task> spawn(std::function<void()> body);

  // Dropping or overwriting a handle detaches its task, which runs on.
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& other) noexcept;
  ~Task();

  // True while the handle holds a task that was neither joined nor detached.
  bool running() const { return thread_.joinable(); }

  // Waits until the task has ended. Called on the task's own thread (its
  // last owner let go of it there), it detaches the task instead, since a
  // thread cannot wait for itself. Afterwards the handle is empty.
  void join();

  // Waits at most `timeout` for the task to end: true when it ended (it is
  // joined), false when it still runs (it is detached) or when called on the
  // task's own thread. Afterwards the handle is empty.
  bool join_for(std::chrono::milliseconds timeout);

 private:
  struct State;
  Task(std::thread thread, std::shared_ptr<State> state);

  std::thread thread_;
  std::shared_ptr<State> state_;  // shared with the thread, which may outlive the handle
};

// How many threads the shared jobs may use at once.
inline constexpr std::size_t max_shared_threads = 4;

// Starts the first shared thread unless one runs; it then stays for the
// life of the process (a forked child starts its own), so that a job
// queued when no other thread can be started still runs. Fails with the
// system's text when it cannot be started.
Result<void> start_shared_thread();

// Queues `job` to run on a shared thread, after the jobs queued before it.
// Another thread starts, up to max_shared_threads, when none is free; the
// ones beyond the first end once nothing is queued. A job that throws ends
// quietly. Fails only when no shared thread runs and none can be started,
// or when out of memory; `job` is then dropped on the calling thread.
Result<void> run_shared(std::function<void()> job);

// Waits until no task and no shared job of this process runs or is queued:
// for test programs that must see everything they started end.
void wait_until_idle();

}  // namespace brevlon::task
