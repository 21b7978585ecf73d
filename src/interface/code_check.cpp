#include "kavro_skp.h"
#include "interface/globals.h"

// Not built yet: these exports refuse every call with -3.

extern "C" TC_API int TC_CALL TC_CheckSKM(unsigned char, char*, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_GetPlainCheck(char*, char*) { return kErrArgument; }
