#include "kavro_skp.h"
#include "interface/globals.h"

// Not built yet: these exports refuse every call with -3.

extern "C" TC_API int TC_CALL TC_WriteRTCInvoice(unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_ReadRTCInvoice(unsigned char, unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_LoadRTCInvoice(unsigned char, unsigned char, char*, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_DeleteRTCInvoice(unsigned char, unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_DecryptRTCInvoice(char*, char*, char*, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_InitializeRTC(unsigned char, char*, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_DeleteRTC(unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_SetClock(unsigned char, char*) { return kErrArgument; }
