#include "platform/task.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <new>

#include "platform/this_process.h"

namespace brevlon::task {

namespace {

// One pool of shared threads: its queue and its threads.
struct PoolState {
  std::condition_variable job_queued;
  std::list<std::function<void()>> jobs;  // unlike a deque, allocates nothing until used
  std::size_t threads = 0;
  std::size_t free_threads = 0;  // waiting for a job
};

constexpr std::size_t pool_count = static_cast<std::size_t>(Pool::Exchanges) + 1;  // the last pool

// The background work of the process: the pools, and a count of the work in
// progress (task bodies running, shared jobs queued or running, other work
// counted by InProgress), all under one lock: a process_object.
struct Work {
  std::mutex mutex;
  std::condition_variable none_left;
  std::size_t in_progress = 0;
  PoolState pools[pool_count];

  PoolState& of(Pool pool) { return pools[static_cast<std::size_t>(pool)]; }
};

Work& work() { return process_object<Work>(); }

void begin_work() {
  Work& state = work();
  const std::scoped_lock lock(state.mutex);
  ++state.in_progress;
}

// One piece of work has ended; needs the lock.
void end_work_locked(Work& state) {
  if (--state.in_progress == 0) state.none_left.notify_all();
}

void end_work() {
  Work& state = work();
  const std::scoped_lock lock(state.mutex);
  end_work_locked(state);
}

void serve_shared_jobs(Pool pool);

// Starts a thread of the pool; needs the lock.
Result<void> start_shared_thread_locked(Pool pool, PoolState& state) {
  auto thread = start_thread([pool] { serve_shared_jobs(pool); });
  if (!thread) return std::move(thread).error();
  thread->detach();
  ++state.threads;
  return {};
}

// A thread of the pool: runs its queued jobs in order; all but the last one
// running end once nothing is queued.
void serve_shared_jobs(Pool pool) {
  Work& work_state = work();
  PoolState& state = work_state.of(pool);
  std::unique_lock lock(work_state.mutex);
  for (;;) {
    if (state.jobs.empty()) {
      if (state.threads > 1) break;
      ++state.free_threads;
      state.job_queued.wait(lock, [&state] { return !state.jobs.empty(); });
      --state.free_threads;
      continue;
    }
    std::function<void()> job = std::move(state.jobs.front());
    state.jobs.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
    }
    job = nullptr;  // what it holds goes before the job counts as ended
    lock.lock();
    end_work_locked(work_state);
  }
  --state.threads;
}

}  // namespace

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
  begin_work();
  auto thread = start_thread([state, body = std::move(body)]() mutable {
    try {
      body();
    } catch (...) {
    }
    body = nullptr;  // what it holds goes before the task counts as ended
    {
      std::lock_guard lock(state->mutex);
      state->ended = true;
    }
    state->ended_changed.notify_all();
    end_work();
  });
  if (!thread) {
    end_work();
    return std::move(thread).error();
  }
  return Task(std::move(*thread), std::move(state));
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

Result<void> start_shared_thread(Pool pool) {
  Work& work_state = work();
  const std::scoped_lock lock(work_state.mutex);
  PoolState& state = work_state.of(pool);
  if (state.threads > 0) return {};
  return start_shared_thread_locked(pool, state);
}

Result<void> run_shared(Pool pool, std::function<void()> job) {
  Work& work_state = work();
  PoolState& state = work_state.of(pool);
  std::unique_lock lock(work_state.mutex);
  bool queued = false;
  try {
    state.jobs.push_back(std::move(job));
    queued = true;
  } catch (const std::bad_alloc&) {
  }
  if (!queued) {
    lock.unlock();
    return out_of_memory_error();
  }
  ++work_state.in_progress;
  if (state.free_threads >= state.jobs.size()) {
    lock.unlock();
    state.job_queued.notify_one();
    return {};
  }
  if (state.threads >= max_shared_threads(pool)) return {};  // it waits for a thread that runs
  auto started = start_shared_thread_locked(pool, state);
  if (started || state.threads > 0) return {};
  // No thread to run it: it goes here, once the lock is given back.
  std::function<void()> dropped = std::move(state.jobs.back());
  state.jobs.pop_back();
  end_work_locked(work_state);
  lock.unlock();
  return std::move(started).error();
}

InProgress::InProgress() { begin_work(); }

InProgress::~InProgress() { end_work(); }

void wait_until_idle() {
  Work& state = work();
  std::unique_lock lock(state.mutex);
  state.none_left.wait(lock, [&state] { return state.in_progress == 0; });
}

}  // namespace brevlon::task
