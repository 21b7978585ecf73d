#include "kavro_skp.h"
#include "interface/globals.h"

// Not built yet: these exports refuse every call with -3.

extern "C" TC_API int TC_CALL TC_RTCOperate(unsigned char, unsigned char, unsigned char*, unsigned char*, unsigned char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_GetRTCRand(unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_QueryRTCKeyState(unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_GetRTCTime(char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_SetRTCTime(char*) { return kErrArgument; }
