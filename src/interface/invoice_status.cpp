#include "kavro_skp.h"
#include "interface/globals.h"

// Not built yet: these exports refuse every call with -3.

extern "C" TC_API int TC_CALL TC_BlankoutInvo(char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_RecordInvo(unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_GetInvoStatus(char*, char*, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_QueryInvoSection(unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_DeleteUnusedInvo(unsigned char, char*) { return kErrArgument; }
