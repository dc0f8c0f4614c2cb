/*
 * SharedMutex keeps a Windows slim reader/writer lock inside its pointer-sized state_ field. Each
 * exclusive or shared lock, try-lock and unlock call passes that field, viewed as an SRWLOCK, to
 * the matching system call.
 */
#include "platform/shared_mutex.h"

#include <windows.h>

namespace brevlon::shared_mutex {

namespace {

// Lets state_, a void*, hold an SRWLOCK in place: the size and alignment must match exactly for
// the reinterpretation in as_lock.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && alignof(SRWLOCK) == alignof(void*));

PSRWLOCK as_lock(void*& state) { return reinterpret_cast<PSRWLOCK>(&state); }

}  // namespace

void SharedMutex::lock() { AcquireSRWLockExclusive(as_lock(state_)); }
bool SharedMutex::try_lock() { return TryAcquireSRWLockExclusive(as_lock(state_)) != 0; }
void SharedMutex::unlock() { ReleaseSRWLockExclusive(as_lock(state_)); }
void SharedMutex::lock_shared() { AcquireSRWLockShared(as_lock(state_)); }
bool SharedMutex::try_lock_shared() { return TryAcquireSRWLockShared(as_lock(state_)) != 0; }
void SharedMutex::unlock_shared() { ReleaseSRWLockShared(as_lock(state_)); }

}  // namespace brevlon::shared_mutex
