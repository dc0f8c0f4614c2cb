// Background tasks: join, bounded join, detach on drop, and the task that
// lets go of its own handle; shared jobs: the bound on threads, a job that
// throws, and waiting for everything to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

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

// A thread's function whose move into the thread throws `Thrown`, as
// std::thread's own set-up does when it has no memory or no thread.
template <class Thrown>
struct ThrowsWhenMoved {
  ThrowsWhenMoved() = default;
  ThrowsWhenMoved(ThrowsWhenMoved&&) { throw Thrown(); }
  void operator()() const {}
};

struct NoThread : std::system_error {
  NoThread() : std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread") {}
};

// A thread that cannot start for lack of memory fails with the
// out-of-memory error, which callers recognise by its kind; any other
// failure with the system's text.
TEST(StartThread, FailsWithTheOutOfMemoryKindOrTheSystemsText) {
  auto no_memory = start_thread(ThrowsWhenMoved<std::bad_alloc>());
  ASSERT_FALSE(no_memory);
  EXPECT_EQ(no_memory.error(), out_of_memory_error());

  auto no_thread = start_thread(ThrowsWhenMoved<NoThread>());
  ASSERT_FALSE(no_thread);
  EXPECT_FALSE(no_thread.error().out_of_memory());
  EXPECT_EQ(no_thread.error().message, NoThread().what());

  auto started = start_thread([] {});
  ASSERT_TRUE(started);
  started->join();
}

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

void run_shared_or_fail(std::function<void()> job) {
  auto queued = run_shared(Pool::Shutdowns, std::move(job));
  if (!queued) ADD_FAILURE() << queued.error().message;
}

TEST(SharedJobs, RunEachOnAtMostTheBoundOfThreadsWhateverHowManyBlock) {
  ASSERT_TRUE(start_shared_thread(Pool::Shutdowns));
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  std::size_t running = 0, most_running = 0;
  std::vector<int> started;
  constexpr int jobs = 3 * static_cast<int>(max_shared_threads(Pool::Shutdowns));
  for (int job = 0; job < jobs; ++job) {
    run_shared_or_fail([&, job] {
      std::unique_lock lock(mutex);
      started.push_back(job);
      most_running = std::max(most_running, ++running);
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
      --running;
    });
  }
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return running == max_shared_threads(Pool::Shutdowns); });
    released = true;
  }
  changed.notify_all();
  wait_until_idle();
  EXPECT_EQ(most_running, max_shared_threads(Pool::Shutdowns));
  // Each ran once. (They leave the queue in order, but a thread may be
  // held up between taking its job and starting it, so the order in which
  // they start says nothing.)
  std::sort(started.begin(), started.end());
  std::vector<int> each(jobs);
  for (int job = 0; job < jobs; ++job) each[job] = job;
  EXPECT_EQ(started, each);
}

TEST(SharedJobs, AJobThatThrowsEndsQuietlyAndTheNextOnesRun) {
  run_shared_or_fail([] { throw std::runtime_error("boom"); });
  Signal ran;
  run_shared_or_fail([done = ran.promise] { done->set_value(); });
  ran.seen.wait();
}

TEST(SharedJobs, WaitUntilIdleWaitsForTasksAndSharedJobsAndWhatTheyHold) {
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  Task task = spawn_or_fail([gate, held] { gate.wait(); });
  run_shared_or_fail([gate, held = std::move(held)] { gate.wait(); });
  auto idle = std::async(std::launch::async, [] { wait_until_idle(); });
  EXPECT_EQ(idle.wait_for(50ms), std::future_status::timeout);
  release.set_value();
  idle.get();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace brevlon::task::testing
