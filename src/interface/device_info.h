// Internal forms of device information exports that the invoice exports
// share (not exported).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "records/field_codec.h"

// Runs an export's body; no exception crosses an export: an allocation
// failure is a refused call (-3).
template <class F>
int GuardedExport(F&& f) {
    try {
        return f();
    } catch (...) {
        return -3;
    }
}

// Stores a command's result in g_lastError: 0 or -1.
int StoreResult(std::uint32_t result);

// A disk answer that does not have the expected form: 0xF101 in
// g_lastError, -3.
int MalformedAnswer();

// The invoice template cached by the last invoice-type selection.
InvoTemplate CachedTemplate();

// The 6 bytes of the generation-1 disk number.
void DiskNumberBytes(unsigned char out[6]);

// TC_GetExeResult for one disk object: the whole answer of the last executed
// command as upper-case hexadecimal. Returns 0, -1 (status in g_lastError),
// -2 or -3 like the export.
int FetchExeResult(unsigned char diskType, std::string& hex);

// TC_QueryCurInvoTemp into a string; fills the cached template state.
int QueryCurrentTemplate(std::string& hex);
