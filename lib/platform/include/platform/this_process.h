// What the process has one of, and how a forked child tells itself from
// its parent (linux/, windows/).
//
// A child made by fork starts with none of its parent's other threads and
// with its parent's memory as those threads left it: whatever locks they
// held, whatever they were building. So the objects of which the library
// keeps one per process (the shared work, the background sender, the
// exit's bookkeeping, the registry of ids, libcurl's setup, the IDNA
// converter) are process_object<T>: never
// destroyed, and built again in a child at its first use there, also when a
// thread of the parent was still building them at the fork.
//
// The locks of the libraries under ours (libcurl's global set-up, OpenSSL's
// inside a TLS handshake, ICU's, glibc's iconv) cannot be rebuilt so: a
// child would wait for ever on one that a parent's thread held at the fork.
// So each call of the library's into them runs InOtherLibrary, and a fork
// waits until no thread is inside them (within a bound) and holds new
// entries until it is done (within the same bound). Only steps are held
// so, never a wait on the network, so a fork waits for one step at most.
//
// A fork's handlers run in the order of their registration, the prepare
// handlers backwards: the handlers a host registered before it loaded the
// library run inside the fork's hold, and in a child before the library
// has counted the fork. Their calls into the library never hang: the
// forking thread's entries pass at once, and a child is told from its
// parent from the fork on (see forks_so_far).
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>

namespace brevlon {

namespace this_process {

// How many forks lie between the start of the program and this process:
// 0 in a process that fork did not make, and always on Windows, which has
// no fork. Right in a child from the fork on, in the host's child handlers
// that run before the library's too, so that a child never uses its
// parent's process objects. Cheap (two atomic loads) while no fork is
// under way; a system call while one is.
std::uint32_t forks_so_far() noexcept;

// While one lives, the calling thread is inside another library for this
// one (see above): a fork waits for it to go. Nested ones count once. While
// a fork is under way, the forking thread's own entries (from its fork
// handlers) pass at once, and another thread's wait until the fork is done,
// at most until fork_wait_bound_ms after it began, then go on. A fork waits
// at most that long for the threads inside, then goes on all the same: a
// step that does not end so soon may be one that a signal handler
// interrupted to fork. A fork from inside (from such a signal handler) does
// not wait for its own thread, and its child counts that thread inside
// until it leaves. Cheap (a few atomic operations) while no fork is under
// way. Never held across a wait for another thread: a fork would wait for
// its bound. Does nothing on Windows.
class InOtherLibrary {
 public:
  InOtherLibrary() noexcept;
  ~InOtherLibrary();
  InOtherLibrary(const InOtherLibrary&) = delete;
  InOtherLibrary& operator=(const InOtherLibrary&) = delete;
};

// Calls `call` inside another library (InOtherLibrary), and returns what it
// returns: for one call into libcurl, ICU or iconv.
template <class Call>
decltype(auto) in_other_library(Call&& call) {
  const InOtherLibrary inside;
  return call();
}

// The longest a fork waits for the threads inside other libraries, and
// holds back their entries.
inline constexpr int fork_wait_bound_ms = 1000;

// The tag of the constructor with which a type builds a forked child's
// object from its parent's copy: T(this_process::FromParent, const T&).
// That copy is as the parent's threads left it, possibly half changed, so
// the constructor reads only plain values that are harmless in any state
// (a counter, say), never a container or a pointer. A type without one
// starts afresh.
struct FromParent {};

// The storage of one process object and the state of its building: which
// process last set the state (by its count of forks), and how far it got.
// Holds nothing a parent's thread could leave locked: a child takes over
// whatever it finds of an earlier process.
template <class T>
class ObjectSlot {
 public:
  constexpr ObjectSlot() = default;

  T& get() {
    const std::uint32_t forks = forks_so_far();
    if (state_.load(std::memory_order_acquire) == state(forks, Phase::Ready)) {
      return *object_.load(std::memory_order_relaxed);
    }
    return build(forks);
  }

 private:
  enum class Phase : std::uint32_t { Unbuilt, Building, Ready };

  static constexpr std::uint32_t state(std::uint32_t forks, Phase phase) {
    return forks << 2 | static_cast<std::uint32_t>(phase);
  }

  T& build(std::uint32_t forks) {
    const std::uint32_t building = state(forks, Phase::Building);
    const std::uint32_t ready = state(forks, Phase::Ready);
    std::uint32_t seen = state_.load(std::memory_order_acquire);
    for (;;) {
      if (seen == ready) return *object_.load(std::memory_order_relaxed);
      if (seen == building) {  // by another thread of this process
        state_.wait(seen, std::memory_order_acquire);
        seen = state_.load(std::memory_order_acquire);
        continue;
      }
      // Unbuilt here, or whatever an earlier process left, a building that
      // its thread will never end included: this thread builds it.
      if (state_.compare_exchange_weak(seen, building, std::memory_order_acquire)) break;
    }
    // Set only once complete, so here the last complete copy of an earlier
    // process, if any.
    T* const parents = object_.load(std::memory_order_relaxed);
    void* const place = parents == reinterpret_cast<T*>(storage_[0]) ? storage_[1] : storage_[0];
    T* built = nullptr;
    try {
      if constexpr (std::is_constructible_v<T, FromParent, const T&>) {
        built = parents ? new (place) T(FromParent{}, *parents) : new (place) T();
      } else {
        built = new (place) T();
      }
    } catch (...) {
      state_.store(seen, std::memory_order_release);  // for the next use to try again
      state_.notify_all();
      throw;
    }
    object_.store(built, std::memory_order_release);
    state_.store(ready, std::memory_order_release);
    state_.notify_all();
    return *built;
  }

  std::atomic<std::uint32_t> state_{state(0, Phase::Unbuilt)};
  std::atomic<T*> object_{nullptr};
  // Two places, so that a child builds its object beside the parent's copy
  // it reads; each stays untouched in a child until a grandchild builds
  // there.
  alignas(T) unsigned char storage_[2][sizeof(T)]{};
};

}  // namespace this_process

// The process's one T, built on first use and never destroyed, since
// threads may still use it while the process exits. A slot needs no
// initialisation at run time (constinit), so no guard of a function-local
// static can be left held by a parent's thread, and has no destructor.
template <class T>
T& process_object() {
  static constinit this_process::ObjectSlot<T> slot;
  return slot.get();
}

}  // namespace brevlon
