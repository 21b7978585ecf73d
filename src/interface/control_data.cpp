#include "kavro_skp.h"
#include "interface/globals.h"

// Not built yet: these exports refuse every call with -3.

extern "C" TC_API int TC_CALL TC_WriteCtlData(char*, unsigned char, char*, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_ReadCtlData(char*, unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_DeleteCtlData(char*, unsigned char) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_BspQueryInvoInfo(unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_BspWriteInvoInfo(char*, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_BspDeleteInvoInfo(char*, unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_BspDispInvoInfo(char*, unsigned char, char*, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_BspReqRetrInvo(char*, unsigned char, char*, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_BspRevokeInvoInfo(char*, unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_QueryLastDispInvo(unsigned char, char*) { return kErrArgument; }
