// What a library can hook into the end of a process; the one
// system-dependent part of exit_wait.h (linux/, windows/).
#pragma once

namespace brevlon::exit_wait {

// Has `at_exit` run at a normal exit of the process: before the cleanup of
// whatever was set up before this call (the C runtime runs exit handlers in
// reverse order of installation), and, when called while the exit handlers
// run, right after the handler that is running. Does nothing where a
// library cannot wait at exit. False when it could not be installed (the C
// runtime had no memory for it).
bool call_at_exit(void (*at_exit)());

}  // namespace brevlon::exit_wait
