// The frame every export runs in. It owns what all exports share:
//   - no exception crosses an export: an escaped one (an allocation failure)
//     is a refused call, -3, in every export;
//   - the DiskType: 0 is the generation-1 disk, 1 the generation-2 disk,
//     any other value -3;
//   - the open test: -2 for a disk that is not open;
//   - the last status (TC_GetLastErr), kept through KeepStatus;
//   - the disk's lock, held for the export's whole command sequence (from
//     the open test to the result), so that the commands of one export
//     never interleave with another thread's on the same disk. Lock order:
//     the generation-1 disk, then the generation-2 disk (TC_GetRTCTime
//     holds both), then the proxy (CProxyClient takes its own lock inside
//     each request); never the other way round.
//
// Shapes:
//   Export([&] { ... })                               no disk
//   ExportOnDisk(DiskType, [&](auto& disk) { ... })   either generation
//   ExportOnV1([&](CTaxDiskV1& disk) { ... })         bound to one generation
//   ExportOnV2([&](CTaxDiskV2& disk) { ... })
// Each disk shape takes an optional `checks` callable first: the argument
// checks that the export makes before the DiskType and the open test (a
// result other than 0 ends the call with it). Checks made after the open
// test are the first lines of the body.
//
// The exports are defined inside namespace skp with C linkage; C linkage
// ignores the namespace, so each one is the global TC_ function that
// kavro_skp.h declares.
#pragma once

#include <cstdint>
#include <type_traits>

#include "interface/globals.h"

// The name of the function a frame is called from (the export), taken where
// it is called: a default argument. Every compiler the library is built
// with has the builtin (std::source_location is not in all of them yet).
#define SKP_CALLER_NAME __builtin_FUNCTION()

namespace skp {

// Keeps a status as the last status and hands it back.
inline std::uint32_t KeepStatus(std::uint32_t status) {
    g_lastError = status;
    return status;
}

// A device command's status kept: 0, or -1 for any other status.
inline int StoreResult(std::uint32_t status) { return KeepStatus(status) == 0 ? kOk : kErrDevice; }

// A proxy request's code kept: 0, or -4 for any other code.
inline int StoreProxyResult(std::uint32_t code) { return KeepStatus(code) == 0 ? kOk : kErrProxy; }

// The result of an export whose body let an exception escape.
inline constexpr int kErrEscaped = kErrArgument;

// 0 for an open disk, -2 for one that is not open.
inline int RequireOpen(const CTaxDisk& disk) { return disk.IsOpen() ? kOk : kErrNotOpen; }

// The checks of an export that makes none before its open test.
inline int NoChecks() { return kOk; }

// Runs an export's body. An int body gives its result, or kErrEscaped when
// an exception escapes it; a void body's exception is dropped.
template <class Body>
auto Export(Body&& body) noexcept -> decltype(body()) {
    if constexpr (std::is_void_v<decltype(body())>) {
        try {
            body();
        } catch (...) {
        }
    } else {
        try {
            return body();
        } catch (...) {
            return kErrEscaped;
        }
    }
}

namespace export_frame {

enum class OpenTest { kRequired, kNone };

// The one place where an export's body meets its disk object.
// The log names the export ("call") with the first command it sends.
template <OpenTest test, class Disk, class Body>
int OnDisk(Disk& disk, Body& body, const char* where) {
    const platform::MutexGuard hold(disk.DeviceLock());
    const CScsiDevice::CommandSequence sequence(disk);  // the lock across processes, once taken
    if constexpr (test == OpenTest::kRequired) {
        if (const int rc = RequireOpen(disk); rc != kOk) return rc;
    }
    disk.NoteCall(where);
    return body(disk);
}

template <OpenTest test, class Disk, class Checks, class Body>
int OnFixedDisk(Disk& disk, Checks& checks, Body& body, const char* where) noexcept {
    return Export([&]() -> int {
        if (const int rc = checks(); rc != kOk) return rc;
        return OnDisk<test>(disk, body, where);
    });
}

template <OpenTest test, class Checks, class Body>
int OnDiskType(unsigned char diskType, Checks& checks, Body& body, const char* where) noexcept {
    return Export([&]() -> int {
        if (const int rc = checks(); rc != kOk) return rc;
        if (diskType == 0) return OnDisk<test>(g_diskV1, body, where);
        if (diskType == 1) return OnDisk<test>(g_diskV2, body, where);
        return kErrArgument;
    });
}

}  // namespace export_frame

// Either generation by DiskType: checks, the DiskType (-3), the open test
// (-2), then body(CTaxDiskV1&) or body(CTaxDiskV2&).
template <class Checks, class Body>
int ExportOnDisk(unsigned char diskType, Checks&& checks, Body&& body,
                 const char* where = SKP_CALLER_NAME) noexcept {
    return export_frame::OnDiskType<export_frame::OpenTest::kRequired>(diskType, checks, body, where);
}

template <class Body>
int ExportOnDisk(unsigned char diskType, Body&& body,
                 const char* where = SKP_CALLER_NAME) noexcept {
    return ExportOnDisk(diskType, NoChecks, body, where);
}

// ExportOnDisk without the open test: opening and closing a disk.
template <class Checks, class Body>
int ExportOnDiskAnyState(unsigned char diskType, Checks&& checks, Body&& body,
                         const char* where = SKP_CALLER_NAME) noexcept {
    return export_frame::OnDiskType<export_frame::OpenTest::kNone>(diskType, checks, body, where);
}

template <class Body>
int ExportOnDiskAnyState(unsigned char diskType, Body&& body,
                         const char* where = SKP_CALLER_NAME) noexcept {
    return ExportOnDiskAnyState(diskType, NoChecks, body, where);
}

// The generation-1 disk: checks, the open test (-2), then body(CTaxDiskV1&).
template <class Checks, class Body>
int ExportOnV1(Checks&& checks, Body&& body,
               const char* where = SKP_CALLER_NAME) noexcept {
    return export_frame::OnFixedDisk<export_frame::OpenTest::kRequired>(g_diskV1, checks, body, where);
}

template <class Body>
int ExportOnV1(Body&& body, const char* where = SKP_CALLER_NAME) noexcept {
    return ExportOnV1(NoChecks, body, where);
}

// The generation-2 disk: checks, the open test (-2), then body(CTaxDiskV2&).
template <class Checks, class Body>
int ExportOnV2(Checks&& checks, Body&& body,
               const char* where = SKP_CALLER_NAME) noexcept {
    return export_frame::OnFixedDisk<export_frame::OpenTest::kRequired>(g_diskV2, checks, body, where);
}

template <class Body>
int ExportOnV2(Body&& body, const char* where = SKP_CALLER_NAME) noexcept {
    return ExportOnV2(NoChecks, body, where);
}

// The generation-2 disk without the open test, for an export whose command
// itself reports a disk that is not open.
template <class Checks, class Body>
int ExportOnV2AnyState(Checks&& checks, Body&& body,
                       const char* where = SKP_CALLER_NAME) noexcept {
    return export_frame::OnFixedDisk<export_frame::OpenTest::kNone>(g_diskV2, checks, body, where);
}

// The generation of a disk object, for the few commands whose codes differ.
constexpr bool IsFirstGeneration(const CTaxDiskV1&) { return true; }
constexpr bool IsFirstGeneration(const CTaxDiskV2&) { return false; }

}  // namespace skp
