#include "kavro_skp.h"
#include "interface/globals.h"

// Not built yet: these exports refuse every call with -3.

extern "C" TC_API int TC_CALL TC_WriteDeclareData(char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_ReadDeclareIndex(unsigned char, unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_ReadDeclareData(char*, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_WriteSKPDeclareData(char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_ReadSKPDeclareIndex(unsigned char, unsigned char, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_ReadSKPDeclareData(char*, char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_ReadSKPDataIndex(char*) { return kErrArgument; }
extern "C" TC_API int TC_CALL TC_ReadLastDeclareDate(char*) { return kErrArgument; }
