#include "stack_space.h"

#include "stack_bounds.h"

namespace brevlon::stack_space {

namespace {

// What must stay free below the last check. A level of reduction takes up
// to about 1 KiB of stack in an optimised build, what it calls without
// recursing (RE2, ICU, snprintf, building an error) a few KiB more; with
// the address sanitizer frames grow about threefold and its own reports
// need room.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uintptr_t kMargin = 192 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::uintptr_t kMargin = 192 * 1024;
#else
constexpr std::uintptr_t kMargin = 64 * 1024;
#endif
#else
constexpr std::uintptr_t kMargin = 64 * 1024;
#endif

}  // namespace

std::uintptr_t floor() {
  // Looked up once per thread: on Linux the main thread's bounds come from
  // reading /proc.
  thread_local const std::uintptr_t thread_floor = [] {
    const std::uintptr_t low = stack_low_end();
    return low == 0 ? 0 : low + kMargin;
  }();
  return thread_floor;
}

}  // namespace brevlon::stack_space
