#include "platform/exit_hook.h"

#include <pthread.h>

#include <cstdlib>

namespace brevlon::exit_wait {

bool call_at_exit(void (*at_exit)()) { return std::atexit(at_exit) == 0; }

// It cannot fail but for lack of memory, and then there is nothing to set up
// afresh in a child.

void call_in_forked_child(void (*in_forked_child)()) {
  static_cast<void>(pthread_atfork(nullptr, nullptr, in_forked_child));
}

}  // namespace brevlon::exit_wait
