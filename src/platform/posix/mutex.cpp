#include <mutex>
#include <new>

#include "platform/platform.h"

namespace skp::platform {

static_assert(sizeof(std::mutex) <= 64, "storage too small for std::mutex");

Mutex::Mutex() { new (storage_) std::mutex(); }
Mutex::~Mutex() { reinterpret_cast<std::mutex*>(storage_)->~mutex(); }
void Mutex::Lock() { reinterpret_cast<std::mutex*>(storage_)->lock(); }
void Mutex::Unlock() { reinterpret_cast<std::mutex*>(storage_)->unlock(); }

}  // namespace skp::platform
