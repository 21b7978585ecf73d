#include "kavro_skp.h"
#include "interface/globals.h"

// Not built yet: these exports refuse every call with -3.

extern "C" TC_API int TC_CALL TC_GetCurStatus(unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_GetClock(unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_QuerySpace(unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_GetDiskVersion(unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_GetFactor(unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_GetExeResult(unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_GetChallenge(unsigned char, unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_SelectTaxApp(unsigned char, unsigned char) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_CheckPIN(unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_ModifyPIN(unsigned char, char*, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_DataLinkRead(unsigned char, unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_DataLinkWrite(unsigned char, unsigned char, unsigned char*, unsigned long) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_QueryAllInvoType(char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_SelectInvoType(unsigned char) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_QueryCurInvoTemp(char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_QueryCurSum(unsigned char, char*, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_GetSignature(char*, char*, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_SkpRecvDispInvo(char*) { return kErrArgument; }
