// How much of the calling thread's stack is left, for the recursive walks
// over downloaded trees and host-given JSON (reduction, evaluation, the JSON
// readers): they stop with an error when the stack runs low instead of
// overflowing it, so the only limit on legitimate nesting is the stack the
// host's thread has.
#pragma once

#include <cstdint>

namespace brevlon::stack_space {

// The lowest address a recursion on this thread may take its frames from:
// the low end of the thread's stack plus a margin for what runs below the
// last check (one more level and the non-recursive work it calls, such as
// regular expressions, number texts and error messages). Stacks grow
// downwards on every target. 0 when the thread's stack bounds are unknown,
// which lets every depth through. The bounds are looked up once per thread.
std::uintptr_t floor();

// The same for the JSON readers and the walks whose levels are as light
// (turning what they read into other trees, debug texts): what runs below
// their last check is one such level, an error message, or a walk over a
// value they read (copying it), which is at most the readers' 127 levels
// deep. The smaller margin lets threads with small stacks still read the
// shallow JSON of their calls.
std::uintptr_t reader_floor();

// Where the caller's frame is, to compare with a floor.
[[gnu::always_inline]] inline std::uintptr_t position() {
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

}  // namespace brevlon::stack_space
