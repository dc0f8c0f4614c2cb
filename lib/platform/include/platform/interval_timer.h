// A periodic schedule for background tasks, and the wait for its next tick
// or for cancellation.
//
// Cancellation is a std::stop_source owned by whoever may stop the tasks; each
// task waits with a std::stop_token from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

namespace brevlon::interval_timer {

using SteadyTime = std::chrono::steady_clock::time_point;

// What ended a wait.
enum class Wake { Tick, Cancelled };

// Ticks at first_tick, first_tick + period, first_tick + 2 * period, ...
// The schedule does not drift: ticks missed while the caller was busy are
// due at once, one per wait, until the schedule has caught up.
class IntervalTimer {
 public:
  // period_ms should not be 0 (it is taken as 1). The first tick is due at
  // first_tick, by default at once.
  explicit IntervalTimer(std::uint64_t period_ms, SteadyTime first_tick = std::chrono::steady_clock::now());

  // Blocks on a condition variable until the next tick is due or `cancel`
  // is cancelled, and wakes at once on cancellation. When both hold,
  // `when_both_ready` is returned. A returned Tick moves the schedule on by
  // one period; Cancelled leaves it as it is.
  Wake wait(const std::stop_token& cancel, Wake when_both_ready);

  // When the next tick is due.
  SteadyTime next_tick() const { return next_; }

 private:
  SteadyTime::duration period_;
  SteadyTime next_;
};

}  // namespace brevlon::interval_timer
