// GetCurrentThreadStackLimits needs Windows 8 or later.
#define _WIN32_WINNT 0x0602
#include "platform/stack_bounds.h"

#include <windows.h>

namespace brevlon::stack_space {

std::uintptr_t stack_low_end() {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return static_cast<std::uintptr_t>(low);
}

}  // namespace brevlon::stack_space
