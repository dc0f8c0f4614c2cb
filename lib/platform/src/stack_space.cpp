#include "platform/stack_space.h"

#include "platform/stack_bounds.h"

namespace brevlon::stack_space {

namespace {

// What must stay free below the last check. A level of reduction takes up
// to about 1 KiB of stack in an optimised build, what it calls without
// recursing (RE2, ICU, snprintf, building an error) a few KiB more; with
// the address sanitizer frames grow about threefold and its own reports
// need room.
#if defined(__has_feature)  // clang
#if __has_feature(address_sanitizer)
#define BREVLON_ADDRESS_SANITIZER
#endif
#elif defined(__SANITIZE_ADDRESS__)  // g++
#define BREVLON_ADDRESS_SANITIZER
#endif
#ifdef BREVLON_ADDRESS_SANITIZER
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
constexpr std::uintptr_t kMargin = (kAddressSanitizer ? 192 : 64) * 1024;
// A level of typed JSON reading takes up to about 2 KiB in an optimised
// build, copying a value of 127 levels about 13 KiB, and Windows keeps the
// last pages of a stack for its overflow handling. With the address
// sanitizer a level takes about 6 KiB and that copy about 120 KiB.
constexpr std::uintptr_t kReaderMargin = (kAddressSanitizer ? 192 : 32) * 1024;

// The low end of this thread's stack, looked up once per thread (on Linux
// the main thread's bounds come from reading /proc); 0 when the system does
// not give it.
std::uintptr_t low_end() {
  // Zero-initialised, so that reading it needs no per-access init check;
  // kUnknown stands for bounds the system does not give.
  constexpr std::uintptr_t kUnknown = 1;
  thread_local std::uintptr_t thread_low = 0;
  if (thread_low == 0) {
    const std::uintptr_t low = stack_low_end();
    thread_low = low == 0 ? kUnknown : low;
  }
  return thread_low == kUnknown ? 0 : thread_low;
}

std::uintptr_t above_low_end(std::uintptr_t margin) {
  const std::uintptr_t low = low_end();
  return low == 0 ? 0 : low + margin;
}

}  // namespace

std::uintptr_t floor() { return above_low_end(kMargin); }

std::uintptr_t reader_floor() { return above_low_end(kReaderMargin); }

}  // namespace brevlon::stack_space
