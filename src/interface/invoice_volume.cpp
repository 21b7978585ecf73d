#include "kavro_skp.h"
#include "interface/globals.h"

// Not built yet: these exports refuse every call with -3.

extern "C" TC_API int TC_CALL TC_InvoOperateW(unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_SkpRetrBuyInvo(char*, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_QueryLastRetrInvo(char*) { return kErrArgument; }
