// skp-emulator: serves virtual tax disks over the disk bus bridge.
//
//   skp-emulator --bus 127.0.0.1:PORT [--disks 1,2] [--state FILE [--sync]] [--log FILE]
//               [--no-pin] [--proxy 127.0.0.1:PORT --key-file FILE]
//               [--control 127.0.0.1:PORT [--control-token-file FILE]]
//
// With --proxy the virtual security proxy listens there too (key table in
// the settings' format; --key-file makes a fresh one when FILE is missing).
//
// Once everything it was asked for serves, it prints "bus 127.0.0.1:PORT"
// (the port it took) and, with --proxy, "proxy 127.0.0.1:PORT" on standard
// output and flushes them (with --control, then "control http://...?token=");
// a failure before that prints nothing there and
// exits 1. SIGINT / SIGTERM stop it cleanly. With --state every command is
// journaled before it is answered (journal.h).
#include <chrono>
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
#include "control/control_server.h"
#include "journal.h"
#include "os/os.h"
#include "proxy/virtual_proxy.h"
#include "replay/replay_mode.h"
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
    bool sync = false;    // --sync: fsync the journal and the snapshots
    bool noPin = false;   // --no-pin: writes do not wait for the PIN
    std::string control;  // --control 127.0.0.1:PORT: the control API and console
    std::string controlTokenFile;
    skp::emu::replay::ReplayOptions replay;  // --replay LOG [--from T] [--to T] [--generation N]
};

void Usage(FILE* to = stderr) {
    std::fprintf(to,
                 "usage: skp-emulator --bus 127.0.0.1:PORT [--disks 1,2] [--state FILE [--sync]] [--log FILE] [--quiet]\n"
                 "       [--no-pin] [--proxy 127.0.0.1:PORT --key-file FILE]\n"
                 "       [--control 127.0.0.1:PORT [--control-token-file FILE]]\n"
                 "       [--replay LOG [--from TIME] [--to TIME] [--generation N]]\n");
}

// --help and --version answer alone, before anything is started.
const char* const kHelp =
    "Serves virtual tax disks over the disk bus (KAVRO_SKP_DISK_BUS=HOST:PORT for the library),\n"
    "and optionally the virtual security proxy.\n"
    "\n"
    "  --bus HOST:PORT      listen for the disk bus there (loopback only; port 0 takes a free one,\n"
    "                       printed as \"bus HOST:PORT\")\n"
    "  --disks 1,2          the generations served, in listing order (default 1,2)\n"
    "  --state FILE         keep the disks' state in FILE: every change is in its journal (FILE.journal)\n"
    "                       before the disk answers; snapshots compact it\n"
    "  --sync               with --state: fsync the journal and the snapshots (power loss)\n"
    "  --log FILE           the log of served requests (default: standard error)\n"
    "  --quiet              no log of served requests\n"
    "  --proxy HOST:PORT    the virtual security proxy too (printed as \"proxy HOST:PORT\")\n"
    "  --key-file FILE      its proxy key table (256 hexadecimal digits); created, mode 0600, when missing\n"
    "  --no-pin             the disks do not wait for TC_CheckPIN before writes\n"
    "  --control HOST:PORT  the control API (HTTP, JSON) and the web console there (loopback only),\n"
    "                       printed as \"control http://HOST:PORT/?token=TOKEN\"\n"
    "  --control-token-file FILE  its token: the first line of FILE (default: a fresh random one)\n"
    "  --replay LOG         the disks answer from a library's log: each command as logged, in order; the\n"
    "                       first that differs fails as a transfer does and prints the log line expected\n"
    "  --from, --to TIME    with --replay: only the commands logged from / to TIME (HH:MM:SS or\n"
    "                       \"YYYY-MM-DD HH:MM:SS\")\n"
    "  --generation N       with --replay: only generation N's commands (1 or 2)\n"
    "  --help               this text\n"
    "  --version            the emulator's version and the build of the library core it holds\n"
    "\n"
    "Stops cleanly on SIGINT or SIGTERM (Ctrl+C on Windows). Exit codes: 0 stopped cleanly,\n"
    "1 could not start or save its state, 2 bad usage, 3 a replay that diverged or left commands.\n";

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
        {"--key-file", true, [](Options& o, const std::string& v) { o.keyFile = v; return !v.empty(); }},
        {"--sync", false, [](Options& o, const std::string&) { o.sync = true; return true; }},
        {"--no-pin", false, [](Options& o, const std::string&) { o.noPin = true; return true; }},
        {"--control", true, [](Options& o, const std::string& v) { o.control = v; return true; }},
        {"--control-token-file", true,
         [](Options& o, const std::string& v) { o.controlTokenFile = v; return !v.empty(); }},
        {"--replay", true, [](Options& o, const std::string& v) { o.replay.file = v; return !v.empty(); }},
        {"--from", true, [](Options& o, const std::string& v) { o.replay.from = v; return !v.empty(); }},
        {"--to", true, [](Options& o, const std::string& v) { o.replay.to = v; return !v.empty(); }},
        {"--generation", true, [](Options& o, const std::string& v) {
             o.replay.generation = v == "1" ? 1 : v == "2" ? 2 : 0;
             return o.replay.generation != 0;
         }},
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
    const bool part = !o.replay.from.empty() || !o.replay.to.empty() || o.replay.generation != 0;
    if (o.replay.file.empty() ? part : !o.stateFile.empty()) {
        std::fprintf(stderr, "skp-emulator: %s\n", o.replay.file.empty() ? "--from, --to and --generation need --replay"
                                                                        : "--replay serves no state file");
        return false;
    }
    return true;
}

// --key-file FILE when FILE is missing: a fresh random table of 256
// hexadecimal digits, readable by its user only. false with error when it
// cannot be made; made = whether it was.
bool MakeKeyFile(const std::string& path, bool& made, std::string& error) {
    made = false;
    std::error_code ec;
    if (std::filesystem::exists(path, ec) || ec) return true;
    unsigned char table[128];
    if (!skp::emu::os::RandomBytes(table, sizeof table)) {
        error = "--key-file: no random bytes for a new key table";
        return false;
    }
    const skp::emu::os::File fd = skp::emu::os::OpenWrite(path, skp::emu::os::Create::Exclusive);
    if (fd == skp::emu::os::kNoFile) {
        error = "--key-file: cannot create " + path;
        return false;
    }
    std::string text;
    static const char* hex = "0123456789abcdef";
    for (unsigned char c : table) {
        text.push_back(hex[c >> 4]);
        text.push_back(hex[c & 15]);
    }
    text.push_back('\n');
    const bool written = skp::emu::os::WriteAll(fd, text.data(), text.size());
    const bool ok = skp::emu::os::CloseFile(fd) && written;
    std::fill(std::begin(table), std::end(table), 0);
    std::fill(text.begin(), text.end(), '0');
    if (!ok) {
        std::remove(path.c_str());
        error = "--key-file: cannot write " + path;
        return false;
    }
    made = true;
    return true;
}

// --control HOST:PORT with its token (--control-token-file, or fresh).
// host and port are --control's, checked by main.
bool StartControl(const Options& o, const std::string& host, int port, skp::emu::BridgeServer& server,
                  skp::emu::VirtualProxy* proxy, std::unique_ptr<skp::emu::control::ControlServer>& out,
                  std::string& error) {
    skp::emu::control::ControlServer::Options options;
    if (!o.controlTokenFile.empty()) {
        if (!skp::emu::control::ReadTokenFile(o.controlTokenFile, options.token, error)) return false;
    } else {
        options.token = skp::emu::control::MakeToken();
        if (options.token.empty()) {
            error = "--control: no random bytes for a token";
            return false;
        }
    }
    out = std::make_unique<skp::emu::control::ControlServer>(server, proxy, options);
    if (!out->Start(host, port, error)) {
        out.reset();
        error = "--control: " + error;
        return false;
    }
    return true;
}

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

    std::string controlHost;
    int controlPort = 0;
    if (!o.control.empty() && (!skp::emu::ParseHostPort(o.control, controlHost, controlPort) ||
                               !skp::emu::IsLoopbackHost(controlHost))) {
        std::fprintf(stderr, "skp-emulator: --control wants a loopback HOST:PORT, got %s\n", o.control.c_str());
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

    skp::emu::replay::ReplayMode replay;
    if (!o.replay.file.empty()) {
        std::string why;
        if (!replay.Load(o.replay, why)) {
            std::fprintf(stderr, "skp-emulator: %s\n", why.c_str());
            return 1;
        }
        o.disks = replay.Generations();
    }

    skp::emu::BridgeServer server;
    unsigned serial = 1;
    for (int g : o.disks) {
        auto disk = std::make_shared<skp::emu::VirtualTaxDisk>(g, serial++);
        disk->State().requirePin = !o.noPin;
        server.AddDisk(disk);
    }
    std::string error;
    skp::emu::DurableState durable;
    if (!o.stateFile.empty()) {
        skp::emu::DurableState::Options options;
        options.sync = o.sync;
        if (!durable.Open(o.stateFile, options, server.Disks(), error)) {
            std::fprintf(stderr, "skp-emulator: state file %s refused: %s\n", o.stateFile.c_str(), error.c_str());
            return 1;
        }
    }
    if (!o.replay.file.empty())
        replay.Attach(server, [](const std::string& line) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        });
    if (!o.quiet) {
        server.SetLog([logFile](const std::string& line) {
            const std::tm tm = skp::emu::os::LocalTime(std::time(nullptr));
            std::fprintf(logFile, "%02d:%02d:%02d %s\n", tm.tm_hour, tm.tm_min, tm.tm_sec, line.c_str());
            std::fflush(logFile);
        });
    }

    bool keyMade = false;
    if (!o.proxy.empty() && !MakeKeyFile(o.keyFile, keyMade, error)) {
        std::fprintf(stderr, "skp-emulator: %s\n", error.c_str());
        return 1;
    }
    if (!server.Start(host, port, error)) {
        std::fprintf(stderr, "skp-emulator: %s\n", error.c_str());
        return 1;
    }
    skp::emu::VirtualProxy proxy;
    if (!o.proxy.empty()) {
        if (!o.quiet)
            proxy.SetLog([logFile](const std::string& line) {
                std::fprintf(logFile, "proxy: %s\n", line.c_str());
                std::fflush(logFile);
            });
        if (!o.replay.file.empty()) replay.AttachProxy(proxy);
        if (!skp::emu::StartVirtualProxy(proxy, o.proxy, o.keyFile, error)) {
            std::fprintf(stderr, "skp-emulator: %s\n", error.c_str());
            server.Stop();
            return 1;
        }
    }
    std::unique_ptr<skp::emu::control::ControlServer> control;
    if (!o.control.empty() && !StartControl(o, controlHost, controlPort, server, o.proxy.empty() ? nullptr : &proxy, control, error)) {
        std::fprintf(stderr, "skp-emulator: %s\n", error.c_str());
        proxy.Stop();
        server.Stop();
        return 1;
    }
    // Everything serves: now the lines a script waits for.
    if (keyMade) std::printf("key file %s created: a fresh random table, mode 0600\n", o.keyFile.c_str());
    std::printf("bus %s:%d\n", server.Host() == "::1" ? "[::1]" : server.Host().c_str(), server.Port());
    if (!o.proxy.empty()) std::printf("proxy %s:%d\n", proxy.Host().c_str(), proxy.Port());
    if (control) std::printf("control %s\n", control->Url().c_str());
    std::fflush(stdout);
    for (const auto& d : server.Disks())
        std::fprintf(logFile, "serving generation %d disk %s at %s\n", d->State().generation,
                     d->State().DiskNumberText().c_str(), d->Path().c_str());
    if (!o.replay.file.empty())
        std::fprintf(logFile, "replaying %zu commands%s of %s\n", replay.Commands(),
                     o.proxy.empty() ? "" : (" and " + std::to_string(replay.ProxyExchanges()) + " proxy exchanges").c_str(),
                     o.replay.file.c_str());
    std::fflush(logFile);

    // Wait for a stop signal.
    int sig = 0;
    for (;;) {
        sig = skp::emu::os::WaitStopRequest(200);
        if (sig > 0) break;
    }
    std::fprintf(logFile, "signal %d: stopping\n", sig);
    if (control) control->Stop();
    proxy.Stop();
    server.Stop();
    int rc = 0;
    if (!durable.Close()) rc = 1;
    if (!o.replay.file.empty()) {
        std::printf("%s\n", replay.Summary().c_str());
        std::fflush(stdout);
        if (rc == 0 && !replay.Clean()) rc = 3;
    }
    if (logFile != stderr) std::fclose(logFile);
    return rc;
}
