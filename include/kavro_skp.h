/*
 * KAVRO_SKP: the library through which invoicing software drives a tax
 * control disk (generations 1 and 2), its RTC module and the security proxy.
 *
 * The contract
 * ------------
 * Results. Every export that returns int returns one of the common result
 * codes below (TC_OK ... TC_ERR_PROXY); an export that can return anything
 * else names it in its comment ("Also returns"). The status code of the last
 * device command or proxy request is read with TC_GetLastErr.
 *
 * Texts and buffers. Texts are NUL-terminated byte strings. Inputs are
 * const; a pointer that is not const is written by the library. Output
 * buffers belong to the caller. Each export's comment names the largest
 * output it writes, as a KAVRO_SKP_MAX_..._OUT constant (characters with the
 * terminating NUL) or, where the output follows from the caller's own
 * arguments, a KAVRO_SKP_..._OUT(...) macro. A buffer of that size is always
 * large enough: an output that would exceed it is refused with
 * TC_ERR_ARGUMENT (-3), last status 0xF101 (TC_TRANSPORT_NO_DISK), and the
 * buffer is not written.
 *
 * Generations. Each export's comment names the disk it addresses: "both"
 * (chosen by its DiskType: 0 generation 1, 1 generation 2, any other value
 * -3), "generation 1", "generation 2", or "no disk".
 *
 * Threads. Every export may be called from any thread. Each export holds its
 * disk's lock for its whole command sequence, so two threads on one disk
 * never see each other's answers; the two generations have separate locks.
 * Requests to the security proxy are serialised by one proxy lock (taken
 * after a disk's lock). The last status code is one value for the whole
 * process, and the last store wins: TC_GetLastErr right after a call may show
 * the status of another thread's later call. A sequence of several exports
 * (open, select an invoice type, issue) is not one unit: ordering such
 * sequences between threads, and opening or closing a disk that another
 * thread still uses, is the caller's responsibility.
 *
 * Time. One request over the disk bus bridge (KAVRO_SKP_DISK_BUS) ends
 * within 30 seconds, however slowly the server answers; one proxy request
 * (connect, identify, send, the whole answer) ends within 30 seconds,
 * however slowly the proxy answers. Over the operating system's
 * pass-through the device's own time-out applies: each request carries 600
 * seconds, as the disk's driver expects. An export made of several requests
 * can take one such bound per request.
 *
 * unsigned long. The length arguments are unsigned long: 32 bits on Windows
 * (x86 and x64 alike), 64 bits on LP64 systems such as Linux x86-64 (32 bits
 * on 32-bit Linux). Binding writers must use the platform's C unsigned long.
 * On Windows the exports use __stdcall on x86 and the platform's only
 * convention on x64.
 *
 * Settings (environment variables; there is no configuration file)
 * --------
 * KAVRO_SKP_DISK_BUS=HOST:PORT  (loopback only) the disks are those of a disk
 *     bus server (such as skp-emulator) instead of the operating system's.
 * KAVRO_SKP_KEY_FILE=PATH  the proxy key table: 256 hexadecimal digits, white
 *     space ignored. Unset: the file KAVRO_SKP.key in the library's own
 *     folder. Read afresh by every TC_SetAddr; without a valid table every
 *     proxy request fails with 0x80030000 (TC_PROXY_NO_KEY).
 * KAVRO_SKP_LOG_DIR=FOLDER  the folder of the daily log files
 *     (_YYYY-MM-DD.log), created if missing. Unset or empty: the folder
 *     _skplog in the library's own folder; when that cannot be created or
 *     written, the user's own state folder: %LOCALAPPDATA%\KAVRO_SKP\_skplog
 *     on Windows, $XDG_STATE_HOME/kavro_skp/_skplog (default
 *     ~/.local/state/kavro_skp/_skplog) on POSIX systems. The log holds
 *     taxpayer data: on POSIX systems its folders are created owner-only
 *     (0700) and its files 0600.
 */
#ifndef KAVRO_SKP_H
#define KAVRO_SKP_H

/* The version of this header and of the library it belongs to (the library
 * file carries it in its build ident, "@(#)KAVRO_SKP 1.0.0 built ..."). */
#define KAVRO_SKP_VERSION_MAJOR 1
#define KAVRO_SKP_VERSION_MINOR 0
#define KAVRO_SKP_VERSION_PATCH 0
#define KAVRO_SKP_VERSION_STRING "1.0.0"

#if defined(_WIN32)
#  if defined(KAVRO_SKP_BUILD)
#    define TC_API
#  else
#    define TC_API __declspec(dllimport)
#  endif
#  if defined(_M_IX86) || defined(__i386__)
#    define TC_CALL __stdcall
#  else
#    define TC_CALL
#  endif
#else
#  if defined(KAVRO_SKP_BUILD)
#    define TC_API __attribute__((visibility("default")))
#  else
#    define TC_API
#  endif
#  define TC_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Common result codes. */
#define TC_OK 0
#define TC_ERR_DEVICE (-1)     /* a device command failed; status in TC_GetLastErr */
#define TC_ERR_NOT_OPEN (-2)   /* the selected disk is not open */
#define TC_ERR_ARGUMENT (-3)   /* bad argument, bad DiskType, malformed answer or output too long */
#define TC_ERR_PROXY (-4)      /* a proxy request or a non-device step failed */

/* DiskType values. */
#define TC_DISK_GEN1 0
#define TC_DISK_GEN2 1

/* Status words and transport codes seen through TC_GetLastErr. */
#define TC_STATUS_NO_MORE_DATA 0xD200u  /* a chunked read has no further piece */
#define TC_STATUS_CONTINUE 0xD201u      /* a long write may continue */
#define TC_TRANSPORT_BAD_REQUEST 2u     /* invalid handle, block or data length */
#define TC_TRANSPORT_FAILED 3u          /* the pass-through request failed */
#define TC_TRANSPORT_OVERFLOW 4u        /* answer longer than the buffer */
#define TC_TRANSPORT_NO_DISK 0xF101u    /* no disk / malformed answer / output too long */

/* Proxy client codes. */
#define TC_PROXY_CONNECT 0x80000000u
#define TC_PROXY_SEND 0x80010000u
#define TC_PROXY_RECEIVE 0x80020000u
#define TC_PROXY_BAD_VERIFY 0x80020002u
#define TC_PROXY_EMPTY_ELEMENT 0x80020003u
#define TC_PROXY_MISSING_ELEMENT 0x80020004u
#define TC_PROXY_BAD_LENGTH 0x80020005u
#define TC_PROXY_NO_KEY 0x80030000u     /* the proxy key table is not configured */

/* Largest outputs, in characters with the terminating NUL unless a comment
 * says bytes. The shared sizes: */
#define KAVRO_SKP_MAX_ANSWER_OUT 131073      /* one 65,536-byte device answer as hexadecimal */
#define KAVRO_SKP_MAX_SMALL_ANSWER_OUT 8193  /* one 4,096-byte device answer as hexadecimal */
#define KAVRO_SKP_MAX_LONG_OUT 33554433      /* a chunked answer of up to 16 MiB as hexadecimal */
#define KAVRO_SKP_MAX_CONVERTED_OUT 262145   /* a 65,536-byte answer with its codes and numbers in decimal */
#define KAVRO_SKP_MAX_PROXY_TEXT_OUT 1024    /* one result text of the security proxy */

#define KAVRO_SKP_MAX_OPEN_DISK_OUT KAVRO_SKP_MAX_ANSWER_OUT
#define KAVRO_SKP_MAX_GET_LAST_ERR_OUT 9
#define KAVRO_SKP_ASC2HEX_OUT(width) ((width) + 1)
#define KAVRO_SKP_HEX2ASC_OUT(hexChars) (((hexChars) + 1) / 2 + 1)
#define KAVRO_SKP_MAX_INT2HEX_OUT 128
#define KAVRO_SKP_MAX_HEX2INT_OUT 21
#define KAVRO_SKP_MAX_GET_CUR_STATUS_OUT 17
#define KAVRO_SKP_MAX_GET_CLOCK_OUT 15
#define KAVRO_SKP_MAX_QUERY_SPACE_OUT 9
#define KAVRO_SKP_MAX_GET_DISK_VERSION_OUT 11
#define KAVRO_SKP_MAX_GET_FACTOR_OUT KAVRO_SKP_MAX_ANSWER_OUT
#define KAVRO_SKP_MAX_GET_EXE_RESULT_OUT KAVRO_SKP_MAX_LONG_OUT
#define KAVRO_SKP_GET_CHALLENGE_OUT(n) (2 * (n) + 1)
#define KAVRO_SKP_MAX_GET_CHALLENGE_OUT 511
#define KAVRO_SKP_MAX_DATA_LINK_READ_OUT KAVRO_SKP_MAX_ANSWER_OUT
#define KAVRO_SKP_MAX_QUERY_ALL_INVO_TYPE_OUT KAVRO_SKP_MAX_SMALL_ANSWER_OUT
#define KAVRO_SKP_MAX_QUERY_CUR_INVO_TEMP_OUT KAVRO_SKP_MAX_SMALL_ANSWER_OUT
#define KAVRO_SKP_MAX_QUERY_CUR_SUM_OUT KAVRO_SKP_MAX_SMALL_ANSWER_OUT
#define KAVRO_SKP_MAX_GET_SIGNATURE_OUT KAVRO_SKP_MAX_SMALL_ANSWER_OUT
#define KAVRO_SKP_MAX_CHECK_DISK_OUT KAVRO_SKP_MAX_PROXY_TEXT_OUT
#define KAVRO_SKP_MAX_ENCRYPT_INSIDE_OUT KAVRO_SKP_MAX_LONG_OUT
/* TC_DataEncrypt, TC_DataDecrypt: by the characters of the data text. */
#define KAVRO_SKP_DATA_ENCRYPT_OUT(dataChars) (((dataChars) / 16384 + 1) * 16387 + 1)
/* TC_DataEnDecrypt: the data's bytes filled to whole 8-byte blocks. */
#define KAVRO_SKP_DATA_EN_DECRYPT_OUT(dataChars) (((((dataChars) + 1) / 2 + 7) / 8) * 16 + 1)
#define KAVRO_SKP_MAX_QUERY_STATE_OUT KAVRO_SKP_MAX_PROXY_TEXT_OUT
#define KAVRO_SKP_MAX_CHANGE_STATE_OUT KAVRO_SKP_MAX_PROXY_TEXT_OUT
#define KAVRO_SKP_MAX_CHANGE_JSP_STATE_OUT KAVRO_SKP_MAX_PROXY_TEXT_OUT
#define KAVRO_SKP_MAX_REG_INVO_TYPE_OUT KAVRO_SKP_MAX_PROXY_TEXT_OUT
#define KAVRO_SKP_MAX_REG_COMP_TYPE_OUT KAVRO_SKP_MAX_PROXY_TEXT_OUT
#define KAVRO_SKP_MAX_MD5_OUT 33
#define KAVRO_SKP_MAX_RSA_VALIDATE_OUT 257
#define KAVRO_SKP_MAX_GENERATE_RSA_KEY_OUT KAVRO_SKP_MAX_SMALL_ANSWER_OUT
#define KAVRO_SKP_MAX_MAKEOUT_INVO_OUT KAVRO_SKP_MAX_SMALL_ANSWER_OUT
#define KAVRO_SKP_MAX_READ_INVO_DETAIL_OUT KAVRO_SKP_MAX_LONG_OUT
#define KAVRO_SKP_MAX_INVO_OPERATE_R_OUT KAVRO_SKP_MAX_LONG_OUT
#define KAVRO_SKP_MAX_GET_INVO_STATUS_OUT KAVRO_SKP_MAX_LONG_OUT
#define KAVRO_SKP_MAX_QUERY_INVO_SECTION_OUT KAVRO_SKP_MAX_CONVERTED_OUT
#define KAVRO_SKP_MAX_SKP_RETR_BUY_INVO_OUT KAVRO_SKP_MAX_LONG_OUT
#define KAVRO_SKP_MAX_QUERY_LAST_RETR_INVO_OUT 8449  /* the 4,096-byte answer, code and number in decimal */
#define KAVRO_SKP_MAX_READ_DECLARE_INDEX_OUT KAVRO_SKP_MAX_ANSWER_OUT
#define KAVRO_SKP_MAX_READ_DECLARE_DATA_OUT KAVRO_SKP_MAX_LONG_OUT
#define KAVRO_SKP_MAX_READ_SKP_DECLARE_INDEX_OUT KAVRO_SKP_MAX_LONG_OUT
#define KAVRO_SKP_MAX_READ_SKP_DECLARE_DATA_OUT KAVRO_SKP_MAX_LONG_OUT
#define KAVRO_SKP_MAX_READ_SKP_DATA_INDEX_OUT KAVRO_SKP_MAX_ANSWER_OUT
#define KAVRO_SKP_MAX_READ_LAST_DECLARE_DATE_OUT 9
#define KAVRO_SKP_MAX_READ_MANAGE_DATA_OUT KAVRO_SKP_MAX_ANSWER_OUT
#define KAVRO_SKP_MAX_READ_CTL_DATA_OUT KAVRO_SKP_MAX_ANSWER_OUT
#define KAVRO_SKP_MAX_BSP_QUERY_INVO_INFO_OUT KAVRO_SKP_MAX_CONVERTED_OUT
#define KAVRO_SKP_MAX_BSP_DISP_INVO_INFO_OUT KAVRO_SKP_MAX_CONVERTED_OUT
#define KAVRO_SKP_MAX_BSP_REQ_RETR_INVO_OUT KAVRO_SKP_MAX_ANSWER_OUT
#define KAVRO_SKP_MAX_QUERY_LAST_DISP_INVO_OUT KAVRO_SKP_MAX_CONVERTED_OUT
#define KAVRO_SKP_MAX_VERIFY_LONG_SKM_OUT KAVRO_SKP_MAX_PROXY_TEXT_OUT
#define KAVRO_SKP_MAX_VERIFY_SHORT_SKM_OUT KAVRO_SKP_MAX_PROXY_TEXT_OUT
#define KAVRO_SKP_MAX_CHECK_SKM_OUT 9
#define KAVRO_SKP_MAX_GET_PLAIN_CHECK_OUT 2
#define KAVRO_SKP_MAX_RTC_OPERATE_ANSWER 255  /* bytes; their count comes back in *lead */
#define KAVRO_SKP_MAX_GET_RTC_RAND_OUT 33
#define KAVRO_SKP_MAX_QUERY_RTC_KEY_STATE_OUT 511
#define KAVRO_SKP_MAX_GET_RTC_TIME_OUT 65
#define KAVRO_SKP_MAX_READ_RTC_INVOICE_OUT 113
#define KAVRO_SKP_MAX_DECRYPT_RTC_INVOICE_OUT 97

/* Interface frame and disk selection. */
/* both; out: KAVRO_SKP_MAX_OPEN_DISK_OUT */
TC_API int TC_CALL TC_OpenDisk(unsigned char DiskType, char* out);
/* both */
TC_API int TC_CALL TC_CloseDisk(unsigned char DiskType);
/* no disk; out: KAVRO_SKP_MAX_GET_LAST_ERR_OUT */
TC_API void TC_CALL TC_GetLastErr(char* out);

/* Text conversions: no disk, no result, no last status. */
/* out: KAVRO_SKP_ASC2HEX_OUT(width) */
TC_API void TC_CALL TC_Asc2Hex(const char* text, unsigned long width, char* out);
/* out: KAVRO_SKP_HEX2ASC_OUT(strlen(hex)) */
TC_API void TC_CALL TC_Hex2Asc(const char* hex, char* out);
/* out: KAVRO_SKP_MAX_INT2HEX_OUT (a width above 127 counts as 127) */
TC_API void TC_CALL TC_Int2Hex(const char* text, unsigned long width, char* out);
/* out: KAVRO_SKP_MAX_HEX2INT_OUT */
TC_API void TC_CALL TC_Hex2Int(const char* hex, char* out);

/* Device information and simple commands. */
/* both; out: KAVRO_SKP_MAX_GET_CUR_STATUS_OUT */
TC_API int TC_CALL TC_GetCurStatus(unsigned char DiskType, char* out);
/* both; out: KAVRO_SKP_MAX_GET_CLOCK_OUT */
TC_API int TC_CALL TC_GetClock(unsigned char DiskType, char* out);
/* both; out: KAVRO_SKP_MAX_QUERY_SPACE_OUT */
TC_API int TC_CALL TC_QuerySpace(unsigned char DiskType, char* out);
/* both; out: KAVRO_SKP_MAX_GET_DISK_VERSION_OUT */
TC_API int TC_CALL TC_GetDiskVersion(unsigned char DiskType, char* out);
/* both; out: KAVRO_SKP_MAX_GET_FACTOR_OUT */
TC_API int TC_CALL TC_GetFactor(unsigned char DiskType, char* out);
/* both; out: KAVRO_SKP_MAX_GET_EXE_RESULT_OUT */
TC_API int TC_CALL TC_GetExeResult(unsigned char DiskType, char* out);
/* both; out: KAVRO_SKP_GET_CHALLENGE_OUT(n), at most KAVRO_SKP_MAX_GET_CHALLENGE_OUT */
TC_API int TC_CALL TC_GetChallenge(unsigned char DiskType, unsigned char n, char* out);
/* both */
TC_API int TC_CALL TC_SelectTaxApp(unsigned char DiskType, unsigned char app);
/* both */
TC_API int TC_CALL TC_CheckPIN(unsigned char DiskType, const char* pin);
/* both */
TC_API int TC_CALL TC_ModifyPIN(unsigned char DiskType, const char* oldPin, const char* newPin);
/* both; out: KAVRO_SKP_MAX_DATA_LINK_READ_OUT (not written when the disk has no further piece) */
TC_API int TC_CALL TC_DataLinkRead(unsigned char DiskType, unsigned char seq, char* out);
/* both */
TC_API int TC_CALL TC_DataLinkWrite(unsigned char DiskType, unsigned char seq, const unsigned char* data, unsigned long length);
/* generation 1; out: KAVRO_SKP_MAX_QUERY_ALL_INVO_TYPE_OUT */
TC_API int TC_CALL TC_QueryAllInvoType(char* out);
/* generation 1 */
TC_API int TC_CALL TC_SelectInvoType(unsigned char type);
/* generation 1; out: KAVRO_SKP_MAX_QUERY_CUR_INVO_TEMP_OUT */
TC_API int TC_CALL TC_QueryCurInvoTemp(char* out);
/* generation 1; out: KAVRO_SKP_MAX_QUERY_CUR_SUM_OUT */
TC_API int TC_CALL TC_QueryCurSum(unsigned char kind, const char* key, char* out);
/* generation 1; out: KAVRO_SKP_MAX_GET_SIGNATURE_OUT */
TC_API int TC_CALL TC_GetSignature(const char* a, const char* b, char* out);
/* generation 1 */
TC_API int TC_CALL TC_SkpRecvDispInvo(const char* hex);

/* Proxy connection: no disk, no result. */
TC_API void TC_CALL TC_SetAddr(const char* address, int port);
TC_API void TC_CALL TC_DisconnectProxy(void);

/* Security operations. */
/* both; out: KAVRO_SKP_MAX_CHECK_DISK_OUT */
TC_API int TC_CALL TC_CheckDisk(unsigned char DiskType, char* out);
/* both */
TC_API int TC_CALL TC_CheckProxy(unsigned char DiskType, unsigned char keyType);
/* both; out: KAVRO_SKP_MAX_ENCRYPT_INSIDE_OUT */
TC_API int TC_CALL TC_EncryptInside(unsigned char DiskType, const char* random, char* out);
/* both */
TC_API int TC_CALL TC_ExeSafeCmd(unsigned char DiskType, const unsigned char* command, unsigned long commandLength, const unsigned char* extra, unsigned long extraLength);
/* no disk; out: KAVRO_SKP_DATA_ENCRYPT_OUT(strlen(data)) */
TC_API int TC_CALL TC_DataEncrypt(const char* keyId, const char* diskNumber, const char* data, const char* factor, char* out);
/* no disk; out: KAVRO_SKP_DATA_ENCRYPT_OUT(strlen(data)) */
TC_API int TC_CALL TC_DataDecrypt(const char* keyId, const char* diskNumber, const char* data, const char* factor, char* out);
/* both; out: KAVRO_SKP_DATA_EN_DECRYPT_OUT(strlen(data)) */
TC_API int TC_CALL TC_DataEnDecrypt(unsigned char DiskType, unsigned char mode, const char* data, char* out);
/* no disk; out: KAVRO_SKP_MAX_QUERY_STATE_OUT */
TC_API int TC_CALL TC_QueryState(const char* diskNumber, char* out);
/* no disk; out: KAVRO_SKP_MAX_CHANGE_STATE_OUT */
TC_API int TC_CALL TC_ChangeState(const char* diskNumber, unsigned char state, char* out);
/* no disk; out: KAVRO_SKP_MAX_CHANGE_JSP_STATE_OUT */
TC_API int TC_CALL TC_ChangeJspState(const char* authorityCode, const char* taxNumber, const char* diskNumber, unsigned char state, char* out);

/* Keys, PINs and registrations. */
/* both */
TC_API int TC_CALL TC_UpdateKey(unsigned char DiskType, const char* keyId, const char* systemId, const char* factor);
/* both */
TC_API int TC_CALL TC_UnlockPIN(unsigned char DiskType);
/* both */
TC_API int TC_CALL TC_DeleteTaxApp(unsigned char DiskType, unsigned char app);
/* no disk; out: KAVRO_SKP_MAX_REG_INVO_TYPE_OUT */
TC_API int TC_CALL TC_RegInvoType(unsigned char operation, const char* diskNumber, const char* invoiceKinds, const char* authorityCode, const char* taxNumber, char* out);
/* no disk; out: KAVRO_SKP_MAX_REG_COMP_TYPE_OUT */
TC_API int TC_CALL TC_RegCompType(unsigned char operation, const char* taxNumber, const char* enterpriseType, char* out);
/* generation 1 */
TC_API int TC_CALL TC_UpdateInvoType(unsigned char invoiceType, unsigned char operation, const char* data);
/* generation 1 */
TC_API int TC_CALL TC_SendCtlData(unsigned char mode, const char* data, const char* secondPart, const char* factor);

/* Digests and RSA.
 * TC_MD5(mode, input, output): no disk; output = 32 upper-case hexadecimal
 * characters and a NUL (KAVRO_SKP_MAX_MD5_OUT). Letters a..z of the input are
 * taken as A..Z before hashing, so "abc" and "ABC" give the same digest (the
 * standard MD5 of "ABC"). Mode 0: input is the text. Other modes: input is a
 * file path; the file is digested as one text, that is up to its first zero
 * byte (bytes after it do not count), so that digests made elsewhere the
 * same way keep matching; an empty file gives the digest of the empty text.
 * Returns -3 for a null or empty text, or a file that cannot be opened or
 * read.
 * TC_RSAValidate(data, key, out): no disk; 256 hexadecimal characters of
 * data, a key text of at least 260 characters (modulus = key bytes 2..129);
 * out = data ^ 65537 mod modulus as 256 lower-case characters
 * (KAVRO_SKP_MAX_RSA_VALIDATE_OUT).
 * TC_GenerateRSAKey(out): generation 1; out: KAVRO_SKP_MAX_GENERATE_RSA_KEY_OUT. */
TC_API int TC_CALL TC_MD5(unsigned char mode, const char* input, char* output);
TC_API int TC_CALL TC_RSAValidate(const char* data, const char* key, char* out);
TC_API int TC_CALL TC_GenerateRSAKey(char* out);

/* Invoices (generation 1). */
/* generation 1; result: KAVRO_SKP_MAX_MAKEOUT_INVO_OUT.
 * Also returns 9: a record of a length the disk cannot take (its length
 * modulo 512 is 64 or 65 bytes); nothing is sent. */
TC_API int TC_CALL TC_MakeoutInvo(unsigned char mode, unsigned char reserved, const char* invoice, char* result);
/* generation 1; detail: KAVRO_SKP_MAX_READ_INVO_DETAIL_OUT */
TC_API int TC_CALL TC_ReadInvoDetail(unsigned char keyKind, unsigned char detailKind, const char* key, char* detail);
/* generation 1; answer: KAVRO_SKP_MAX_INVO_OPERATE_R_OUT */
TC_API int TC_CALL TC_InvoOperateR(unsigned char operation, char* answer);
/* generation 1 */
TC_API int TC_CALL TC_BlankoutInvo(const char* request);
/* generation 1 */
TC_API int TC_CALL TC_RecordInvo(unsigned char recordMode, const char* records);
/* generation 1; status: KAVRO_SKP_MAX_GET_INVO_STATUS_OUT */
TC_API int TC_CALL TC_GetInvoStatus(const char* code, const char* number, char* status);
/* generation 1; list: KAVRO_SKP_MAX_QUERY_INVO_SECTION_OUT */
TC_API int TC_CALL TC_QueryInvoSection(unsigned char section, char* list);
/* generation 1 */
TC_API int TC_CALL TC_DeleteUnusedInvo(unsigned char deleteMode, const char* request);
/* generation 1 */
TC_API int TC_CALL TC_InvoOperateW(unsigned char volumeOp, const char* volumes);
/* generation 1; returned: KAVRO_SKP_MAX_SKP_RETR_BUY_INVO_OUT */
TC_API int TC_CALL TC_SkpRetrBuyInvo(const char* request, char* returned);
/* generation 1; returned: KAVRO_SKP_MAX_QUERY_LAST_RETR_INVO_OUT */
TC_API int TC_CALL TC_QueryLastRetrInvo(char* returned);

/* Declaration data. */
/* generation 2 */
TC_API int TC_CALL TC_WriteDeclareData(const char* text);
/* generation 2; out: KAVRO_SKP_MAX_READ_DECLARE_INDEX_OUT */
TC_API int TC_CALL TC_ReadDeclareIndex(unsigned char selector, unsigned char dataType, char* out);
/* generation 2; out: KAVRO_SKP_MAX_READ_DECLARE_DATA_OUT */
TC_API int TC_CALL TC_ReadDeclareData(const char* header, char* out);
/* generation 1 */
TC_API int TC_CALL TC_WriteSKPDeclareData(const char* text);
/* generation 1; out: KAVRO_SKP_MAX_READ_SKP_DECLARE_INDEX_OUT */
TC_API int TC_CALL TC_ReadSKPDeclareIndex(unsigned char selector, unsigned char dataType, char* out);
/* generation 1; out: KAVRO_SKP_MAX_READ_SKP_DECLARE_DATA_OUT */
TC_API int TC_CALL TC_ReadSKPDeclareData(const char* header, char* out);
/* generation 2; out: KAVRO_SKP_MAX_READ_SKP_DATA_INDEX_OUT */
TC_API int TC_CALL TC_ReadSKPDataIndex(char* out);
/* generation 1; out: KAVRO_SKP_MAX_READ_LAST_DECLARE_DATE_OUT */
TC_API int TC_CALL TC_ReadLastDeclareDate(char* out);

/* Management and login data. */
/* both */
TC_API int TC_CALL TC_WriteManageData(unsigned char DiskType, const char* text);
/* both; out: KAVRO_SKP_MAX_READ_MANAGE_DATA_OUT */
TC_API int TC_CALL TC_ReadManageData(unsigned char DiskType, unsigned char item, char* out);
/* both */
TC_API int TC_CALL TC_UpdateLoginInfo(unsigned char DiskType, unsigned char mode, const char* text);

/* Control data and distributed invoices (generation 2). */
/* generation 2 */
TC_API int TC_CALL TC_WriteCtlData(const char* targetDisk, unsigned char item, const char* ctlData, const char* clockFactor);
/* generation 2; out: KAVRO_SKP_MAX_READ_CTL_DATA_OUT */
TC_API int TC_CALL TC_ReadCtlData(const char* targetDisk, unsigned char index, char* out);
/* generation 2 */
TC_API int TC_CALL TC_DeleteCtlData(const char* targetDisk, unsigned char index);
/* generation 2; out: KAVRO_SKP_MAX_BSP_QUERY_INVO_INFO_OUT */
TC_API int TC_CALL TC_BspQueryInvoInfo(unsigned char kind, char* out);
/* generation 2 */
TC_API int TC_CALL TC_BspWriteInvoInfo(const char* layout, const char* list);
/* generation 2 */
TC_API int TC_CALL TC_BspDeleteInvoInfo(const char* layout, unsigned char mode, const char* item);
/* generation 2; out: KAVRO_SKP_MAX_BSP_DISP_INVO_INFO_OUT */
TC_API int TC_CALL TC_BspDispInvoInfo(const char* targetDisk, unsigned char selector, const char* section, char* out);
/* generation 2; out: KAVRO_SKP_MAX_BSP_REQ_RETR_INVO_OUT */
TC_API int TC_CALL TC_BspReqRetrInvo(const char* targetDisk, unsigned char selector, const char* section, char* out);
/* generation 2 */
TC_API int TC_CALL TC_BspRevokeInvoInfo(const char* targetDisk, unsigned char selector, const char* data);
/* generation 2; out: KAVRO_SKP_MAX_QUERY_LAST_DISP_INVO_OUT */
TC_API int TC_CALL TC_QueryLastDispInvo(unsigned char selector, char* out);

/* Tax control codes. */
/* no disk; result: KAVRO_SKP_MAX_VERIFY_LONG_SKM_OUT */
TC_API int TC_CALL TC_VerifyLongSKM(const char* userName, const char* systemId, const char* diskNo, const char* invoiceDate, unsigned char appType, const char* taxNo, const char* authorityCode, const char* longCode, const char* layout, char* result);
/* no disk; result: KAVRO_SKP_MAX_VERIFY_SHORT_SKM_OUT */
TC_API int TC_CALL TC_VerifyShortSKM(const char* diskNo, const char* invoiceDate, unsigned char appType, const char* taxNo, const char* authorityCode, const char* invoiceData, const char* layout, const char* shortCode, char* result);
/* no disk; out: KAVRO_SKP_MAX_CHECK_SKM_OUT; no last status.
 * Also returns 1: a block of the code is broken (out names the block and the
 * correction), and 2: the blocks are sound but the whole-code check differs. */
TC_API int TC_CALL TC_CheckSKM(unsigned char invoiceType, const char* code, char* out);
/* no disk; out: KAVRO_SKP_MAX_GET_PLAIN_CHECK_OUT; no last status */
TC_API int TC_CALL TC_GetPlainCheck(const char* text, char* out);

/* RTC module. */
/* both; request: length bytes; *lead: the lead byte in, the answer's length
 * out; answer: KAVRO_SKP_MAX_RTC_OPERATE_ANSWER bytes */
TC_API int TC_CALL TC_RTCOperate(unsigned char DiskType, unsigned char requestLength, const unsigned char* request, unsigned char* lead, unsigned char* answer);
/* both; out: KAVRO_SKP_MAX_GET_RTC_RAND_OUT */
TC_API int TC_CALL TC_GetRTCRand(unsigned char DiskType, char* out);
/* both; out: KAVRO_SKP_MAX_QUERY_RTC_KEY_STATE_OUT */
TC_API int TC_CALL TC_QueryRTCKeyState(unsigned char DiskType, char* out);
/* generation 1 and generation 2 (both must be open); out: KAVRO_SKP_MAX_GET_RTC_TIME_OUT */
TC_API int TC_CALL TC_GetRTCTime(char* out);
/* generation 1 */
TC_API int TC_CALL TC_SetRTCTime(const char* data);
/* generation 1 */
TC_API int TC_CALL TC_WriteRTCInvoice(unsigned char mode, const char* data);
/* generation 1; out: KAVRO_SKP_MAX_READ_RTC_INVOICE_OUT */
TC_API int TC_CALL TC_ReadRTCInvoice(unsigned char kind, unsigned char index, char* out);
/* generation 1 */
TC_API int TC_CALL TC_LoadRTCInvoice(unsigned char kind, unsigned char count, const char* startNumber, const char* code);
/* generation 1 */
TC_API int TC_CALL TC_DeleteRTCInvoice(unsigned char kind, unsigned char count, const char* startNumber);
/* no disk; out: KAVRO_SKP_MAX_DECRYPT_RTC_INVOICE_OUT */
TC_API int TC_CALL TC_DecryptRTCInvoice(const char* diskNumber, const char* secondDiskNumber, const char* data, char* out);
/* both */
TC_API int TC_CALL TC_InitializeRTC(unsigned char DiskType, const char* taxNumber, const char* code);
/* both */
TC_API int TC_CALL TC_DeleteRTC(unsigned char DiskType, const char* code);
/* both */
TC_API int TC_CALL TC_SetClock(unsigned char DiskType, const char* clock);

#ifdef __cplusplus
}
#endif

#endif /* KAVRO_SKP_H */
