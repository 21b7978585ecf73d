/*
 * Keeps a std::recursive_mutex inside storage_, so a thread holding it may lock again and must
 * unlock as often.
 */
#include <mutex>
#include <new>

#include "platform/platform.h"

namespace skp::platform {

static_assert(sizeof(std::recursive_mutex) <= 64, "storage too small for std::recursive_mutex");

namespace {
std::recursive_mutex* Held(unsigned char* storage) {
    // Valid only while the mutex built by the constructor lives in these bytes.
    return std::launder(reinterpret_cast<std::recursive_mutex*>(storage));
}
}  // namespace

Mutex::Mutex() { new (storage_) std::recursive_mutex(); }
// Placement new has no matching delete, so the destructor is called by hand.
Mutex::~Mutex() { Held(storage_)->~recursive_mutex(); }
void Mutex::Lock() { Held(storage_)->lock(); }
void Mutex::Unlock() { Held(storage_)->unlock(); }

}  // namespace skp::platform
