/* An integrator's source: the header alone, compiled as C89, C99 and C++17
 * with every warning an error. Literals go straight into the const inputs,
 * and the buffers are sized with the header's constants. */
#include "kavro_skp.h"

int skp_header_consumer(void);

int skp_header_consumer(void) {
    char digest[KAVRO_SKP_MAX_MD5_OUT];
    char hex[KAVRO_SKP_ASC2HEX_OUT(8)];
    char status[KAVRO_SKP_MAX_GET_CUR_STATUS_OUT];
    char last[KAVRO_SKP_MAX_GET_LAST_ERR_OUT];
    static char opened[KAVRO_SKP_MAX_OPEN_DISK_OUT];
    static char list[KAVRO_SKP_MAX_QUERY_INVO_SECTION_OUT];
    char encrypted[KAVRO_SKP_DATA_ENCRYPT_OUT(4)];
    unsigned char lead = 0;
    unsigned char answer[KAVRO_SKP_MAX_RTC_OPERATE_ANSWER];
    static const unsigned char request[1] = {0x0D};
    int rc = TC_MD5(0, "abc", digest);
    TC_Asc2Hex("ab", 8, hex);
    TC_SetAddr("127.0.0.1", 8000);
    rc += TC_CheckPIN(TC_DISK_GEN1, "12345678");
    rc += TC_OpenDisk(TC_DISK_GEN2, opened);
    rc += TC_GetCurStatus(TC_DISK_GEN2, status);
    rc += TC_QueryInvoSection(0, list);
    rc += TC_DataEncrypt("3000", "123456789012", "ABCD", "", encrypted);
    rc += TC_RTCOperate(TC_DISK_GEN1, 1, request, &lead, answer);
    TC_GetLastErr(last);
    return rc == TC_OK ? 0 : 1;
}
