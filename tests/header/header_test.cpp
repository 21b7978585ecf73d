// The public header against the export list (KAVRO_SKP.def) and against the
// definitions in src/interface/: the same 96 names, and through decltype the
// same type for each. The definitions' prototypes are read from the sources
// at configure time (definitions.inc) and declared here again, beside the
// header's: a parameter whose type differs, a const among them, makes this
// test fail to build or its static_assert fire.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>

#include "kavro_skp.h"

namespace from_definitions {
#define SKP_DEFINITION(name, declaration) extern "C" declaration;
#include "definitions.inc"
#undef SKP_DEFINITION
}  // namespace from_definitions

namespace {

#define SKP_DEFINITION(name, declaration)                                                  \
    static_assert(std::is_same_v<decltype(&::name), decltype(&from_definitions::name)>,  \
                  #name ": the header's type differs from the definition's");
#include "definitions.inc"
#undef SKP_DEFINITION

std::string FileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::set<std::string> Matches(const std::string& text, const std::regex& pattern) {
    std::set<std::string> names;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) names.insert((*it)[1]);
    return names;
}

std::set<std::string> ExportList() {
    return Matches(FileText(SKP_SOURCE_DIR "/src/interface/KAVRO_SKP.def"), std::regex(R"(\n[ \t]+(TC_\w+))"));
}

TEST(Header, PrototypesAreTheExportList) {
    const std::set<std::string> exports = ExportList();
    EXPECT_EQ(exports.size(), 96u);
    const std::string header = FileText(SKP_SOURCE_DIR "/include/kavro_skp.h");
    EXPECT_EQ(Matches(header, std::regex(R"(TC_API \w+ TC_CALL (TC_\w+)\()")), exports);
}

TEST(Header, EveryExportIsDefinedOnceWithTheHeadersType) {
    // The static_asserts above compare the types; here the names.
    std::multiset<std::string> defined;
#define SKP_DEFINITION(name, declaration) defined.insert(#name);
#include "definitions.inc"
#undef SKP_DEFINITION
    EXPECT_EQ(std::set<std::string>(defined.begin(), defined.end()), ExportList());
    EXPECT_EQ(defined.size(), 96u);
}

}  // namespace
