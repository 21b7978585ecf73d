/*
 * KAVRO_SKP: the library through which invoicing software drives a tax
 * control disk (generations 1 and 2), its RTC module and the security proxy.
 *
 * Every export returns one of the result codes below (or nothing, where its
 * declaration says void). Texts are NUL-terminated byte strings; output
 * buffers belong to the caller and must be large enough for the output the
 * export writes. The status code of the last device command or proxy request
 * is read with TC_GetLastErr.
 */
#ifndef KAVRO_SKP_H
#define KAVRO_SKP_H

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

/* Result codes. */
#define TC_OK 0
#define TC_ERR_DEVICE (-1)     /* a device command failed; status in TC_GetLastErr */
#define TC_ERR_NOT_OPEN (-2)   /* the selected disk is not open */
#define TC_ERR_ARGUMENT (-3)   /* bad argument, bad DiskType or malformed answer */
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
#define TC_TRANSPORT_NO_DISK 0xF101u    /* no disk / malformed answer */

/* Proxy client codes. */
#define TC_PROXY_CONNECT 0x80000000u
#define TC_PROXY_SEND 0x80010000u
#define TC_PROXY_RECEIVE 0x80020000u
#define TC_PROXY_BAD_VERIFY 0x80020002u
#define TC_PROXY_EMPTY_ELEMENT 0x80020003u
#define TC_PROXY_MISSING_ELEMENT 0x80020004u
#define TC_PROXY_BAD_LENGTH 0x80020005u
#define TC_PROXY_NO_KEY 0x80030000u     /* the proxy key table is not configured */

/* Interface frame and disk selection. */
TC_API int TC_CALL TC_OpenDisk(unsigned char DiskType, char* out);
TC_API int TC_CALL TC_CloseDisk(unsigned char DiskType);
TC_API void TC_CALL TC_GetLastErr(char* out);

/* Text conversions. */
TC_API void TC_CALL TC_Asc2Hex(char* text, unsigned long width, char* out);
TC_API void TC_CALL TC_Hex2Asc(char* hex, char* out);
TC_API void TC_CALL TC_Int2Hex(char* text, unsigned long width, char* out);
TC_API void TC_CALL TC_Hex2Int(char* hex, char* out);

/* Device information and simple commands. */
TC_API int TC_CALL TC_GetCurStatus(unsigned char DiskType, char* out);
TC_API int TC_CALL TC_GetClock(unsigned char DiskType, char* out);
TC_API int TC_CALL TC_QuerySpace(unsigned char DiskType, char* out);
TC_API int TC_CALL TC_GetDiskVersion(unsigned char DiskType, char* out);
TC_API int TC_CALL TC_GetFactor(unsigned char DiskType, char* out);
TC_API int TC_CALL TC_GetExeResult(unsigned char DiskType, char* out);
TC_API int TC_CALL TC_GetChallenge(unsigned char DiskType, unsigned char n, char* out);
TC_API int TC_CALL TC_SelectTaxApp(unsigned char DiskType, unsigned char app);
TC_API int TC_CALL TC_CheckPIN(unsigned char DiskType, char* pin);
TC_API int TC_CALL TC_ModifyPIN(unsigned char DiskType, char* oldPin, char* newPin);
TC_API int TC_CALL TC_DataLinkRead(unsigned char DiskType, unsigned char seq, char* out);
TC_API int TC_CALL TC_DataLinkWrite(unsigned char DiskType, unsigned char seq, unsigned char* data, unsigned long length);
TC_API int TC_CALL TC_QueryAllInvoType(char* out);
TC_API int TC_CALL TC_SelectInvoType(unsigned char type);
TC_API int TC_CALL TC_QueryCurInvoTemp(char* out);
TC_API int TC_CALL TC_QueryCurSum(unsigned char kind, char* key, char* out);
TC_API int TC_CALL TC_GetSignature(char* a, char* b, char* out);
TC_API int TC_CALL TC_SkpRecvDispInvo(char* hex);

/* Proxy connection. */
TC_API void TC_CALL TC_SetAddr(char* address, int port);
TC_API void TC_CALL TC_DisconnectProxy(void);

/* Security operations. */
TC_API int TC_CALL TC_CheckDisk(unsigned char DiskType, char* out);
TC_API int TC_CALL TC_CheckProxy(unsigned char DiskType, unsigned char keyType);
TC_API int TC_CALL TC_EncryptInside(unsigned char DiskType, char* random, char* out);
TC_API int TC_CALL TC_ExeSafeCmd(unsigned char DiskType, unsigned char* command, unsigned long commandLength, unsigned char* extra, unsigned long extraLength);
TC_API int TC_CALL TC_DataEncrypt(char* keyId, char* diskNumber, char* data, char* factor, char* out);
TC_API int TC_CALL TC_DataDecrypt(char* keyId, char* diskNumber, char* data, char* factor, char* out);
TC_API int TC_CALL TC_DataEnDecrypt(unsigned char DiskType, unsigned char mode, char* data, char* out);
TC_API int TC_CALL TC_QueryState(char* diskNumber, char* out);
TC_API int TC_CALL TC_ChangeState(char* diskNumber, unsigned char state, char* out);
TC_API int TC_CALL TC_ChangeJspState(char* authorityCode, char* taxNumber, char* diskNumber, unsigned char state, char* out);

/* Keys, PINs and registrations. */
TC_API int TC_CALL TC_UpdateKey(unsigned char DiskType, char* keyId, char* systemId, char* factor);
TC_API int TC_CALL TC_UnlockPIN(unsigned char DiskType);
TC_API int TC_CALL TC_DeleteTaxApp(unsigned char DiskType, unsigned char app);
TC_API int TC_CALL TC_RegInvoType(unsigned char operation, char* diskNumber, char* invoiceKinds, char* authorityCode, char* taxNumber, char* out);
TC_API int TC_CALL TC_RegCompType(unsigned char operation, char* taxNumber, char* enterpriseType, char* out);
TC_API int TC_CALL TC_UpdateInvoType(unsigned char invoiceType, unsigned char operation, char* data);
TC_API int TC_CALL TC_SendCtlData(unsigned char mode, char* data, char* secondPart, char* factor);

/* Digests and RSA.
 * TC_MD5(mode, input, output): output = 32 upper-case hexadecimal characters
 * and a NUL. Letters a..z of the input are taken as A..Z before hashing, so
 * "abc" and "ABC" give the same digest (the standard MD5 of "ABC").
 * Mode 0: input is the text. Other modes: input is a file path; the file is
 * digested as one text, that is up to its first zero byte (bytes after it do
 * not count), so that digests made elsewhere the same way keep matching; an
 * empty file gives the digest of the empty text. Returns -3 for a null or
 * empty text, or a file that cannot be opened or read.
 * TC_RSAValidate(data, key, out): 256 hexadecimal characters of data, a key
 * text of at least 260 characters (modulus = key bytes 2..129); out = data ^
 * 65537 mod modulus as 256 lower-case characters. */
TC_API int TC_CALL TC_MD5(unsigned char mode, char* input, char* output);
TC_API int TC_CALL TC_RSAValidate(char* data, char* key, char* out);
TC_API int TC_CALL TC_GenerateRSAKey(char* out);

/* Invoices (generation 1). */
TC_API int TC_CALL TC_MakeoutInvo(unsigned char mode, unsigned char reserved, char* invoice, char* result);
TC_API int TC_CALL TC_ReadInvoDetail(unsigned char keyKind, unsigned char detailKind, char* key, char* detail);
TC_API int TC_CALL TC_InvoOperateR(unsigned char operation, char* answer);
TC_API int TC_CALL TC_BlankoutInvo(char* request);
TC_API int TC_CALL TC_RecordInvo(unsigned char recordMode, char* records);
TC_API int TC_CALL TC_GetInvoStatus(char* code, char* number, char* status);
TC_API int TC_CALL TC_QueryInvoSection(unsigned char section, char* list);
TC_API int TC_CALL TC_DeleteUnusedInvo(unsigned char deleteMode, char* request);
TC_API int TC_CALL TC_InvoOperateW(unsigned char volumeOp, char* volumes);
TC_API int TC_CALL TC_SkpRetrBuyInvo(char* request, char* returned);
TC_API int TC_CALL TC_QueryLastRetrInvo(char* returned);

/* Declaration data. */
TC_API int TC_CALL TC_WriteDeclareData(char* text);
TC_API int TC_CALL TC_ReadDeclareIndex(unsigned char selector, unsigned char dataType, char* out);
TC_API int TC_CALL TC_ReadDeclareData(char* header, char* out);
TC_API int TC_CALL TC_WriteSKPDeclareData(char* text);
TC_API int TC_CALL TC_ReadSKPDeclareIndex(unsigned char selector, unsigned char dataType, char* out);
TC_API int TC_CALL TC_ReadSKPDeclareData(char* header, char* out);
TC_API int TC_CALL TC_ReadSKPDataIndex(char* out);
TC_API int TC_CALL TC_ReadLastDeclareDate(char* out);

/* Management and login data. */
TC_API int TC_CALL TC_WriteManageData(unsigned char DiskType, char* text);
TC_API int TC_CALL TC_ReadManageData(unsigned char DiskType, unsigned char item, char* out);
TC_API int TC_CALL TC_UpdateLoginInfo(unsigned char DiskType, unsigned char mode, char* text);

/* Control data and distributed invoices (generation 2). */
TC_API int TC_CALL TC_WriteCtlData(char* targetDisk, unsigned char item, char* ctlData, char* clockFactor);
TC_API int TC_CALL TC_ReadCtlData(char* targetDisk, unsigned char index, char* out);
TC_API int TC_CALL TC_DeleteCtlData(char* targetDisk, unsigned char index);
TC_API int TC_CALL TC_BspQueryInvoInfo(unsigned char kind, char* out);
TC_API int TC_CALL TC_BspWriteInvoInfo(char* layout, char* list);
TC_API int TC_CALL TC_BspDeleteInvoInfo(char* layout, unsigned char mode, char* item);
TC_API int TC_CALL TC_BspDispInvoInfo(char* targetDisk, unsigned char selector, char* section, char* out);
TC_API int TC_CALL TC_BspReqRetrInvo(char* targetDisk, unsigned char selector, char* section, char* out);
TC_API int TC_CALL TC_BspRevokeInvoInfo(char* targetDisk, unsigned char selector, char* data);
TC_API int TC_CALL TC_QueryLastDispInvo(unsigned char selector, char* out);

/* Tax control codes. */
TC_API int TC_CALL TC_VerifyLongSKM(char* userName, char* systemId, char* diskNo, char* invoiceDate, unsigned char appType, char* taxNo, char* authorityCode, char* longCode, char* layout, char* result);
TC_API int TC_CALL TC_VerifyShortSKM(char* diskNo, char* invoiceDate, unsigned char appType, char* taxNo, char* authorityCode, char* invoiceData, char* layout, char* shortCode, char* result);
TC_API int TC_CALL TC_CheckSKM(unsigned char invoiceType, char* code, char* out);
TC_API int TC_CALL TC_GetPlainCheck(char* text, char* out);

/* RTC module. */
TC_API int TC_CALL TC_RTCOperate(unsigned char DiskType, unsigned char requestLength, unsigned char* request, unsigned char* lead, unsigned char* answer);
TC_API int TC_CALL TC_GetRTCRand(unsigned char DiskType, char* out);
TC_API int TC_CALL TC_QueryRTCKeyState(unsigned char DiskType, char* out);
TC_API int TC_CALL TC_GetRTCTime(char* out);
TC_API int TC_CALL TC_SetRTCTime(char* data);
TC_API int TC_CALL TC_WriteRTCInvoice(unsigned char mode, char* data);
TC_API int TC_CALL TC_ReadRTCInvoice(unsigned char kind, unsigned char index, char* out);
TC_API int TC_CALL TC_LoadRTCInvoice(unsigned char kind, unsigned char count, char* startNumber, char* code);
TC_API int TC_CALL TC_DeleteRTCInvoice(unsigned char kind, unsigned char count, char* startNumber);
TC_API int TC_CALL TC_DecryptRTCInvoice(char* diskNumber, char* secondDiskNumber, char* data, char* out);
TC_API int TC_CALL TC_InitializeRTC(unsigned char DiskType, char* taxNumber, char* code);
TC_API int TC_CALL TC_DeleteRTC(unsigned char DiskType, char* code);
TC_API int TC_CALL TC_SetClock(unsigned char DiskType, char* clock);

#ifdef __cplusplus
}
#endif

#endif /* KAVRO_SKP_H */
