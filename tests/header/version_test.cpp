// The header's version macros against the library's own version: the build
// ident the library file carries ("@(#)KAVRO_SKP 1.0.0 built ...") and the
// CMake project version the build was configured with.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "kavro_skp.h"
#include "version/build_info.h"

namespace {

#define SKP_STR2(x) #x
#define SKP_STR(x) SKP_STR2(x)

// The macros are integers a preprocessor can compare.
#if KAVRO_SKP_VERSION_MAJOR < 1 || KAVRO_SKP_VERSION_MINOR < 0 || KAVRO_SKP_VERSION_PATCH < 0
#error "the version macros are not integers"
#endif

// The version in the library file's build ident, "" when it has none.
std::string LibraryIdentVersion(const std::string& file) {
    std::ifstream f(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    const std::size_t at = bytes.find(skp::kBuildIdentMarker);
    if (at == std::string::npos) return "";
    const std::size_t begin = at + std::string(skp::kBuildIdentMarker).size();
    const std::size_t end = bytes.find(' ', begin);
    return end == std::string::npos ? "" : bytes.substr(begin, end - begin);
}

TEST(HeaderVersion, StringIsMajorMinorPatch) {
    EXPECT_STREQ(KAVRO_SKP_VERSION_STRING, SKP_STR(KAVRO_SKP_VERSION_MAJOR) "." SKP_STR(
                                               KAVRO_SKP_VERSION_MINOR) "." SKP_STR(KAVRO_SKP_VERSION_PATCH));
}

TEST(HeaderVersion, MatchesTheProjectVersion) { EXPECT_STREQ(KAVRO_SKP_VERSION_STRING, SKP_CMAKE_PROJECT_VERSION); }

TEST(HeaderVersion, MatchesTheLibrarysBuildIdent) {
    EXPECT_EQ(LibraryIdentVersion(SKP_SHARED_LIBRARY), KAVRO_SKP_VERSION_STRING) << SKP_SHARED_LIBRARY;
}

}  // namespace
