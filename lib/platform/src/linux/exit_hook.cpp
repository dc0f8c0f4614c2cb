/*
 * Registers a function to run at normal process exit through std::atexit.
 */
#include "platform/exit_hook.h"

#include <cstdlib>

namespace brevlon::exit_wait {

// True only when std::atexit took the function; it returns non-zero on failure.
bool call_at_exit(void (*at_exit)()) { return std::atexit(at_exit) == 0; }

}  // namespace brevlon::exit_wait
