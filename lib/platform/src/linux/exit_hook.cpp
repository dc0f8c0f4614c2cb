#include "platform/exit_hook.h"

#include <pthread.h>

#include <cstdlib>

namespace brevlon::exit_wait {

void hook_process_exit(void (*at_exit)(), void (*in_forked_child)()) {
  // Neither can fail but for lack of memory, and then there is nothing to
  // wait for at exit.
  static_cast<void>(std::atexit(at_exit));
  static_cast<void>(pthread_atfork(nullptr, nullptr, in_forked_child));
}

}  // namespace brevlon::exit_wait
