/* Small helpers the examples share: reporting a failed call with the last
 * status, and the buffers the header's largest outputs ask for. */
#ifndef KAVRO_SKP_EXAMPLE_UTIL_H
#define KAVRO_SKP_EXAMPLE_UTIL_H

#include <stdio.h>
#include <stdlib.h>

#include <kavro_skp.h>

/* Prints "call -> rc" and, where the result carries one, the last status.
 * -2 and -3 (for a refused argument) leave the last status of an earlier
 * call, so it is shown only for -1 and -4. */
static void report(const char* call, int rc) {
    char status[KAVRO_SKP_MAX_GET_LAST_ERR_OUT];
    fprintf(stderr, "%s -> %d", call, rc);
    if (rc == TC_ERR_DEVICE || rc == TC_ERR_PROXY) {
        TC_GetLastErr(status);
        fprintf(stderr, ", TC_GetLastErr %s", status);
    }
    fputc('\n', stderr);
}

/* A buffer of n characters, or the program ends. */
static char* buffer(size_t n) {
    char* p = (char*)calloc(n, 1);
    if (p == NULL) {
        fprintf(stderr, "out of memory (%lu bytes)\n", (unsigned long)n);
        exit(2);
    }
    return p;
}

#endif
