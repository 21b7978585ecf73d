#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> ExpectedExports() {
    std::vector<std::string> names;
    std::ifstream in(SKP_EXPORT_LIST);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) names.push_back(line);
    return names;
}

TEST(SharedLibrary, LoadsAndHasEveryExport) {
    void* lib = dlopen(SKP_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const auto names = ExpectedExports();
    EXPECT_EQ(names.size(), 96u);
    for (const auto& n : names) EXPECT_NE(dlsym(lib, n.c_str()), nullptr) << n;
    dlclose(lib);
}

TEST(SharedLibrary, ExportsOnlyTheTcNames) {
    const std::string cmd = std::string("nm -D --defined-only '") + SKP_SHARED_LIBRARY + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> defined;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        const auto sp = s.rfind(' ');
        std::string name = sp == std::string::npos ? s : s.substr(sp + 1);
        const auto at = name.find('@');
        if (at != std::string::npos) name = name.substr(0, at);
        const char kind = sp != std::string::npos && sp >= 1 ? s[sp - 1] : '?';
        if (kind == 'A') continue;  // the version node itself
        defined.push_back(name);
    }
    ASSERT_EQ(pclose(p), 0);
    auto expected = ExpectedExports();
    std::sort(expected.begin(), expected.end());
    std::sort(defined.begin(), defined.end());
    EXPECT_EQ(defined, expected);
}

}  // namespace
