// Background tasks: join, bounded join, detach on drop, and the task that
// lets go of its own handle.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>

#include "platform/task.h"

namespace brevlon::task::testing {
namespace {

using namespace std::chrono_literals;

// A signal from a task to the test. The task owns the promise, so nothing
// the task touches is destroyed under it while it signals.
struct Signal {
  std::shared_ptr<std::promise<void>> promise = std::make_shared<std::promise<void>>();
  std::future<void> seen = promise->get_future();
};

Task spawn_or_fail(std::function<void()> body) {
  auto task = Task::spawn(std::move(body));
  if (!task) ADD_FAILURE() << task.error().message;
  return task ? std::move(task).value() : Task{};
}

TEST(Task, JoinWaitsForTheBodyAndItsCaptures) {
  int result = 0;
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  Task task = spawn_or_fail([&result, held = std::move(held)] { result = *held * 6; });
  EXPECT_TRUE(task.running());
  task.join();
  EXPECT_FALSE(task.running());
  EXPECT_EQ(result, 42);
  EXPECT_TRUE(watch.expired());
  task.join();  // an empty handle: nothing to wait for
}

TEST(Task, AnExceptionEndsOnlyTheTask) {
  Task task = spawn_or_fail([] { throw std::runtime_error("boom"); });
  task.join();
  EXPECT_FALSE(task.running());
}

TEST(Task, JoinForReportsWhetherTheTaskEnded) {
  std::promise<void> release;
  Signal finished;
  Task blocked = spawn_or_fail([gate = release.get_future().share(), done = finished.promise] {
    gate.wait();
    done->set_value();
  });
  EXPECT_FALSE(blocked.join_for(10ms));  // still running: detached
  EXPECT_FALSE(blocked.running());
  release.set_value();
  finished.seen.wait();

  Task quick = spawn_or_fail([] {});
  EXPECT_TRUE(quick.join_for(1h));
  EXPECT_FALSE(quick.running());
}

TEST(Task, DroppingOrReplacingAHandleDetachesItsTask) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  Signal first, second;
  {
    Task task = spawn_or_fail([gate, done = first.promise] {
      gate.wait();
      done->set_value();
    });
    task = spawn_or_fail([gate, done = second.promise] {
      gate.wait();
      done->set_value();
    });
  }
  release.set_value();
  first.seen.wait();
  second.seen.wait();
}

TEST(Task, JoiningFromItsOwnThreadDetachesInsteadOfWaitingForItself) {
  // The task holds the only handle to itself, as a task does that releases
  // the last reference to the state that owns its handle.
  for (bool bounded : {false, true}) {
    auto handle = std::make_shared<Task>();
    std::promise<void> handle_stored;
    // Owned by the task alone: should it end without an answer, get() throws.
    auto outcome = std::make_shared<std::promise<bool>>();
    std::future<bool> still_running_or_ended = outcome->get_future();
    *handle = spawn_or_fail([handle, stored = handle_stored.get_future().share(), outcome, bounded]() mutable {
      stored.wait();
      bool ended = false;
      if (bounded) {
        ended = handle->join_for(1h);
      } else {
        handle->join();
      }
      const bool running = handle->running();
      handle.reset();  // the last reference: the handle is destroyed on its own thread
      outcome->set_value(running || ended);
    });
    outcome.reset();
    handle.reset();
    handle_stored.set_value();
    EXPECT_FALSE(still_running_or_ended.get()) << "bounded: " << bounded;
  }
}

}  // namespace
}  // namespace brevlon::task::testing
