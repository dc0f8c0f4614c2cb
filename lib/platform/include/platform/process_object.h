// Objects of which a process has one, shared by all its clients and used by
// the library's threads: the shared work, the background sender, the exit's
// bookkeeping, the registry of ids.
#pragma once

#include <new>

#include "platform/exit_hook.h"

namespace brevlon {

// The process's one T, built on first use in storage of its own and never
// destroyed, since threads may still use it while the process exits. A
// forked child, which has none of its parent's threads, builds it afresh
// over the parent's copy, whose locks those threads may have held; what the
// parent's copy held stays untouched in the child.
template <class T>
T& process_object() {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* const created = [] {
    T* built = new (&storage) T();
    exit_wait::call_in_forked_child([] { new (&storage) T(); });
    return built;
  }();
  return *created;
}

}  // namespace brevlon
