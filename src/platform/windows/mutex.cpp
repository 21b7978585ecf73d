/*
 * Builds a Windows critical section inside the object's own bytes; the thread that holds it may
 * lock it again, and must then unlock it as often.
 */
#include <windows.h>

#include <new>

#include "platform/platform.h"

namespace skp::platform {

static_assert(sizeof(CRITICAL_SECTION) <= 64 && alignof(CRITICAL_SECTION) <= 16, "storage too small for a critical section");

namespace {
CRITICAL_SECTION* Section(unsigned char* storage) {
    // The section was made in these bytes by placement new.
    return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}
}  // namespace

Mutex::Mutex() { InitializeCriticalSection(new (storage_) CRITICAL_SECTION); }
Mutex::~Mutex() { DeleteCriticalSection(Section(storage_)); }
void Mutex::Lock() { EnterCriticalSection(Section(storage_)); }
void Mutex::Unlock() { LeaveCriticalSection(Section(storage_)); }

}  // namespace skp::platform
