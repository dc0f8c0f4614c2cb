// The one system-dependent part of stack_space.h (linux/, windows/).
#pragma once

#include <cstdint>

namespace brevlon::stack_space {

// The lowest address of the calling thread's stack; 0 when the system does
// not say.
std::uintptr_t stack_low_end();

}  // namespace brevlon::stack_space
