// Deterministic allocation failures for a test program: malloc, calloc and
// realloc of the whole process (operator new included, which allocates
// through malloc; the C library's own allocations too) fail when this says
// so, and otherwise go to the C library's allocator.
//
// Two kinds of thread are told apart. The test's own threads (those that
// called this_thread_is_the_tests) fail only while armed, from a given
// allocation on. Every other thread is a library's (in a test program whose
// edge server runs in a process of its own): it fails from a given
// allocation of its life on, while that is set for library threads.
#pragma once

#include <cstdint>

namespace brevlon::failing_allocator {

// Marks the calling thread as the test's; call it first thing on every
// thread the test starts.
void this_thread_is_the_tests();

// The calling (test) thread's allocations, counted while armed, fail from
// the `fail_from`-th on (counted from 1), until end_call. Calls between
// arm_call and end_call are one export call.
void start_counting(std::uint64_t fail_from);
void arm_call();
// Stops failing after a call that failed: memory is back for the next call.
void end_call();
// How many allocations failed on the calling thread since start_counting.
std::uint64_t failures_on_this_thread();

// Every allocation of a library thread from its `from`-th on (counted from
// this call, or from the thread's start when it starts later; 1: all of
// them) fails; 0: none does. Counting from the call lets the threads that
// live as long as the process (the sender's, the shared ones) fail in
// every session as a new thread would.
void fail_library_threads_from(std::uint64_t from);
// How many allocations of library threads have failed so far.
std::uint64_t library_failures();

}  // namespace brevlon::failing_allocator
