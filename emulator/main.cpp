// skp-emulator: serves virtual tax disks over the disk bus bridge.
//
//   skp-emulator --bus 127.0.0.1:PORT [--disks 1,2] [--state FILE] [--log FILE]
//               [--proxy 127.0.0.1:PORT --key-file FILE]
//
// With --proxy the virtual security proxy listens there too (key table in
// the settings' format) and "proxy 127.0.0.1:PORT" is printed once it does.
//
// Once it listens it prints "bus 127.0.0.1:PORT" (the port it took) on
// standard output and flushes it. SIGINT / SIGTERM stop it cleanly; with
// --state the disks' state is loaded at start (a file that does not read
// stops it), saved within a second after commands that changed it, and at
// the end.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "bridge_server.h"
#include "os/os.h"
#include "proxy/virtual_proxy.h"
#include "state_file.h"
#include "version/build_info.h"

using namespace skp;

namespace {

struct Options {
    std::string bus;
    std::vector<int> disks{1, 2};
    std::string stateFile;
    std::string logFile;  // "" = standard error
    bool quiet = false;
    std::string proxy;    // --proxy 127.0.0.1:PORT: the virtual security proxy too
    std::string keyFile;  // --key-file: its proxy key table
};

void Usage(FILE* to = stderr) {
    std::fprintf(to,
                 "usage: skp-emulator --bus 127.0.0.1:PORT [--disks 1,2] [--state FILE] [--log FILE] [--quiet]\n"
                 "       [--proxy 127.0.0.1:PORT --key-file FILE]\n");
}

// --help and --version answer alone, before anything is started.
const char* const kHelp =
    "Serves virtual tax disks over the disk bus (KAVRO_SKP_DISK_BUS=HOST:PORT for the library),\n"
    "and optionally the virtual security proxy.\n"
    "\n"
    "  --bus HOST:PORT      listen for the disk bus there (loopback only; port 0 takes a free one,\n"
    "                       printed as \"bus HOST:PORT\")\n"
    "  --disks 1,2          the generations served, in listing order (default 1,2)\n"
    "  --state FILE         load the disks' state from FILE at start, save it after changes and at the end\n"
    "  --log FILE           the log of served requests (default: standard error)\n"
    "  --quiet              no log of served requests\n"
    "  --proxy HOST:PORT    the virtual security proxy too (printed as \"proxy HOST:PORT\")\n"
    "  --key-file FILE      its proxy key table (256 hexadecimal digits)\n"
    "  --help               this text\n"
    "  --version            the emulator's version and the build of the library core it holds\n"
    "\n"
    "Stops cleanly on SIGINT or SIGTERM (Ctrl+C on Windows). Exit codes: 0 stopped cleanly,\n"
    "1 could not start or save its state, 2 bad usage.\n";

void PrintVersion() {
    std::printf("skp-emulator %s\ncore %s\n", SKP_PROJECT_VERSION, skp::kBuildIdent + sizeof "@(#)" - 1);
}

// true when --help or --version was asked for and answered.
bool AnswerAlone(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            std::fputs(kHelp, stdout);
            return true;
        }
        if (arg == "--version") {
            PrintVersion();
            return true;
        }
    }
    return false;
}

bool ParseDisks(const std::string& text, std::vector<int>& out) {
    out.clear();
    std::stringstream s(text);
    std::string item;
    while (std::getline(s, item, ',')) {
        if (item != "1" && item != "2") return false;
        int g = item[0] - '0';
        for (int have : out)
            if (have == g) return false;
        out.push_back(g);
    }
    return !out.empty();
}

// One entry per option: name, whether it takes a value, what it does.
struct OptionSpec {
    const char* name;
    bool takesValue;
    std::function<bool(Options&, const std::string&)> apply;
};

const std::vector<OptionSpec>& Specs() {
    static const std::vector<OptionSpec> specs = {
        {"--bus", true, [](Options& o, const std::string& v) { o.bus = v; return true; }},
        {"--disks", true, [](Options& o, const std::string& v) { return ParseDisks(v, o.disks); }},
        {"--state", true, [](Options& o, const std::string& v) { o.stateFile = v; return true; }},
        {"--log", true, [](Options& o, const std::string& v) { o.logFile = v; return true; }},
        {"--quiet", false, [](Options& o, const std::string&) { o.quiet = true; return true; }},
        {"--proxy", true, [](Options& o, const std::string& v) { o.proxy = v; return true; }},
        {"--key-file", true, [](Options& o, const std::string& v) { o.keyFile = v; return true; }},
    };
    return specs;
}

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& s : Specs())
            if (arg == s.name) spec = &s;
        if (!spec) {
            std::fprintf(stderr, "skp-emulator: unknown option %s\n", arg.c_str());
            return false;
        }
        std::string value;
        if (spec->takesValue) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "skp-emulator: %s needs a value\n", spec->name);
                return false;
            }
            value = argv[++i];
        }
        if (!spec->apply(o, value)) {
            std::fprintf(stderr, "skp-emulator: bad value for %s: %s\n", spec->name, value.c_str());
            return false;
        }
    }
    if (o.bus.empty()) {
        std::fprintf(stderr, "skp-emulator: --bus is required\n");
        return false;
    }
    return true;
}

// State file (state_file.h). A missing file is a first run; a file that
// does not read stops the daemon before it serves (and before it could
// overwrite the file).
bool LoadState(const std::string& path, skp::emu::BridgeServer& server, std::string& kept) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) return true;
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "skp-emulator: cannot read state file %s\n", path.c_str());
        return false;
    }
    std::ostringstream text;
    text << f.rdbuf();
    std::string error;
    if (!skp::emu::LoadStateText(text.str(), server.Disks(), kept, error)) {
        std::fprintf(stderr, "skp-emulator: state file %s refused: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

// Written to FILE.tmp, then renamed over FILE: a kill at any moment leaves
// the old or the new file, never half of one.
bool SaveState(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) return false;
        f << text;
        f.flush();
        if (!f) return false;
    }
    return skp::emu::os::RenameOver(tmp, path);
}

// Saves when a disk served a command since the last save, at most once a
// second; text identical to what was written last is not written again.
class StateSaver {
public:
    StateSaver(std::string path, skp::emu::BridgeServer& server, std::string kept)
        : path_(std::move(path)), server_(server), kept_(std::move(kept)) {
        seen_ = Changes();
    }
    bool Enabled() const { return !path_.empty(); }
    void Tick() {
        if (!Enabled()) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::seconds(1)) return;
        const std::uint64_t changes = Changes();
        if (changes == seen_) return;
        seen_ = changes;
        last_ = now;
        Save();
    }
    bool Save() {
        if (!Enabled()) return true;
        std::string text = skp::emu::SaveStateText(server_.Disks(), kept_);
        if (text == written_) return true;
        const bool ok = SaveState(path_, text);
        if (ok) written_ = std::move(text);
        if (!ok && !failing_) std::fprintf(stderr, "skp-emulator: cannot save state to %s\n", path_.c_str());
        failing_ = !ok;
        return ok;
    }

private:
    std::uint64_t Changes() const {
        std::uint64_t n = 0;
        for (const auto& d : server_.Disks()) n += d->Changes();
        return n;
    }
    std::string path_;
    skp::emu::BridgeServer& server_;
    std::string kept_;
    std::string written_;
    std::uint64_t seen_ = 0;
    std::chrono::steady_clock::time_point last_{};
    bool failing_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (AnswerAlone(argc, argv)) return 0;
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        Usage();
        return 2;
    }
    std::string host;
    int port = 0;
    if (!skp::emu::ParseHostPort(o.bus, host, port)) {
        std::fprintf(stderr, "skp-emulator: --bus wants HOST:PORT, got %s\n", o.bus.c_str());
        return 2;
    }

    // The stop request is taken in this thread; armed before any thread
    // starts so none of the server's threads receives it.
    skp::emu::os::ArmStopRequest();

    FILE* logFile = stderr;
    if (!o.logFile.empty()) {
        logFile = std::fopen(o.logFile.c_str(), "a");
        if (!logFile) {
            std::fprintf(stderr, "skp-emulator: cannot open log %s\n", o.logFile.c_str());
            return 1;
        }
    }

    skp::emu::BridgeServer server;
    unsigned serial = 1;
    for (int g : o.disks) server.AddDisk(std::make_shared<skp::emu::VirtualTaxDisk>(g, serial++));
    std::string keptSections;
    if (!o.stateFile.empty() && !LoadState(o.stateFile, server, keptSections)) return 1;
    StateSaver saver(o.stateFile, server, keptSections);
    if (!o.quiet) {
        server.SetLog([logFile](const std::string& line) {
            const std::tm tm = skp::emu::os::LocalTime(std::time(nullptr));
            std::fprintf(logFile, "%02d:%02d:%02d %s\n", tm.tm_hour, tm.tm_min, tm.tm_sec, line.c_str());
            std::fflush(logFile);
        });
    }

    std::string error;
    if (!server.Start(host, port, error)) {
        std::fprintf(stderr, "skp-emulator: %s\n", error.c_str());
        return 1;
    }
    std::printf("bus %s:%d\n", server.Host() == "::1" ? "[::1]" : server.Host().c_str(), server.Port());
    std::fflush(stdout);
    skp::emu::VirtualProxy proxy;
    if (!o.proxy.empty()) {
        if (!o.quiet)
            proxy.SetLog([logFile](const std::string& line) {
                std::fprintf(logFile, "proxy: %s\n", line.c_str());
                std::fflush(logFile);
            });
        if (!skp::emu::StartVirtualProxy(proxy, o.proxy, o.keyFile, error)) {
            std::fprintf(stderr, "skp-emulator: %s\n", error.c_str());
            server.Stop();
            return 1;
        }
        std::printf("proxy %s:%d\n", proxy.Host().c_str(), proxy.Port());
        std::fflush(stdout);
    }
    for (const auto& d : server.Disks())
        std::fprintf(logFile, "serving generation %d disk %s at %s\n", d->State().generation,
                     d->State().DiskNumberText().c_str(), d->Path().c_str());
    std::fflush(logFile);

    // Wait for a stop signal; meanwhile keep the state file current.
    int sig = 0;
    for (;;) {
        sig = skp::emu::os::WaitStopRequest(200);
        if (sig > 0) break;
        saver.Tick();
    }
    std::fprintf(logFile, "signal %d: stopping\n", sig);
    proxy.Stop();
    server.Stop();
    int rc = 0;
    if (!saver.Save()) rc = 1;
    if (logFile != stderr) std::fclose(logFile);
    return rc;
}
