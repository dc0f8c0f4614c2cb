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

}  // namespace

std::uintptr_t floor() {
  // Looked up once per thread (on Linux the main thread's bounds come from
  // reading /proc); kUnknown stands for bounds the system does not give.
  // Zero-initialised, so that reading it needs no per-access init check.
  constexpr std::uintptr_t kUnknown = 1;
  thread_local std::uintptr_t thread_floor = 0;
  if (thread_floor == 0) {
    const std::uintptr_t low = stack_low_end();
    thread_floor = low == 0 ? kUnknown : low + kMargin;
  }
  return thread_floor == kUnknown ? 0 : thread_floor;
}

}  // namespace brevlon::stack_space
