#include "kavro_skp.h"
#include "interface/globals.h"

// Not built yet: these exports refuse every call with -3.

extern "C" TC_API int TC_CALL TC_OpenDisk(unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_CloseDisk(unsigned char) { return kErrArgument; }
extern "C" TC_API void TC_CALL TC_GetLastErr(char*) {}
