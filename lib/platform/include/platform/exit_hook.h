// The one system-dependent part of exit_wait.h (linux/, windows/).
#pragma once

namespace brevlon::exit_wait {

// Has `at_exit` run at a normal exit of the process, before the cleanup of
// whatever was set up before this call (the C runtime runs exit handlers
// in reverse order of installation), and `in_forked_child` in the child of
// every later fork. Does nothing where a library cannot wait at exit.
void hook_process_exit(void (*at_exit)(), void (*in_forked_child)());

}  // namespace brevlon::exit_wait
