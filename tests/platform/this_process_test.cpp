// Process objects in a forked child: built there afresh or from the
// parent's copy, also when a thread of the parent was still building them
// at the fork; and forks that wait for the threads inside other libraries.
#include "platform/this_process.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

namespace brevlon::this_process {
namespace {

using namespace std::chrono_literals;

constexpr int hung = -1;

// Runs `check` in a forked child and returns the child's exit status: 0
// when `check` held. A child that has not ended after many rounds is taken
// for hung and killed; the bound only guards against a hang.
template <class Check>
int status_of_child(Check check) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(check() ? 0 : 1);
  if (child < 0) return hung;
  for (int round = 0; round < 6000; ++round) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return hung;
}

// Objects of types of their own, so that each test builds them first.
template <int Test>
struct Carried {
  Carried() = default;
  Carried(FromParent, const Carried& parent) : value(parent.value), from_parent(true) {}
  int value = 0;
  bool from_parent = false;
};

template <int Test>
struct Fresh {
  int value = 0;
};

TEST(ProcessObject, AForkedChildBuildsItsOwnFromItsParentsCopyOrAfresh) {
  Carried<0>& carried = process_object<Carried<0>>();
  Fresh<0>& fresh = process_object<Fresh<0>>();
  carried.value = 7;
  fresh.value = 7;
  const int status = status_of_child([&] {
    Carried<0>& childs = process_object<Carried<0>>();
    const bool built = &childs != &carried && childs.value == 7 && childs.from_parent && &childs == &process_object<Carried<0>>() &&
                       process_object<Fresh<0>>().value == 0;
    childs.value = 8;
    // A grandchild builds from its parent's copy, not its grandparent's.
    return built && status_of_child([] {
             const Carried<0>& grandchilds = process_object<Carried<0>>();
             return grandchilds.value == 8 && grandchilds.from_parent;
           }) == 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(&process_object<Carried<0>>(), &carried);
  EXPECT_EQ(carried.value, 7);
  EXPECT_FALSE(carried.from_parent);
}

// Its constructors wait, once they have begun, until the test opens the
// gate: a thread is building it for as long as the test wants.
template <int Test>
struct Gated {
  Gated() { pass(); }
  Gated(FromParent, const Gated& parent) : value(parent.value), from_parent(true) { pass(); }

  static void pass() {
    entered.store(true);
    entered.notify_all();
    open.wait(false);
  }
  static void open_gate() {
    open.store(true);
    open.notify_all();
  }

  static inline std::atomic<bool> entered{false};
  static inline std::atomic<bool> open{false};
  int value = 0;
  bool from_parent = false;
};

TEST(ProcessObject, AChildForkedWhileAThreadBuildsAnObjectBuildsItAfresh) {
  using Object = Gated<1>;
  std::thread builder([] { process_object<Object>(); });
  Object::entered.wait(false);
  const int status = status_of_child([] {
    Object::open_gate();  // the child's own construction passes
    const Object& childs = process_object<Object>();
    return childs.value == 0 && !childs.from_parent;
  });
  Object::open_gate();
  builder.join();
  EXPECT_EQ(status, 0);
}

TEST(ProcessObject, AGrandchildForkedWhileAThreadRebuildsAnObjectBuildsItFromTheLastWholeCopy) {
  using Object = Gated<2>;
  Object::open_gate();
  process_object<Object>().value = 5;
  const int status = status_of_child([] {
    Object::open.store(false);
    Object::entered.store(false);
    std::thread rebuilder([] { process_object<Object>(); });
    Object::entered.wait(false);
    const int grandchild = status_of_child([] {
      Object::open_gate();
      const Object& grandchilds = process_object<Object>();
      return grandchilds.value == 5 && grandchilds.from_parent;
    });
    Object::open_gate();
    rebuilder.join();
    return grandchild == 0;
  });
  EXPECT_EQ(status, 0);
}

// A thread inside another library holds a lock of that library's (here a
// plain mutex stands for it): a fork waits until the thread is out, so the
// child finds the lock free. The thread lets go only once the fork has
// begun, and a little later, so a fork that did not wait finds it held.
TEST(InOtherLibrary, AForkWaitsUntilNoThreadIsInside) {
  static std::mutex others_lock;
  static std::atomic<bool> inside{false};
  static std::atomic<bool> forking{false};
  std::thread caller([] {
    const InOtherLibrary entered;
    const std::scoped_lock held(others_lock);
    {  // an entry nested in it, come and gone, leaves the thread inside
      const InOtherLibrary nested;
    }
    inside.store(true);
    inside.notify_all();
    forking.wait(false);
    std::this_thread::sleep_for(50ms);
  });
  inside.wait(false);
  forking.store(true);
  forking.notify_all();
  const int status = status_of_child([] {
    if (!others_lock.try_lock()) return false;
    others_lock.unlock();
    // No fork is under way in the child, and no thread is inside: it
    // enters at once.
    const InOtherLibrary entered;
    return true;
  });
  caller.join();
  EXPECT_EQ(status, 0);
}

// A fork made while the forking thread itself is inside (from a signal
// handler that interrupted such a step, say) waits for no thread, and the
// child, once that thread is out, counts none inside: its own next fork
// does not wait either. Either wait would last the fork's whole bound.
TEST(InOtherLibrary, AForkFromInsideLeavesTheChildWithTheRightCount) {
  using Clock = std::chrono::steady_clock;
  constexpr auto bound = std::chrono::milliseconds(fork_wait_bound_ms);
  std::optional<InOtherLibrary> entered(std::in_place);
  const Clock::time_point forked = Clock::now();
  const int status = status_of_child([&] {
    const bool forked_at_once = Clock::now() - forked < bound;
    entered.reset();
    const Clock::time_point forked_again = Clock::now();
    return forked_at_once && status_of_child([&] { return Clock::now() - forked_again < bound; }) == 0;
  });
  entered.reset();
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace brevlon::this_process
#endif
