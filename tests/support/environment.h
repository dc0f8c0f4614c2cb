// Sets and removes environment variables of the test process, as the C
// runtime's getenv sees them. Call these before other threads start, or
// while none of them reads the environment.
#pragma once

#include <cstdlib>

namespace brevlon::test_environment {

#ifdef _WIN32
// The Windows C runtime removes a variable that is set to an empty value.
inline constexpr bool keeps_empty_values = false;
#else
inline constexpr bool keeps_empty_values = true;
#endif

// Sets `name` to `value`, replacing any value it had; true on success.
inline bool set(const char* name, const char* value) {
#ifdef _WIN32
  return ::_putenv_s(name, value) == 0;
#else
  return ::setenv(name, value, 1) == 0;
#endif
}

// Removes `name`; true on success, also when it was not set.
inline bool unset(const char* name) {
#ifdef _WIN32
  return ::_putenv_s(name, "") == 0;
#else
  return ::unsetenv(name) == 0;
#endif
}

}  // namespace brevlon::test_environment
