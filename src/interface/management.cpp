#include "kavro_skp.h"
#include "interface/globals.h"

// Not built yet: these exports refuse every call with -3.

extern "C" TC_API int TC_CALL TC_WriteManageData(unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_ReadManageData(unsigned char, unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_UpdateLoginInfo(unsigned char, unsigned char, char*) { return kErrArgument; }
