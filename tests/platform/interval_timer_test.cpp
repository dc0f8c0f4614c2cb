// The interval timer's schedule and its wait: the first tick at once, missed
// ticks in a burst, never a tick before it is due, and cancellation that
// wakes a waiter at once. Periods are an hour, so a wait that should end at
// once but does not is caught by a generous watchdog or by ctest's timeout,
// never by a timing assertion.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <limits>
#include <thread>

#include "platform/interval_timer.h"

namespace brevlon::interval_timer::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

constexpr std::uint64_t kHourMs = 3'600'000;

// Cancels its token after 20 seconds, so that a wait that should end at once
// ends the test with Cancelled instead of hanging it.
class Watchdog {
 public:
  std::stop_token token() const { return fired_.get_token(); }

 private:
  std::stop_source fired_;
  std::jthread thread_{[this](std::stop_token done) {
    std::mutex mutex;
    std::condition_variable_any never_notified;
    std::unique_lock lock(mutex);
    never_notified.wait_for(lock, done, 20s, [] { return false; });
    if (!done.stop_requested()) fired_.request_stop();
  }};
};

TEST(IntervalTimer, FirstTickIsDueAtOnce) {
  Watchdog watchdog;
  const SteadyTime before = steady_clock::now();
  IntervalTimer timer(kHourMs);
  EXPECT_EQ(timer.wait(watchdog.token(), Wake::Cancelled), Wake::Tick);
  EXPECT_GE(timer.next_tick(), before + 1h);
}

TEST(IntervalTimer, MissedTicksComeAtOnceUntilTheScheduleCatchesUp) {
  // Started ten periods ago: the ticks at 0, 1, ..., 10 periods are all due.
  const SteadyTime start = steady_clock::now() - 10h;
  IntervalTimer timer(kHourMs, start);
  std::stop_source cancel;
  for (int tick = 0; tick <= 10; ++tick) {
    ASSERT_EQ(timer.next_tick(), start + tick * 1h);
    ASSERT_EQ(timer.wait(cancel.get_token(), Wake::Cancelled), Wake::Tick) << "tick " << tick;
  }
  // Caught up: the next tick lies ahead, so a cancelled token wins and the
  // schedule stays where it is.
  cancel.request_stop();
  EXPECT_EQ(timer.wait(cancel.get_token(), Wake::Tick), Wake::Cancelled);
  EXPECT_EQ(timer.next_tick(), start + 11h);
}

TEST(IntervalTimer, WhenTickAndCancellationAreBothReadyTheCallerChooses) {
  for (Wake choice : {Wake::Tick, Wake::Cancelled}) {
    const SteadyTime start = steady_clock::now();
    IntervalTimer timer(kHourMs, start);
    std::stop_source cancel;
    cancel.request_stop();
    EXPECT_EQ(timer.wait(cancel.get_token(), choice), choice);
    EXPECT_EQ(timer.next_tick(), choice == Wake::Tick ? start + 1h : start);
  }
}

TEST(IntervalTimer, ATickIsNeverDeliveredBeforeItIsDue) {
  std::stop_source never_cancelled;
  IntervalTimer timer(20);
  for (int tick = 0; tick < 3; ++tick) {
    const SteadyTime due = timer.next_tick();
    ASSERT_EQ(timer.wait(never_cancelled.get_token(), Wake::Cancelled), Wake::Tick);
    EXPECT_GE(steady_clock::now(), due);
  }
}

TEST(IntervalTimer, CancellationWakesAWaiter) {
  IntervalTimer timer(kHourMs);
  std::stop_source cancel;
  ASSERT_EQ(timer.wait(cancel.get_token(), Wake::Cancelled), Wake::Tick);
  std::promise<void> waiting;
  auto woken = std::async(std::launch::async, [&] {
    waiting.set_value();
    return timer.wait(cancel.get_token(), Wake::Tick);
  });
  waiting.get_future().wait();
  std::this_thread::sleep_for(20ms);  // most likely blocked by now; correct either way
  cancel.request_stop();
  EXPECT_EQ(woken.get(), Wake::Cancelled);
}

// Cancellation races with the waiter leaving its wait: the waiter removes the
// token's callback while the canceller may still be running it, and must
// then wait for it to finish. A lost wakeup there hangs the round (and the
// test, until ctest's timeout), so many rounds give the race its chances:
// under wine, where each round's thread costs milliseconds, as many as a busy
// machine runs well within that timeout.
TEST(IntervalTimer, CancellationRacingTheWaitNeverHangs) {
#ifdef _WIN32
  constexpr int kRounds = 2000;
#else
  constexpr int kRounds = 10000;
#endif
  for (int round = 0; round < kRounds; ++round) {
    IntervalTimer timer(kHourMs, steady_clock::now() + 1h);
    std::stop_source cancel;
    std::thread waiter([&] { EXPECT_EQ(timer.wait(cancel.get_token(), Wake::Tick), Wake::Cancelled); });
    cancel.request_stop();
    waiter.join();
  }
}

TEST(IntervalTimer, PeriodsTooLongForTheClockSaturate) {
  IntervalTimer timer(std::numeric_limits<std::uint64_t>::max());
  std::stop_source cancel;
  ASSERT_EQ(timer.wait(cancel.get_token(), Wake::Cancelled), Wake::Tick);
  EXPECT_EQ(timer.next_tick(), SteadyTime::max());
  cancel.request_stop();
  EXPECT_EQ(timer.wait(cancel.get_token(), Wake::Tick), Wake::Cancelled);
}

}  // namespace
}  // namespace brevlon::interval_timer::testing
