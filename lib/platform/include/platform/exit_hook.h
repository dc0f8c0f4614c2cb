// What a library can hook into the end of a process and into fork; the one
// system-dependent part of exit_wait.h and of the shared task threads
// (linux/, windows/).
#pragma once

#include <new>

namespace brevlon::exit_wait {

// Has `at_exit` run at a normal exit of the process: before the cleanup of
// whatever was set up before this call (the C runtime runs exit handlers in
// reverse order of installation), and, when called while the exit handlers
// run, right after the handler that is running. Does nothing where a
// library cannot wait at exit.
void call_at_exit(void (*at_exit)());

// Has `in_forked_child` run in the child of every later fork, which starts
// with none of its parent's other threads. Does nothing where there is no
// fork.
void call_in_forked_child(void (*in_forked_child)());

// The process's one T, built on first use in storage of its own and never
// destroyed, since threads may still use it while the process exits. A
// forked child, which has none of its parent's threads, builds it afresh
// over the parent's copy, whose locks those threads may have held.
template <class T>
T& process_object() {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* const created = [] {
    T* built = new (&storage) T();
    call_in_forked_child([] { new (&storage) T(); });
    return built;
  }();
  return *created;
}

}  // namespace brevlon::exit_wait
