#include "platform/exit_hook.h"

namespace brevlon::exit_wait {

// A DLL's exit handlers run when the DLL is detached from an ending
// process: the system has already stopped every other thread by then, and
// holds the loader lock, so waiting there is pointless and unsafe. Work
// still under way when the process ends is cut off.
bool call_at_exit(void (*)()) { return true; }

}  // namespace brevlon::exit_wait
