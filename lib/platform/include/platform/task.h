// A background task: one thread that runs one function, joined or detached
// by whoever holds its handle.
#pragma once

#include <chrono>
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

}  // namespace brevlon::task
