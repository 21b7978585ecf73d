#include "kavro_skp.h"
#include "interface/globals.h"

// Not built yet: these exports refuse every call with -3.

extern "C" TC_API int TC_CALL TC_CheckDisk(unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_CheckProxy(unsigned char, unsigned char) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_EncryptInside(unsigned char, char*, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_ExeSafeCmd(unsigned char, unsigned char*, unsigned long, unsigned char*, unsigned long) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_DataEncrypt(char*, char*, char*, char*, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_DataDecrypt(char*, char*, char*, char*, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_DataEnDecrypt(unsigned char, unsigned char, char*, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_QueryState(char*, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_ChangeState(char*, unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_ChangeJspState(char*, char*, char*, unsigned char, char*) { return kErrArgument; }
