#include "kavro_skp.h"
#include "interface/globals.h"

// Not built yet: these exports refuse every call with -3.

extern "C" TC_API void TC_CALL TC_SetAddr(char*, int) {}
extern "C" TC_API void TC_CALL TC_DisconnectProxy(void) {}
