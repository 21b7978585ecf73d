// The library's version and the moment it was built.
#pragma once

namespace skp {

// "Mmm dd yyyy hh:mm:ss", fixed when the library is built.
extern const char kBuildDateTime[];

// An ident string kept in the library's file, for programs that find a
// build by reading the file (the exports carry no version):
//   "@(#)KAVRO_SKP 1.0.0 built Mmm dd yyyy hh:mm:ss"
extern const char kBuildIdent[];
inline constexpr char kBuildIdentMarker[] = "@(#)KAVRO_SKP ";

}  // namespace skp
