// skptool: a command-line program over the KAVRO_SKP library's exports, for
// support engineers and integrators. It loads the library at run time like
// any application does, so what it shows is what the shipped library does.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "commands.h"

namespace {

using skptool::Options;

const char* const kUsage =
    "usage: skptool [--library FILE] [--bus HOST:PORT] COMMAND [options] [arguments]\n"
    "\n"
    "commands:\n"
    "  list                      the tax disks the library finds (and, without --bus, the system's sg nodes)\n"
    "  info [--gen 1|2]          open a disk: open answer, status bits, clock, space, version\n"
    "  template --type N         the invoice template of type N as a table of items\n"
    "           [--example]      ... or a sample invoice file that fits it\n"
    "  issue FILE [--type N] [--mode M]\n"
    "                            issue an invoice from a key = value or JSON file\n"
    "  read --type N CODE NUMBER read an invoice back, field by field\n"
    "       --type N --dates FROM TO | --key HEX16 [--raw]\n"
    "  check-code TYPE CODE      check a printed long code offline\n"
    "  trace LOGFILE [--data]    the diagnostic log, one request per line with its meaning\n"
    "  demo [--bus HOST:PORT] [--proxy HOST:PORT --key-file FILE] [--type N]\n"
    "                            one invoice along the main road on the virtual disk and proxy\n"
    "\n"
    "common options:\n"
    "  --library FILE            the library to load (default: SKPTOOL_LIBRARY, else the one beside skptool)\n"
    "  --bus HOST:PORT           drive the disks of a disk bus server (sets KAVRO_SKP_DISK_BUS)\n"
    "  --pin-file FILE           check the PIN read from FILE ('-': standard input) first; or set SKPTOOL_PIN\n"
    "  --help                    this text; skptool COMMAND --help for one command\n"
    "\n"
    "exit codes: 0 success, 1 the library or the disk reported a failure, 2 bad usage or input,\n"
    "3 the library could not be loaded\n";

struct CommandHelp {
    const char* name;
    const char* text;
};

const CommandHelp kHelp[] = {
    {"list", "usage: skptool list\n"
             "Opens and closes the first disk of each generation and prints its disk number. Without\n"
             "--bus (KAVRO_SKP_DISK_BUS) it also lists /dev/sgN with vendor, model and whether this user\n"
             "may read and write it: the library needs read/write access to the disk's sg node.\n"},
    {"info", "usage: skptool info [--gen 1|2]\n"
             "Opens the disk of a generation (default 1) and prints the open answer, the 16 status bits,\n"
             "the clock, the free space, the disk version and (generation 1) the invoice types.\n"},
    {"template", "usage: skptool template --type N [--example] [--pin-file FILE]\n"
                 "Selects invoice type N on the generation-1 disk and prints its template: one line per item\n"
                 "with type, widths, conversion kind, long/short-code flags and the key that an invoice file\n"
                 "uses for it. --example prints a sample invoice file instead.\n"},
    {"issue", "usage: skptool issue FILE [--type N] [--mode M] [--pin-file FILE]\n"
              "Issues one invoice. FILE holds key = value lines ('#' starts a comment) or one JSON object:\n"
              "  type, mode, date, head2-head4, code, taxpayer1-taxpayer3, middle1, middle2,\n"
              "  field.XX (one per template item, see skptool template), detail_lead, code_variant,\n"
              "  code_version, detail, closing.\n"
              "Every field is checked against the template before the invoice is sent; a field that does\n"
              "not fit is named and nothing is issued. Prints the code, number, short and long codes.\n"},
    {"read", "usage: skptool read --type N CODE NUMBER | --type N --dates FROM TO | --type N --key HEX16 [--raw]\n"
             "Reads stored invoices (TC_ReadInvoDetail) and prints them field by field, with the names\n"
             "of an invoice file. --raw prints the library's text as it stands.\n"},
    {"check-code", "usage: skptool check-code TYPE CODE\n"
                   "Checks a printed long code offline (TC_CheckSKM): exit 0 when sound; 1 when a block or the\n"
                   "whole-code CRC fails, with the failing block and the right symbol; 2 when the code's\n"
                   "length or version does not fit the invoice type.\n"},
    {"trace", "usage: skptool trace LOGFILE [--data]\n"
              "Prints the library's diagnostic log (_skplog/_YYYY-MM-DD.log beside the library) one request\n"
              "per line: command name, generation, direction, parameters, data length, result and its\n"
              "meaning. --data adds the command block and data fields.\n"},
    {"demo", "usage: skptool demo [--bus HOST:PORT] [--proxy HOST:PORT --key-file FILE] [--type N]\n"
             "Starts a virtual tax disk and a virtual security proxy in-process on loopback (or uses the\n"
             "running servers given), then opens the disk, checks the PIN, selects the invoice type\n"
             "(default 2), issues an invoice, reads it back, checks its long code offline, verifies it\n"
             "through the proxy where the library can, and closes the disk. Exit 0 only if every step\n"
             "gave the expected result.\n"},
};

bool NeedValue(int& i, int argc, char** argv, const char* name, std::string& out) {
    if (i + 1 >= argc) {
        skptool::Complain(std::string(name) + " needs a value");
        return false;
    }
    out = argv[++i];
    return true;
}

bool ToInt(const std::string& name, const std::string& v, int lo, int hi, int& out) {
    if (v.empty() || v.size() > 4 || v.find_first_not_of("0123456789") != std::string::npos || std::stoi(v) < lo ||
        std::stoi(v) > hi) {
        skptool::Complain(name + ": a number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", got '" + v + "'");
        return false;
    }
    out = std::stoi(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    o.argv0 = argv[0];
    std::string command;
    bool help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::string v;
        if (a == "--help" || a == "-h") {
            help = true;
        } else if (a == "--library") {
            if (!NeedValue(i, argc, argv, "--library", o.library)) return skptool::kExitUsage;
        } else if (a == "--bus") {
            if (!NeedValue(i, argc, argv, "--bus", o.bus)) return skptool::kExitUsage;
        } else if (a == "--proxy") {
            if (!NeedValue(i, argc, argv, "--proxy", o.proxy)) return skptool::kExitUsage;
        } else if (a == "--key-file") {
            if (!NeedValue(i, argc, argv, "--key-file", o.keyFile)) return skptool::kExitUsage;
        } else if (a == "--pin-file") {
            if (!NeedValue(i, argc, argv, "--pin-file", o.pinFile)) return skptool::kExitUsage;
        } else if (a == "--pin") {
            skptool::Complain("--pin: a PIN on the command line is visible to every user of the machine; "
                              "give it with --pin-file FILE (or '-' for standard input) or SKPTOOL_PIN");
            return skptool::kExitUsage;
        } else if (a == "--gen") {
            if (!NeedValue(i, argc, argv, "--gen", v) || !ToInt("--gen", v, 1, 2, o.generation)) return skptool::kExitUsage;
        } else if (a == "--type") {
            if (!NeedValue(i, argc, argv, "--type", v) || !ToInt("--type", v, 1, 255, o.type)) return skptool::kExitUsage;
        } else if (a == "--mode") {
            if (!NeedValue(i, argc, argv, "--mode", v) || !ToInt("--mode", v, 0, 9, o.mode)) return skptool::kExitUsage;
        } else if (a == "--key") {
            if (!NeedValue(i, argc, argv, "--key", o.key)) return skptool::kExitUsage;
        } else if (a == "--dates") {
            if (!NeedValue(i, argc, argv, "--dates", o.dates[0]) || !NeedValue(i, argc, argv, "--dates", o.dates[1]))
                return skptool::kExitUsage;
            for (const std::string& d : o.dates)
                if (d.size() != 8 || d.find_first_not_of("0123456789") != std::string::npos) {
                    skptool::Complain("--dates: two dates of 8 digits each (YYYYMMDD), got '" + d + "'");
                    return skptool::kExitUsage;
                }
        } else if (a == "--data") {
            o.data = true;
        } else if (a == "--raw") {
            o.raw = true;
        } else if (a == "--example") {
            o.example = true;
        } else if (a.size() > 1 && a[0] == '-' && !(command == "check-code" && o.args.size() == 1)) {
            // A long code may begin with "-": the second argument of check-code is taken as it stands.
            skptool::Complain("unknown option " + a + " (skptool --help)");
            return skptool::kExitUsage;
        } else if (command.empty()) {
            command = a;
        } else {
            o.args.push_back(a);
        }
    }
    if (command.empty()) {
        std::fputs(kUsage, help ? stdout : stderr);
        return help ? skptool::kExitOk : skptool::kExitUsage;
    }
    bool known = false;
    for (const CommandHelp& h : kHelp)
        if (command == h.name) {
            known = true;
            if (help) {
                std::fputs(h.text, stdout);
                return skptool::kExitOk;
            }
        }
    if (!known) {
        skptool::Complain("unknown command " + command + " (skptool --help)");
        return skptool::kExitUsage;
    }

    // Commands that need no library, or that start servers first.
    if (command == "trace") return skptool::CmdTrace(o);
    if (command == "demo") {
        if (!o.args.empty()) {
            skptool::Complain("demo takes no arguments, got '" + o.args[0] + "'");
            return skptool::kExitUsage;
        }
        return skptool::CmdDemo(o);
    }
    if (const char* env = std::getenv("SKPTOOL_LIBRARY"); o.library.empty() && env && *env) o.library = env;

    // An invoice file is read and checked for its form before anything is
    // sent to a disk.
    skptool::InvoiceInput input;
    if (command == "issue") {
        if (o.args.size() != 1) {
            skptool::Complain("issue: usage: skptool issue FILE [--type N] [--mode M]");
            return skptool::kExitUsage;
        }
        std::string error;
        if (!skptool::ParseInvoiceFile(o.args[0], input, error)) {
            skptool::Complain(error);
            return skptool::kExitUsage;
        }
    } else if (command != "read" && command != "check-code" && !o.args.empty()) {
        skptool::Complain(command + " takes no arguments, got '" + o.args[0] + "'");
        return skptool::kExitUsage;
    }

    if (!o.bus.empty()) ::setenv("KAVRO_SKP_DISK_BUS", o.bus.c_str(), 1);
    if (!o.keyFile.empty()) ::setenv("KAVRO_SKP_KEY_FILE", o.keyFile.c_str(), 1);
    skptool::Library lib;
    std::string error;
    if (!lib.Load(o.library, o.argv0, error)) {
        skptool::Complain(error);
        return skptool::kExitNoLibrary;
    }
    if (command == "list") return skptool::CmdList(lib, o);
    if (command == "info") return skptool::CmdInfo(lib, o);
    if (command == "template") return skptool::CmdTemplate(lib, o);
    if (command == "issue") return skptool::CmdIssue(lib, o, input);
    if (command == "read") return skptool::CmdRead(lib, o);
    return skptool::CmdCheckCode(lib, o);
}
