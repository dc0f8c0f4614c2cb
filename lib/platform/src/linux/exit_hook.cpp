#include "platform/exit_hook.h"

#include <pthread.h>

#include <cstdlib>

namespace brevlon::exit_wait {

// Neither can fail but for lack of memory, and then there is nothing to
// wait for at exit, or to set up afresh in a child.
void call_at_exit(void (*at_exit)()) { static_cast<void>(std::atexit(at_exit)); }

void call_in_forked_child(void (*in_forked_child)()) {
  static_cast<void>(pthread_atfork(nullptr, nullptr, in_forked_child));
}

}  // namespace brevlon::exit_wait
