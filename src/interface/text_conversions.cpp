#include "kavro_skp.h"
#include "interface/globals.h"

// Not built yet: these exports refuse every call with -3.

extern "C" TC_API void TC_CALL TC_Asc2Hex(char*, unsigned long, char*) {}
extern "C" TC_API void TC_CALL TC_Hex2Asc(char*, char*) {}
extern "C" TC_API void TC_CALL TC_Int2Hex(char*, unsigned long, char*) {}
extern "C" TC_API void TC_CALL TC_Hex2Int(char*, char*) {}
