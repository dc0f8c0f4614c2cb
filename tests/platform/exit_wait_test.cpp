// The end of a process and the work counted as pending: a normal exit waits
// for it until it ends or its deadline passes, and a forked child has none
// of its parent's.
#include "platform/exit_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace brevlon::exit_wait {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

#ifdef _WIN32
constexpr bool exit_waits = false;  // a library cannot wait at exit there (exit_hook.h)
#else
constexpr bool exit_waits = true;
#endif

// Starts a thread that holds the pending work until `work` returns, then
// ends the process normally at once.
template <class Work>
[[noreturn]] void exit_during(std::chrono::steady_clock::duration deadline_in, Work work) {
  auto pending = std::make_shared<Pending>(steady_clock::now() + deadline_in);
  std::thread([pending = std::move(pending), work]() mutable {
    work();
    pending.reset();
  }).detach();
  std::exit(0);
}

TEST(ExitWait, ANormalExitWaitsForPendingWorkUntilItEndsOrItsDeadline) {
  if (!exit_waits) GTEST_SKIP() << "nothing waits at the end of a Windows process";
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";  // each child starts afresh
  EXPECT_EXIT(exit_during(60s,
                          [] {
                            std::this_thread::sleep_for(100ms);
                            std::fputs("the work ended\n", stderr);
                          }),
              ::testing::ExitedWithCode(0), "the work ended");
  // Work that never ends holds the exit up to its deadline only.
  EXPECT_EXIT(exit_during(100ms,
                          [] {
                            for (;;) std::this_thread::sleep_for(1h);
                          }),
              ::testing::ExitedWithCode(0), "");
}

// Writes a line to standard error: what the work says.
GiveUp saying(const char* stopped, const char* reported) {
  return GiveUp{.stop = [stopped] { std::fputs(stopped, stderr); }, .report = [reported] { std::fputs(reported, stderr); }};
}

TEST(ExitWait, WorkStillInProgressWhenTheWaitEndsIsStoppedThenReportedOnce) {
  if (!exit_waits) GTEST_SKIP() << "nothing waits at the end of a Windows process";
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  // Work that never ends, past its deadline: the exit stops it, waits for
  // it a while, and has it report itself, once, however many waits the
  // exit has.
  EXPECT_EXIT(
      {
        std::atexit([] { static_cast<void>(Pending(steady_clock::now() + 1h, saying("never stopped\n", "never\n"))); });
        auto pending = std::make_shared<Pending>(steady_clock::now() + 100ms, saying("stopped\n", "given up\n"));
        std::thread([pending = std::move(pending)] {
          for (;;) std::this_thread::sleep_for(1h);
        }).detach();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^stopped\ngiven up\n$");
}

TEST(ExitWait, WorkThatEndsOnceStoppedReportsItselfAndIsNotReportedAgain) {
  if (!exit_waits) GTEST_SKIP() << "nothing waits at the end of a Windows process";
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  EXPECT_EXIT(
      {
        static std::atomic<bool> stop{false};
        auto pending = std::make_shared<Pending>(
            steady_clock::now() + 100ms, GiveUp{.stop = [] { stop = true; }, .report = [] { std::fputs("twice\n", stderr); }});
        std::thread([pending = std::move(pending)]() mutable {
          while (!stop) std::this_thread::sleep_for(1ms);
          std::this_thread::sleep_for(100ms);  // stopping takes a moment
          std::fputs("stopped and reported by the work\n", stderr);
          pending.reset();
        }).detach();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^stopped and reported by the work\n$");
}

TEST(ExitWait, WorkAnotherThreadBeginsAfterTheExitsLastWaitIsGivenUpAtOnce) {
  if (!exit_waits) GTEST_SKIP() << "nothing waits at the end of a Windows process";
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  EXPECT_EXIT(
      {
        // Runs after the library's wait, which the first work installed.
        std::atexit([] {
          std::thread([] {
            const Pending late(steady_clock::now() + 1h, saying("", ""));
            std::fputs(late.given_up() ? "given up\n" : "waited for\n", stderr);
          }).join();
        });
        const Pending early(steady_clock::now() + 50ms);  // never ends: the wait ends at its deadline
        EXPECT_FALSE(early.given_up());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^given up\n$");
}

TEST(ExitWait, WorkBegunOnceTheExitHasBegunIsNotWaitedFor) {
  if (!exit_waits) GTEST_SKIP() << "nothing waits at the end of a Windows process";
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  // A host thread that goes on making work: each piece begins before the
  // last one ends, so some is always pending. The exit waits for the piece
  // in progress when it began, not for the ones after it.
  EXPECT_EXIT(
      {
        std::thread([] {
          std::unique_ptr<Pending> current;
          for (;;) {
            auto next = std::make_unique<Pending>(steady_clock::now() + 1h);
            current = std::move(next);
            std::this_thread::sleep_for(20ms);
          }
        }).detach();
        std::this_thread::sleep_for(50ms);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ExitWait, WorkTheExitingThreadBeginsLateInTheExitIsWaitedFor) {
  if (!exit_waits) GTEST_SKIP() << "nothing waits at the end of a Windows process";
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  // A host's exit handler (or static destructor) installed before any work
  // was counted runs after the wait that the first work installed; the work
  // it begins is waited for all the same.
  EXPECT_EXIT(
      {
        std::atexit([] {
          auto pending = std::make_shared<Pending>(steady_clock::now() + 60s);
          std::thread([pending = std::move(pending)]() mutable {
            std::this_thread::sleep_for(100ms);
            std::fputs("the work ended\n", stderr);
            pending.reset();
          }).detach();
        });
        static_cast<void>(Pending(steady_clock::now() + 60s));  // ended long before the exit
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "the work ended");
}

TEST(ExitWait, AForkedChildDoesNotWaitForItsParentsWork) {
  if (!exit_waits) GTEST_SKIP() << "nothing waits at the end of a Windows process";
  // The child is forked from this process as it stands, pending work
  // included; it would wait an hour for work that only the parent does.
  ::testing::GTEST_FLAG(death_test_style) = "fast";
  const Pending parents_work(steady_clock::now() + 1h);
  EXPECT_EXIT(std::exit(0), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brevlon::exit_wait
