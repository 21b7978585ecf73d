#include "kavro_skp.h"
#include "interface/globals.h"

// Not built yet: these exports refuse every call with -3.

extern "C" TC_API int TC_CALL TC_MD5(unsigned char, char*, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_RSAValidate(char*, char*, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_GenerateRSAKey(char*) { return kErrArgument; }
