// Background work: a task is one thread that runs one function, joined or
// detached by whoever holds its handle; a shared job runs on one of a few
// threads of a pool that the whole process shares, for work that must not
// cost a thread each however often it comes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/result.h"

namespace brevlon::task {

// Starts a thread that runs `run`, for a thread that is neither a task nor
// a shared one. Fails with the system's text, or with out_of_memory_error()
// when there was no memory to start one; the error is built after the
// handler, which so throws nothing itself.
template <class Run>
Result<std::thread> start_thread(Run&& run) {
  std::optional<std::system_error> failure;
  try {
    return std::thread(std::forward<Run>(run));
  } catch (const std::system_error& error) {
    failure.emplace(error);
  } catch (const std::bad_alloc&) {
  }
  if (!failure) return out_of_memory_error();
  return Error{failure->what()};
}

class Task {
 public:
  // A handle without a task.
  Task() = default;

  // Runs `body` on a new thread. An exception escaping `body` ends the task
  // (abnormally) and goes no further. Fails with the system's text when no
  // thread can be started, and with out_of_memory_error() when there was no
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

// The sets of threads that the whole process shares, each with a queue of
// its own, so that work of one kind never waits behind work of another.
enum class Pool : std::uint8_t {
  Shutdowns,  // ends the clients the host let go of: CPU work
  Exchanges,  // HTTP exchanges sent in the background where the system's client blocks
};

// How many threads a pool may use at once.
constexpr std::size_t max_shared_threads(Pool pool) { return pool == Pool::Shutdowns ? 4 : 16; }

// Starts the pool's first thread unless one runs; it then stays for the
// life of the process (a forked child starts its own), so that a job
// queued when no other thread can be started still runs. Fails with the
// system's text when it cannot be started.
Result<void> start_shared_thread(Pool pool);

// Queues `job` to run on a thread of the pool, after the jobs queued there
// before it. Another thread starts, up to max_shared_threads, when none is
// free; the ones beyond the first end once nothing is queued. A job that
// throws ends quietly. Fails only when no thread of the pool runs and none
// can be started, or when out of memory; `job` is then dropped on the
// calling thread.
Result<void> run_shared(Pool pool, std::function<void()> job);

// Counts as work in progress for wait_until_idle from construction to
// destruction: for work that runs on no task or pool (a request in the
// background).
class InProgress {
 public:
  InProgress();
  InProgress(const InProgress&) = delete;
  InProgress& operator=(const InProgress&) = delete;
  ~InProgress();
};

// Waits until no task, shared job or other work in progress of this
// process runs or is queued:
// for test programs that must see everything they started end.
void wait_until_idle();

}  // namespace brevlon::task
