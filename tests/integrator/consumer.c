/* An integrator's first program, built against an installed KAVRO_SKP only:
 * opens the generation-1 disk (with KAVRO_SKP_DISK_BUS naming skp-emulator),
 * reads its status and clock, and closes it. Exit 0 when all of it worked. */
#include <stdio.h>
#include <string.h>

#include <kavro_skp.h>

/* Room for the longest answer the library writes (two hexadecimal digits per
 * byte of a 65,536-byte answer, and the terminating NUL). */
static char out[2 * 65536 + 16];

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
