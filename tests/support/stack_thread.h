// Runs a piece of work on a thread with a stack of a chosen size, for the
// tests of how deep recursions stop before the stack runs out.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <cstddef>
#include <functional>

namespace brevlon::testing {

// Runs `work` to its end on a new thread whose stack is `stack_size` bytes.
inline void run_with_stack(std::size_t stack_size, const std::function<void()>& work) {
#ifdef _WIN32
  // The size must be the stack's reservation: winpthreads would only pass
  // it as the initial commit, and the thread would get the program's
  // default stack.
  auto entry = [](LPVOID argument) -> DWORD {
    (*static_cast<const std::function<void()>*>(argument))();
    return 0;
  };
  const HANDLE thread = CreateThread(nullptr, stack_size, entry, const_cast<std::function<void()>*>(&work),
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
#else
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_size), 0);
  pthread_t thread;
  auto entry = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, entry, const_cast<std::function<void()>*>(&work)), 0);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
#endif
}

// The smallest stack the tests give a thread that must fail cleanly.
inline constexpr std::size_t small_stack = std::size_t{256} << 10;

}  // namespace brevlon::testing
