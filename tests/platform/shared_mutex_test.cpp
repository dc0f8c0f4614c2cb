// The reader-writer lock: exclusion between writers and readers, the try
// forms, and a busy mix of both that must neither tear a value nor hang
// (ctest's timeout catches a hang).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "platform/shared_mutex.h"

namespace brevlon::shared_mutex::testing {
namespace {

TEST(SharedMutex, TryFormsSeeWhoHoldsTheLock) {
  SharedMutex mutex;
  {
    std::shared_lock reader(mutex);
    std::thread([&] {
      EXPECT_TRUE(mutex.try_lock_shared());
      mutex.unlock_shared();
      EXPECT_FALSE(mutex.try_lock());
    }).join();
  }
  {
    std::unique_lock writer(mutex);
    std::thread([&] {
      EXPECT_FALSE(mutex.try_lock_shared());
      EXPECT_FALSE(mutex.try_lock());
    }).join();
  }
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

TEST(SharedMutex, ReadersNeverSeeAHalfWrittenPairWhileWritersComeAndGo) {
  SharedMutex mutex;
  long first = 0;
  long second = 0;
  std::atomic<bool> torn = false;
  std::vector<std::thread> threads;
  for (int writer = 0; writer < 2; ++writer) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::unique_lock lock(mutex);
        ++first;
        ++second;
      }
    });
  }
  for (int reader = 0; reader < 4; ++reader) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::shared_lock lock(mutex);
        if (first != second) torn = true;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(torn);
  EXPECT_EQ(first, 40000);
}

}  // namespace
}  // namespace brevlon::shared_mutex::testing
