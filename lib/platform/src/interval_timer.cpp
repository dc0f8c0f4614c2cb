#include "platform/interval_timer.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace brevlon::interval_timer {

namespace {

using std::chrono::steady_clock;

// The period as a clock duration; periods too long to represent (some
// hundred years) saturate.
SteadyTime::duration to_period(std::uint64_t period_ms) {
  using Rep = SteadyTime::duration::rep;
  constexpr auto ticks_per_ms = std::chrono::duration_cast<SteadyTime::duration>(std::chrono::milliseconds(1)).count();
  constexpr auto max_ms = static_cast<std::uint64_t>(SteadyTime::duration::max().count() / ticks_per_ms);
  const auto ms = std::clamp<std::uint64_t>(period_ms, 1, max_ms);
  return SteadyTime::duration(static_cast<Rep>(ms) * ticks_per_ms);
}

SteadyTime saturating_add(SteadyTime time, SteadyTime::duration step) {
  return time > SteadyTime::max() - step ? SteadyTime::max() : time + step;
}

}  // namespace

IntervalTimer::IntervalTimer(std::uint64_t period_ms, SteadyTime first_tick)
    : period_(to_period(period_ms)), next_(first_tick) {}

Wake IntervalTimer::wait(const std::stop_token& cancel, Wake when_both_ready) {
  bool cancelled = cancel.stop_requested();
  bool due = steady_clock::now() >= next_;
  if (!cancelled && !due) {
    // Nothing else notifies this condition variable: it wakes at the
    // deadline or through the stop callback, which notifies under the mutex
    // so that a waiter between its check and its wait cannot miss it. A
    // plain condition variable and callback allocate nothing, so a task's
    // wait never fails for lack of memory.
    std::mutex mutex;
    std::condition_variable woken;
    const std::stop_callback wake_on_cancel(cancel, [&] {
      const std::lock_guard notifying(mutex);
      woken.notify_all();
    });
    std::unique_lock lock(mutex);
    for (;;) {
      cancelled = cancel.stop_requested();
      due = steady_clock::now() >= next_;
      if (cancelled || due) break;
      woken.wait_until(lock, next_);
    }
  }
  const Wake wake = cancelled && due ? when_both_ready : cancelled ? Wake::Cancelled : Wake::Tick;
  if (wake == Wake::Tick) next_ = saturating_add(next_, period_);
  return wake;
}

}  // namespace brevlon::interval_timer
