// The reader-writer lock of the client's nodes and contexts, with the
// interface of std::shared_mutex (it works with std::shared_lock and
// std::unique_lock). On Linux it is std::shared_mutex. On Windows,
// mingw-w64's std::shared_mutex sits on winpthreads' read-write lock, which
// can deadlock when a writer waits while readers come and go; there it is the
// system's slim reader/writer lock instead. Neither form may be locked again
// by a thread that already holds it.
#pragma once

#include <mutex>         // std::unique_lock, for the users
#include <shared_mutex>  // std::shared_lock, and std::shared_mutex on Linux

namespace brevlon::shared_mutex {

#ifdef _WIN32
class SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();
  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  // An SRWLOCK (one pointer; all zero is unlocked), kept opaque so that
  // this header does not pull in <windows.h>.
  void* state_ = nullptr;
};
#else
using SharedMutex = std::shared_mutex;
#endif

}  // namespace brevlon::shared_mutex
