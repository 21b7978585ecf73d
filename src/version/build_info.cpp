#include "version/build_info.h"

#ifndef SKP_PROJECT_VERSION
#define SKP_PROJECT_VERSION "0.0.0"
#endif

namespace skp {

const char kBuildDateTime[] = __DATE__ " " __TIME__;

// Kept by the linker although nothing in the library reads it.
[[gnu::used]] const char kBuildIdent[] = "@(#)KAVRO_SKP " SKP_PROJECT_VERSION " built " __DATE__ " " __TIME__;

}  // namespace skp
