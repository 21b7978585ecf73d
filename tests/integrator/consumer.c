/* An integrator's first program, built against an installed KAVRO_SKP only:
 * opens the generation-1 disk (with KAVRO_SKP_DISK_BUS naming skp-emulator),
 * reads its status and clock, and closes it. Exit 0 when all of it worked. */
#include <stdio.h>
#include <string.h>

#include <kavro_skp.h>

/* Room for the longest answer of the exports called here: the open answer
 * (KAVRO_SKP_MAX_OPEN_DISK_OUT, one 65,536-byte answer as hexadecimal). The
 * longest answer of any export, a chunked one (TC_ReadInvoDetail), needs
 * KAVRO_SKP_MAX_LONG_OUT: 32 MiB and the terminating NUL. */
static char out[KAVRO_SKP_MAX_OPEN_DISK_OUT];

static int fail(const char* call, int rc) {
    char last[32] = {0};
    TC_GetLastErr(last);
    fprintf(stderr, "%s -> %d (last status %s)\n", call, rc, last);
    return 1;
}

int main(void) {
    int rc = TC_OpenDisk(0, out);
    if (rc != 0) return fail("TC_OpenDisk(0)", rc);
    printf("disk    %.12s\n", out);
    rc = TC_GetCurStatus(0, out);
    if (rc != 0) return fail("TC_GetCurStatus(0)", rc);
    printf("status  %s\n", out);
    rc = TC_GetClock(0, out);
    if (rc != 0) return fail("TC_GetClock(0)", rc);
    printf("clock   %s\n", out);
    rc = TC_CloseDisk(0);
    if (rc != 0) return fail("TC_CloseDisk(0)", rc);
    printf("closed\n");
    return 0;
}
