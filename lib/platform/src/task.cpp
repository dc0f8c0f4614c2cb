#include "platform/task.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>

namespace brevlon::task {

// Set by the thread when its body has ended, so that a bounded wait can
// tell whether joining would block.
struct Task::State {
  std::mutex mutex;
  std::condition_variable ended_changed;
  bool ended = false;
};

Task::Task(std::thread thread, std::shared_ptr<State> state) : thread_(std::move(thread)), state_(std::move(state)) {}

Result<Task> Task::spawn(std::function<void()> body) {
  auto state = std::make_shared<State>();
  // The failure is kept and its error built after the handler, which so
  // throws nothing itself; should building the error run out of memory, that
  // leaves spawn as std::bad_alloc.
  std::optional<std::system_error> failure;
  bool out_of_memory = false;
  try {
    std::thread thread([state, body = std::move(body)] {
      try {
        body();
      } catch (...) {
      }
      {
        std::lock_guard lock(state->mutex);
        state->ended = true;
      }
      state->ended_changed.notify_all();
    });
    return Task(std::move(thread), std::move(state));
  } catch (const std::system_error& error) {
    failure.emplace(error);
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  }
  return Error{out_of_memory ? std::bad_alloc().what() : failure->what()};
}

Task& Task::operator=(Task&& other) noexcept {
  if (this != &other) {
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(other.thread_);
    state_ = std::move(other.state_);
  }
  return *this;
}

Task::~Task() {
  if (thread_.joinable()) thread_.detach();
}

void Task::join() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
  state_.reset();
}

bool Task::join_for(std::chrono::milliseconds timeout) {
  if (!thread_.joinable()) return true;
  bool ended = false;
  if (thread_.get_id() != std::this_thread::get_id()) {
    std::unique_lock lock(state_->mutex);
    ended = state_->ended_changed.wait_for(lock, timeout, [&] { return state_->ended; });
  }
  if (ended) {
    thread_.join();
  } else {
    thread_.detach();
  }
  state_.reset();
  return ended;
}

}  // namespace brevlon::task
