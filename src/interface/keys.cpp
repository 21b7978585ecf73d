#include "kavro_skp.h"
#include "interface/globals.h"

// Not built yet: these exports refuse every call with -3.

extern "C" TC_API int TC_CALL TC_UpdateKey(unsigned char, char*, char*, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_UnlockPIN(unsigned char) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_DeleteTaxApp(unsigned char, unsigned char) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_RegInvoType(unsigned char, char*, char*, char*, char*, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_RegCompType(unsigned char, char*, char*, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_UpdateInvoType(unsigned char, unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_SendCtlData(unsigned char, char*, char*, char*) { return kErrArgument; }
