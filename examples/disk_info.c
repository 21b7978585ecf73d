/* The first contact: open the generation-1 disk, show what it says about
 * itself, close it.
 *
 *   disk_info
 *
 * With KAVRO_SKP_DISK_BUS=127.0.0.1:PORT the disk is one of skp-emulator's. */
#include <stdio.h>
#include <string.h>

#include "example_util.h"

int main(void) {
    char* answer = buffer(KAVRO_SKP_MAX_OPEN_DISK_OUT);
    char status[KAVRO_SKP_MAX_GET_CUR_STATUS_OUT];
    char clock[KAVRO_SKP_MAX_GET_CLOCK_OUT];
    char space[KAVRO_SKP_MAX_QUERY_SPACE_OUT];
    char version[KAVRO_SKP_MAX_GET_DISK_VERSION_OUT];
    int rc;

    printf("KAVRO_SKP %s\n", KAVRO_SKP_VERSION_STRING);
    rc = TC_OpenDisk(TC_DISK_GEN1, answer);
    if (rc != TC_OK) {
        report("TC_OpenDisk", rc);
        free(answer);
        return 1;
    }
    /* The open answer's first 12 hexadecimal characters are the disk number. */
    printf("disk number  %.12s\n", answer);
    if ((rc = TC_GetCurStatus(TC_DISK_GEN1, status)) == TC_OK)
        printf("status       %s\n", status);
    else
        report("TC_GetCurStatus", rc);
    if ((rc = TC_GetClock(TC_DISK_GEN1, clock)) == TC_OK)
        printf("clock        %.4s-%.2s-%.2s %.2s:%.2s:%.2s\n", clock, clock + 4, clock + 6, clock + 8, clock + 10,
               clock + 12);
    else
        report("TC_GetClock", rc);
    if ((rc = TC_QuerySpace(TC_DISK_GEN1, space)) == TC_OK)
        printf("free space   %s (hexadecimal)\n", space);
    else
        report("TC_QuerySpace", rc);
    if ((rc = TC_GetDiskVersion(TC_DISK_GEN1, version)) == TC_OK)
        printf("version      %s\n", version);
    else
        report("TC_GetDiskVersion", rc);

    free(answer);
    rc = TC_CloseDisk(TC_DISK_GEN1);
    if (rc != TC_OK) {
        report("TC_CloseDisk", rc);
        return 1;
    }
    printf("closed\n");
    return 0;
}
