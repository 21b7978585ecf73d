// skptool run as a process: the demo end to end, the trace of the log it
// leaves, the offline code check, and invoice files refused before anything
// reaches the disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_server.h"

#include "support/temp_files.h"

namespace {

struct Outcome {
    int exit = -1;
    std::string out, err;
};

using skp::test::ReadFile;
using skp::test::WriteFile;

class TempDir : public skp::test::TempDir {
public:
    TempDir() : skp::test::TempDir("skptool-test") {}
};

// Runs a program with args; env entries "NAME=value" are added, "NAME=" unsets.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    TempDir io;
    const std::string outPath = io.File("out"), errPath = io.File("err");
    Outcome r;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(o, 1);
        ::dup2(e, 2);
        // The library's settings of the test's own environment stay out.
        ::unsetenv("KAVRO_SKP_DISK_BUS");
        ::unsetenv("KAVRO_SKP_KEY_FILE");
        ::unsetenv("SKPTOOL_PIN");
        ::unsetenv("SKPTOOL_LIBRARY");
        for (const std::string& kv : env) {
            const auto eq = kv.find('=');
            if (eq + 1 == kv.size())
                ::unsetenv(kv.substr(0, eq).c_str());
            else
                ::setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
        }
        std::vector<char*> argv;
        std::string exe = program;
        argv.push_back(exe.data());
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        // A tool that waits for ever (on a FIFO, say) ends with the test.
        ::alarm(60);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(outPath);
    r.err = ReadFile(errPath);
    return r;
}

// Runs skptool.
Outcome Tool(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return RunProgram(SKP_TOOL_EXE, args, env);
}

// The text after "label" up to the end of its line, "" when absent.
std::string LineAfter(const std::string& text, const std::string& label) {
    const auto at = text.find(label);
    if (at == std::string::npos) return "";
    const auto begin = at + label.size();
    return text.substr(begin, text.find('\n', begin) - begin);
}

std::size_t Lines(const std::string& s) {
    std::size_t n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

// A sound printed long code of invoice type 2 (four blocks of 36 symbols).
const std::string kSoundCode =
    "025757<4-7355+76/5393->166/*6891+1<>0+/9814<590812+80*<770600/4>+<8*852*+1993-44/3*>->987*+3<90145//<*3-++0>/"
    "301024**>9+906+7647629<7**57<>5-<25";

std::string Today() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char b[48];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return b;
}

// The demo on its own copy of the library, so that the log it leaves is its
// own (the log folder follows the library's folder); then the trace of it.
TEST(SkptoolDemo, WalksTheMainRoadAndItsLogTraces) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string lib = dir.File("libKAVRO_SKP.so");
    WriteFile(lib, ReadFile(SKP_SHARED_LIBRARY));
    const Outcome demo = Tool({"--library", lib, "demo"});
    ASSERT_EQ(demo.exit, 0) << demo.out << demo.err;
    for (const char* step : {"[1/8] open", "[2/8] check the PIN", "[3/8] select invoice type 2", "[4/8] issue",
                             "[5/8] read", "[6/8] check the long code offline", "[7/8] verify", "[8/8] close"})
        EXPECT_NE(demo.out.find(step), std::string::npos) << step;
    EXPECT_EQ(demo.out.find("FAILED"), std::string::npos) << demo.out;
    EXPECT_NE(demo.out.find("invoice code    144000002001"), std::string::npos) << demo.out;
    EXPECT_NE(demo.out.find("invoice number  00000001"), std::string::npos) << demo.out;
    EXPECT_NE(demo.out.find("short code      02"), std::string::npos) << demo.out;
    EXPECT_NE(demo.out.find("long code       02"), std::string::npos) << demo.out;
    EXPECT_NE(demo.out.find("every field as issued"), std::string::npos) << demo.out;
    EXPECT_NE(demo.out.find("TC_CheckSKM(2, the issued code) -> 0"), std::string::npos) << demo.out;
    EXPECT_NE(demo.out.find("every step gave the expected result"), std::string::npos);
    // The PIN is not shown.
    EXPECT_EQ(demo.out.find("88888888"), std::string::npos);

    const std::string log = dir.File("_skplog/_" + Today() + ".log");
    ASSERT_NE(demo.out.find(log), std::string::npos) << demo.out;
    const Outcome trace = Tool({"trace", log});
    ASSERT_EQ(trace.exit, 0) << trace.err;
    for (const char* line : {"gen 1  open (0x01)  receive", "check PIN (0x12)  send A=00 B=00, sent 8 bytes, masked",
                             "select invoice type (0x21)", "issue invoice (0x09)  send", "invoice detail request (0x0E)",
                             "data-link read (0x28)  receive A=00 B=02  -> 0000d200: the disk has no further piece",
                             "close (0x02)", "proxy message: <?XML", " 0 answered with a failure"})
        EXPECT_NE(trace.out.find(line), std::string::npos) << line << "\n" << trace.out;
    // The PIN never reached the log.
    EXPECT_EQ(ReadFile(log).find("3838383838383838"), std::string::npos);
}

// The demo names the file the log really went to: the folder of
// KAVRO_SKP_LOG_DIR, or the per-user folder when the library's own cannot be
// made (a file stands in its place), not the folder beside the library.
TEST(SkptoolDemo, NamesTheLogItWrote) {
    struct Case {
        bool logDir;       // KAVRO_SKP_LOG_DIR names dir/chosen
        bool blockOwn;     // a file named _skplog beside the library
        const char* at;    // where the log must be, inside the test's folder
    };
    const Case cases[] = {
        {true, false, "chosen"},
        {false, true, "state/kavro_skp/_skplog"},
        {false, false, "_skplog"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string lib = dir.File("libKAVRO_SKP.so");
        WriteFile(lib, ReadFile(SKP_SHARED_LIBRARY));
        if (c.blockOwn) WriteFile(dir.File("_skplog"), "not a folder\n");
        const Outcome demo = Tool({"--library", lib, "demo"},
                                  {"KAVRO_SKP_LOG_DIR=" + (c.logDir ? dir.File("chosen") : std::string()),
                                   "XDG_STATE_HOME=" + dir.File("state")});
        ASSERT_EQ(demo.exit, 0) << c.at << "\n" << demo.out << demo.err;
        const std::string log = dir.File(std::string(c.at) + "/_" + Today() + ".log");
        EXPECT_NE(demo.out.find("log            " + log + " (skptool trace " + log + ")"), std::string::npos)
            << c.at << "\n" << demo.out;
        EXPECT_NE(ReadFile(log).find("SCSI PROC START"), std::string::npos) << log;
    }
}

// SKPTOOL_LIBRARY names the library for every command that loads one, the
// demo as much as the others.
TEST(SkptoolLibrary, TheOneNamedInTheEnvironmentIsLoaded) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string lib = dir.File("libKAVRO_SKP.so");
    WriteFile(lib, ReadFile(SKP_SHARED_LIBRARY));
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"demo"}, "library        " + lib + "\n"},
        {{"--bus", "127.0.0.1:1", "list"}, "library      " + lib + "\n"},
    };
    for (const auto& c : cases) {
        const Outcome r = Tool(c.args, {"SKPTOOL_LIBRARY=" + lib});
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.args.back() << "\n" << r.out << r.err;
    }
}

// --version names the file loaded and the build kept in it: the same build
// that the library writes to its log when it opens a disk, and the same
// version as skptool's. skp-emulator holds the same core.
TEST(SkptoolVersion, NamesTheLoadedLibraryAndTheBuildItLogs) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string lib = dir.File("libKAVRO_SKP.so");
    WriteFile(lib, ReadFile(SKP_SHARED_LIBRARY));
    const Outcome v = Tool({"--library", lib, "--version"});
    ASSERT_EQ(v.exit, 0) << v.out << v.err;
    const std::string tool = LineAfter(v.out, "skptool ");
    ASSERT_FALSE(tool.empty()) << v.out;
    EXPECT_EQ(LineAfter(v.out, "library      "), lib);
    const std::string build = LineAfter(v.out, "build        ");
    ASSERT_EQ(build.rfind("KAVRO_SKP " + tool + " built ", 0), 0u) << v.out;
    const std::string built = build.substr(("KAVRO_SKP " + tool + " built ").size());

    skp::emu::InProcessEmulator emu({1});
    std::string error;
    ASSERT_TRUE(emu.Start(error)) << error;
    const Outcome info = Tool({"--library", lib, "--bus", emu.Bus(), "info"});
    ASSERT_EQ(info.exit, 0) << info.out << info.err;
    EXPECT_EQ(LineAfter(ReadFile(dir.File("_skplog/_" + Today() + ".log")), "this dll make datetime is : "), built);

    const Outcome emulator = RunProgram(SKP_EMULATOR_EXE, {"--version"}, {});
    EXPECT_EQ(emulator.exit, 0) << emulator.err;
    EXPECT_EQ(LineAfter(emulator.out, "skp-emulator "), tool) << emulator.out;
    EXPECT_EQ(LineAfter(emulator.out, "core "), build) << emulator.out;
}

// Without a library to load, --version still says skptool's own version
// and why the library is missing, with the exit code of a missing library.
TEST(SkptoolVersion, SaysWhyNoLibraryWasLoaded) {
    const Outcome v = Tool({"--version"}, {"SKPTOOL_LIBRARY=/nonexistent/libKAVRO_SKP.so"});
    EXPECT_EQ(v.exit, 3);
    EXPECT_FALSE(LineAfter(v.out, "skptool ").empty()) << v.out;
    EXPECT_NE(LineAfter(v.out, "library      not loaded: ").find("cannot load /nonexistent/libKAVRO_SKP.so"),
              std::string::npos)
        << v.out;
}

// skp-emulator answers --help with every option it takes, before it starts
// anything; a wrong option is still refused with the usage.
TEST(EmulatorUsage, HelpNamesEveryOption) {
    const Outcome help = RunProgram(SKP_EMULATOR_EXE, {"--help"}, {});
    EXPECT_EQ(help.exit, 0) << help.err;
    for (const char* option : {"--bus", "--disks", "--state", "--log", "--quiet", "--proxy", "--key-file", "--help",
                               "--version"})
        EXPECT_NE(help.out.find(std::string("  ") + option + " "), std::string::npos) << option << "\n" << help.out;
    const Outcome wrong = RunProgram(SKP_EMULATOR_EXE, {"--frobnicate"}, {});
    EXPECT_EQ(wrong.exit, 2);
    EXPECT_NE(wrong.err.find("unknown option --frobnicate"), std::string::npos) << wrong.err;
    EXPECT_NE(wrong.err.find("usage: skp-emulator"), std::string::npos) << wrong.err;
}

TEST(SkptoolCheckCode, SoundBrokenAndRefusedCodes) {
    Outcome r = Tool({"check-code", "2", kSoundCode});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("-> 0: sound"), std::string::npos) << r.out;

    // Symbol 43 (block 2, byte 3) changed from '4' to '9': the right pair is named.
    std::string broken = kSoundCode;
    ASSERT_EQ(broken.substr(42, 2), "4<");
    broken[42] = '9';
    r = Tool({"check-code", "2", broken});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.out.find("block 2, byte 3 of the block should read '4<' (characters 43-44 of the code read '9<')"),
              std::string::npos)
        << r.out;

    // The wrong type for its length, a code of another length: refused.
    r = Tool({"check-code", "4", kSoundCode});
    EXPECT_EQ(r.exit, 2);
    EXPECT_NE(r.out.find("-> -3: refused"), std::string::npos) << r.out;
    r = Tool({"check-code", "x", kSoundCode});
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(Lines(r.err), 1u) << r.err;

    // --type as everywhere else gives the same answer as the positional type.
    r = Tool({"check-code", "--type", "2", kSoundCode});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("-> 0: sound"), std::string::npos) << r.out;
    // A character outside the code's alphabet is named before the library is asked.
    std::string foreign = kSoundCode;
    foreign[9] = 'A';
    r = Tool({"check-code", "--type", "2", foreign});
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("character 10 of the code, 'A', is not in the code's alphabet"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(SkptoolTrace, WithoutAFileTodaysLogIsFound) {
    TempDir logs;
    char name[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(name, sizeof name, "_%Y-%m-%d.log", &tm);
    // The library's folder and the per-user state folder are the test's too.
    const std::string library = logs.File("libKAVRO_SKP.so");
    Outcome r = Tool({"--library", library, "trace"}, {"KAVRO_SKP_LOG_DIR=" + logs.Path(), "XDG_STATE_HOME=" + logs.Path()});
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find(std::string("no log of today (") + name + ") in " + logs.Path()), std::string::npos) << r.err;
    WriteFile(logs.File(name), "2015-02-12 17:54:59 00001a2b cmd  : FE0100000000000000000000000000" "00\n");
    r = Tool({"trace"}, {"KAVRO_SKP_LOG_DIR=" + logs.Path()});
    EXPECT_NE(r.err.find("trace " + logs.File(name)), std::string::npos) << r.out << r.err;
}

// The folders are looked at in the library's order: KAVRO_SKP_LOG_DIR
// instead of the library's folder, then the per-user folder (an absolute
// XDG_STATE_HOME, else HOME), lower-case kavro_skp.
TEST(SkptoolTrace, LooksWhereTheLibraryWrites) {
    char name[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(name, sizeof name, "_%Y-%m-%d.log", &tm);
    struct Case {
        const char* logDir;  // "" unsets; "/" adds a trailing separator to the folder
        const char* xdg;     // "=" the test's folder, "" unsets, else as given
        const char* logAt;   // the folder (inside the test's) the log is written to
        const char* found;   // the folder it must be found in; nullptr: not found
    };
    const Case cases[] = {
        {"/", "", "", ""},
        {"", "=", "kavro_skp/_skplog", "kavro_skp/_skplog"},
        {"", "relative", ".local/state/kavro_skp/_skplog", ".local/state/kavro_skp/_skplog"},
        {"", "=", "KAVRO_SKP/_skplog", nullptr},
        {"/elsewhere", "", "lib/_skplog", nullptr},
        {"", "", "lib/_skplog", "lib/_skplog"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string at = c.logAt[0] ? dir.File(c.logAt) : dir.Path();
        std::filesystem::create_directories(at);
        WriteFile(at + "/" + name, "2015-02-12 17:54:59 00001a2b cmd  : FE0100000000000000000000000000" "00\n");
        const std::string logDir = c.logDir[0] ? dir.Path() + c.logDir : "";
        const std::string xdg = std::string(c.xdg) == "=" ? dir.Path() : c.xdg;
        const Outcome r = Tool({"--library", dir.File("lib/libKAVRO_SKP.so"), "trace"},
                               {"KAVRO_SKP_LOG_DIR=" + logDir, "XDG_STATE_HOME=" + xdg, "HOME=" + dir.Path()});
        const std::string where = std::string(c.logDir) + " " + c.xdg + " " + c.logAt;
        if (c.found) {
            const std::string folder = c.found[0] ? dir.File(c.found) : dir.Path();
            EXPECT_NE(r.err.find("trace " + folder + "/" + name + "\n"), std::string::npos) << where << "\n" << r.err;
        } else {
            EXPECT_EQ(r.exit, 2) << where;
            EXPECT_NE(r.err.find("no log of today"), std::string::npos) << where << "\n" << r.err;
        }
    }
}

TEST(SkptoolUsage, HelpUnknownOptionsAndUnreadableFiles) {
    for (const char* c : {"list", "info", "template", "issue", "check", "read", "check-code", "trace", "demo"}) {
        const Outcome r = Tool({c, "--help"});
        EXPECT_EQ(r.exit, 0) << c;
        EXPECT_NE(r.out.find(std::string("usage: skptool ") + c), std::string::npos) << c;
    }
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"info", "--frobnicate"}, "unknown option --frobnicate"},
        {{"frobnicate"}, "unknown command frobnicate"},
        {{"trace", "/nonexistent/_skplog/x.log"}, "cannot read the log file"},
        {{"trace", SKP_SOURCE_DIR "/README.md"}, "not a diagnostic log"},
        {{"issue", "/nonexistent/invoice.txt", "--type", "2"}, "cannot read the invoice file"},
        {{"info", "--gen", "3"}, "--gen"},
        {{"issue", "x", "--pin", "88888888"}, "visible to every user"},
        {{"--library", "/nonexistent/libKAVRO_SKP.so", "list"}, "cannot load /nonexistent/libKAVRO_SKP.so"},
    };
    for (const Case& c : cases) {
        const Outcome r = Tool(c.args);
        EXPECT_NE(r.exit, 0) << c.says;
        EXPECT_EQ(Lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("88888888"), std::string::npos);
    }
}

// An invoice file that is not a regular file, is over 1 MiB or holds no
// field is refused with exit 2 and one line before the library is loaded
// (the library named here does not exist); one of exactly 1 MiB, or holding
// only the type, passes on to the library.
TEST(SkptoolUsage, InvoiceFilesRefusedBeforeTheLibraryLoads) {
    TempDir dir;
    const std::string fifo = dir.File("fifo"), big = dir.File("big.txt"), limit = dir.File("limit.txt");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string type = "type = 2\n";
    WriteFile(limit, type + "#" + std::string(1024 * 1024 - type.size() - 2, 'x') + "\n");
    WriteFile(big, type + "#" + std::string(1024 * 1024 - type.size() - 1, 'x') + "\n");
    WriteFile(dir.File("empty.txt"), "");
    WriteFile(dir.File("blank.txt"), "  \n\t\r\n\n");
    WriteFile(dir.File("comments.txt"), "# type = 2\n");
    WriteFile(dir.File("empty.json"), " { } ");
    WriteFile(dir.File("only.txt"), type);
    const std::string none = "/nonexistent/libKAVRO_SKP.so";
    const struct {
        std::string file;
        std::string says;
    } cases[] = {
        {fifo, "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {dir.Path(), "not a regular file"},
        {big, "larger than 1 MiB"},
        {dir.File("empty.txt"), "holds no field"},
        {dir.File("blank.txt"), "holds no field"},
        {dir.File("comments.txt"), "holds no field"},
        {dir.File("empty.json"), "holds no field"},
        {limit, "cannot load " + none},
        {dir.File("only.txt"), "cannot load " + none},
    };
    for (const auto& c : cases) {
        for (const char* command : {"issue", "check"}) {
            const Outcome r = Tool({"--library", none, command, c.file, "--type", "2"});
            // 3: the library cannot be loaded.
            EXPECT_EQ(r.exit, c.says.rfind("cannot load", 0) == 0 ? 3 : 2) << command << " " << c.file << "\n" << r.err;
            EXPECT_EQ(Lines(r.err), 1u) << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << c.file << "\n" << r.err;
        }
    }
}

// Invoice files against an in-process virtual disk: the good ones are issued
// and read back; the malformed ones are refused with a message naming the
// line or field, and no invoice (nor, for a file that does not parse,
// anything at all) reaches the disk.
class SkptoolInvoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(emu_.Start(error)) << error;
    }
    Outcome Issue(const std::string& text, const std::string& name = "invoice.txt") {
        WriteFile(dir_.File(name), text);
        return Tool({"--bus", emu_.Bus(), "issue", dir_.File(name)}, {"SKPTOOL_PIN=88888888"});
    }
    std::size_t Served() {
        auto lock = emu_.Disk(1).Lock();
        return emu_.State(1).history.size();
    }
    bool IssueSent() {
        auto lock = emu_.Disk(1).Lock();
        for (const auto& c : emu_.State(1).history)
            if (c.block[1] == 0x09) return true;
        return false;
    }
    skp::emu::InProcessEmulator emu_{{1}};
    TempDir dir_;
};

const char kGood[] =
    "# type 2\n"
    "type = 2\n"
    "date = 20240517\n"
    "code = 144000002001\n"
    "taxpayer1 = 91110108MA01ABCDE1\n"
    "field.02 = 123456789   # decimal\n"
    "field.03 = AABCZY\n"
    "field.04 = 0Z9X8W7V\n"
    "field.05 = Widget-42!\n"
    "field.06 = deadbeef\n"
    "closing = \"Thank you\"\n";

TEST_F(SkptoolInvoiceTest, GoodFilesAreIssuedAndReadBackFieldByField) {
    Outcome r = Issue(kGood);
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("code         144000002001"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("number       00000001"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("long_code    02"), std::string::npos) << r.out;

    r = Issue("{ \"type\": 2, \"date\": \"20240518\", \"field.05\": \"Gadget\",\n  \"detail\": \"0102030405\", \"closing\": \"Second\" }", "invoice.json");
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("number       00000002"), std::string::npos) << r.out;

    r = Tool({"--bus", emu_.Bus(), "read", "--type", "2", "144000002001", "1"});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    for (const char* line : {"date            20240517", "taxpayer1       91110108MA01ABCDE1", "field.01        00000001",
                             "field.02        000123456789", "field.05        Widget-42!", "field.06        DEADBEEF",
                             "code_version    2", "closing         Thank you"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;

    // Both, back to back, by their dates.
    r = Tool({"--bus", emu_.Bus(), "read", "--type", "2", "--dates", "20240517", "20240518"});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("record 2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("field.05        Gadget    "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("closing         Second"), std::string::npos) << r.out;
}

TEST_F(SkptoolInvoiceTest, MalformedFilesAreRefusedWithNothingSent) {
    struct Case {
        std::string text;
        const char* says;
        bool parses;  // the file's form is sound: only the template shows the fault
    };
    const std::string good = kGood;
    const Case cases[] = {
        {good + "this line has no equals sign\n", "invoice.txt:12: expected key = value", false},
        {good + "type = 3\n", "type: given twice", false},
        {"{ \"type\": 2, \"code\": }", "values are strings or whole numbers", false},
        {"{ \"type\": 2 ", "expected ',' or '}'", false},
        {"code = 1\n", "no invoice type", false},
        {good + "colour = blue\n", "colour: not a field of this invoice template", true},
        {"type = 2\nfield.03 = ABCDEFG\n", "field.03: 'ABCDEFG' has 7 characters", true},
        {"type = 2\nfield.02 = 12a4\n", "field.02: '12a4' does not fit item 2", true},
        {"type = 2\nfield.03 = AB1C\n", "field.03: 'AB1C' does not fit item 3", true},  // letters only
        {"type = 2\nfield.05 = Caf\xc3\xa9\n", "field.05: 'Caf", true},
        {"type = 2\nfield.04 = ZZZZZZZZZ\n", "field.04: 'ZZZZZZZZZ' has 9 characters", true},
        {"type = 2\ntaxpayer2 = 91-110108\n", "taxpayer2: '91-110108' is not a taxpayer number", true},
        {"type = 2\ncode = 1440000020011\n", "code: '1440000020011' is not an invoice code", true},
        {"type = 2\ndate = 2024-05-17\n", "date: '2024-05-17' is not hexadecimal", true},
        {"type = 2\ncode_version = 4\n", "code_version: '4' is not a number from 1 to 3", true},
        {"type = 2\ndetail = ABC\n", "detail: 'ABC' is not whole bytes", true},
        {"type = 2\ndetail = 00\nclosing = short\n", "detail: the invoice text is 354 characters, the library asks for 360", true},
        {"type = 2\nmode = 12\n", "mode: '12' is not a number from 0 to 9", false},
        {"type = 2\ndate = 20261399\n", "date: '20261399' is not a calendar date", false},
        {"type = 2\ndate = 20250229\n", "date: '20250229' is not a calendar date", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const std::size_t before = Served();
        const Outcome r = Issue(c.text);
        EXPECT_EQ(r.exit, 2) << r.out << r.err;
        EXPECT_EQ(Lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(IssueSent());
        if (!c.parses) {
            EXPECT_EQ(Served(), before) << "a file that does not parse reached the disk";
        }
    }
}

// A file that holds only the type: check shows what issue would send and
// issues nothing; issue then takes it, the detail padded as the template
// needs.
TEST_F(SkptoolInvoiceTest, CheckIssuesNothingAndATypeOnlyFileIssues) {
    WriteFile(dir_.File("only.txt"), "type = 2\n");
    Outcome r = Tool({"--bus", emu_.Bus(), "check", dir_.File("only.txt")}, {"SKPTOOL_PIN=88888888"});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("fits invoice type 2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("nothing was issued"), std::string::npos) << r.out;
    EXPECT_FALSE(IssueSent());
    r = Issue("type = 2\n");
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("number       00000001"), std::string::npos) << r.out;
}

// Each refusal: exit 2, one line naming the reason, and not one command
// reaches the disk.
TEST_F(SkptoolInvoiceTest, RefusalsExitTwoWithOneLineAndNothingReachesTheDisk) {
    WriteFile(dir_.File("two.txt"), "type = 2\n");
    const std::string two = dir_.File("two.txt"), bus = emu_.Bus();
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--bus", bus, "issue", two, "--type", "3"}, "the file says 2, --type says 3"},
        {{"--bus", bus, "check", two, "--type", "3"}, "the file says 2, --type says 3"},
        {{"--bus", bus, "issue", two, "--mode", "10"}, "--mode: a number from 0 to 9, got '10'"},
        {{"--bus", bus, "read", "--type", "2", "14400000200", "1"}, "CODE has 12 digits and NUMBER 1 to 8"},
        {{"--bus", bus, "read", "--type", "2", "144000002001", "123456789"}, "CODE has 12 digits and NUMBER 1 to 8"},
        {{"--bus", bus, "read", "--type", "2", "14400000200x", "1"}, "CODE '14400000200x' is not decimal digits"},
        {{"--bus", "10.1.2.3:7301", "info"}, "'10.1.2.3' is not a loopback address"},
        {{"--bus", "nonsense", "info"}, "'nonsense' is not HOST:PORT"},
        {{"--bus", "127.0.0.1:1", "info"}, "127.0.0.1:1: connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const std::size_t before = Served();
        const Outcome r = Tool(c.args, {"SKPTOOL_PIN=88888888"});
        EXPECT_EQ(r.exit, 2) << r.out << r.err;
        EXPECT_EQ(Lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(Served(), before);
    }
}

TEST_F(SkptoolInvoiceTest, InfoDecodesTheVersionAndTheTypes) {
    const Outcome r = Tool({"--bus", emu_.Bus(), "info"});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    // The library gives the version's first five bytes.
    EXPECT_NE(r.out.find("version      KVDQ- (4B5644512D)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("invoice types 5: 1, 2, 3, 4, 5\n"), std::string::npos) << r.out;
}

}  // namespace
