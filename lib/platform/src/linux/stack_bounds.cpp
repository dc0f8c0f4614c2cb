/*
 * Reports the lowest address of the calling thread's stack from its pthread attributes, or 0 when
 * it is unknown.
 */
#include "platform/stack_bounds.h"

#include <pthread.h>

namespace brevlon::stack_space {

std::uintptr_t stack_low_end() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  void* address = nullptr;
  std::size_t size = 0;
  // The attributes are destroyed whether or not this call succeeds.
  const bool known = pthread_attr_getstack(&attributes, &address, &size) == 0;
  pthread_attr_destroy(&attributes);
  return known ? reinterpret_cast<std::uintptr_t>(address) : 0;
}

}  // namespace brevlon::stack_space
