/* An MSVC-style consumer of the Windows zip, linked against KAVRO_SKP.lib
 * with no C runtime (clang-cl and lld-link here, where MSVC's runtime is not
 * at hand): its own entry point, and nothing called but the exports and
 * ExitProcess. Opens the generation-1 disk (KAVRO_SKP_DISK_BUS naming
 * skp-emulator), reads its status and clock, closes it. Exit code 0 when all
 * of it worked, else the number of the step that failed (11 to 15). */
#include <kavro_skp.h>

__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

/* Static: no stack probe for large frames without the runtime. The longest
 * answer of the exports called here is the open answer. */
static char out[KAVRO_SKP_MAX_OPEN_DISK_OUT];
static char last[KAVRO_SKP_MAX_GET_LAST_ERR_OUT];

void skp_consumer_start(void) {
    unsigned int code = 0;
    if (TC_OpenDisk(0, out) != 0) code = 11;
    else if (TC_GetCurStatus(0, out) != 0) code = 12;
    else if (TC_GetClock(0, out) != 0 || out[0] == '\0') code = 13;
    else if (TC_CloseDisk(0) != 0) code = 14;
    else {
        TC_GetLastErr(last);
        if (last[0] == '\0') code = 15;
    }
    ExitProcess(code);
}
