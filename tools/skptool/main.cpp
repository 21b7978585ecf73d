// skptool: a command-line program over the KAVRO_SKP library's exports, for
// support engineers and integrators. It loads the library at run time like
// any application does, so what it shows is what the shipped library does.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands.h"
#include "os.h"
#include "version.h"

namespace {

using skptool::Options;

// Goes to standard output for --help without a command, and to standard error when no command is
// given at all. The text is kept by hand beside kOptions and kCommands, so a change to either
// table needs a matching change here.
const char* const kUsage =
    "usage: skptool [--library FILE] [--bus HOST:PORT] COMMAND [options] [arguments]\n"
    "       skptool --version | --help\n"
    "\n"
    "commands:\n"
    "  list                      the tax disks the library finds (and, without --bus, the system's sg nodes)\n"
    "  info [--gen 1|2]          open a disk: open answer, status bits, clock, space, version\n"
    "  template --type N         the invoice template of type N as a table of items\n"
    "           [--example]      ... or a sample invoice file that fits it\n"
    "  issue FILE [--type N] [--mode M]\n"
    "                            issue an invoice from a key = value or JSON file\n"
    "  check FILE [--type N]     check an invoice file against the template and show what issue would send\n"
    "  read --type N CODE NUMBER read an invoice back, field by field\n"
    "       --type N --dates FROM TO | --key HEX16 [--raw]\n"
    "  check-code --type N CODE  check a printed long code offline (also: check-code TYPE CODE)\n"
    "  trace [LOGFILE] [--data]  the diagnostic log (default: today's), one request per line with its meaning\n"
    "  replay [LOGFILE] [--data] the same story as the plan of skp-emulator --replay: the log's line numbers,\n"
    "                            what a replay serves and what the log lacks for one\n"
    "  demo [--bus HOST:PORT] [--proxy HOST:PORT --key-file FILE] [--type N]\n"
    "                            one invoice along the main road on the virtual disk and proxy\n"
    "\n"
    "common options:\n"
    "  --library FILE            the library to load (default: SKPTOOL_LIBRARY, else the one beside skptool)\n"
    "  --bus HOST:PORT           drive the disks of a disk bus server (sets KAVRO_SKP_DISK_BUS)\n"
    "  --pin-file FILE           check the PIN read from FILE ('-': standard input) first; or set SKPTOOL_PIN\n"
    "  --help                    this text; skptool COMMAND --help for one command\n"
    "  --version                 skptool's version, the library it loads and that library's build\n"
    "\n"
    "exit codes: 0 success, 1 the library or the disk reported a failure, 2 bad usage or input,\n"
    "3 the library could not be loaded\n";

// What one run of skptool is asked to do, gathered from its arguments.
struct Invocation {
    // main puts argv0 in before parsing and may fill in the library's path from the environment
    // afterwards; the rest comes from the argument list.
    Options o;
    std::string command;
    // Acted on only after the whole argument list has been parsed, so a bad option is reported
    // even when --help is present.
    bool help = false;
    bool version = false;
    // check fills it in the same way through ReadInvoiceFile; the other commands leave it as
    // constructed.
    skptool::InvoiceInput input;  // issue: the invoice file, read before the library is loaded
    // Belongs to the invocation, so a loaded library stays loaded until main returns. It remains
    // unloaded for commands whose table entry does not ask for it.
    skptool::Library lib;
};

// ---------------------------------------------------------------- options

// The arguments being read, one after the other.
struct ArgCursor {
    int argc;
    char** argv;
    // Index of the word being read; it starts at 1 because argv[0] is the program.
    int i = 1;

    // The value that follows option `name`.
    bool Value(const char* name, std::string& out) {
        if (i + 1 >= argc) {
            skptool::Complain(std::string(name) + " needs a value");
            return false;
        }
        // The cursor moves onto the value, and the loop in ParseArguments then steps past it. The
        // word is taken whatever it looks like: in "--key --raw" the key becomes "--raw" and the
        // raw flag stays unset.
        out = argv[++i];
        return true;
    }
};

bool ToInt(const std::string& name, const std::string& v, int lo, int hi, int& out) {
    // The order of the tests matters. std::stoi throws on text without digits and on numbers too
    // large for an int, and it is reached only with one to four plain digits. For the range 1 to
    // 255, "007" passes as 7, while "256", "+5" and "00255" are refused.
    if (v.empty() || v.size() > 4 || v.find_first_not_of("0123456789") != std::string::npos || std::stoi(v) < lo ||
        std::stoi(v) > hi) {
        skptool::Complain(name + ": a number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", got '" + v + "'");
        return false;
    }
    // Written only on success, so a refused value leaves the caller's number as it was.
    out = std::stoi(v);
    return true;
}

bool NumberOption(ArgCursor& a, const char* name, int lo, int hi, int& out) {
    std::string v;
    // A missing value and an unsuitable one each get their own message, the first from Value and
    // the second from ToInt; && stops at whichever fails first.
    return a.Value(name, v) && ToInt(name, v, lo, hi, out);
}

bool TakeDates(ArgCursor& a, Options& o) {
    // Each call of Value takes one word and || runs them left to right, so FROM lands in dates[0]
    // and TO in dates[1], with the cursor left on the second.
    if (!a.Value("--dates", o.dates[0]) || !a.Value("--dates", o.dates[1])) return false;
    // Only the length and the digits are tested at this point: 99999999 passes, and nothing
    // compares the two dates with each other.
    for (const std::string& d : o.dates)
        if (d.size() != 8 || d.find_first_not_of("0123456789") != std::string::npos) {
            skptool::Complain("--dates: two dates of 8 digits each (YYYYMMDD), got '" + d + "'");
            return false;
        }
    return true;
}

// Having an entry in the option table gives --pin this explanation instead of the unknown-option
// message. The word after it is neither read nor repeated in the output.
bool RefusePin(ArgCursor&, Options&) {
    skptool::Complain("--pin: a PIN on the command line is visible to every user of the machine; "
                      "give it with --pin-file FILE (or '-' for standard input) or SKPTOOL_PIN");
    return false;
}

// An option and how it takes its value; false: bad usage, already said.
struct OptionRule {
    const char* name;
    // Called with the cursor on the option's own word. A rule that takes values leaves the cursor
    // on the last word it used, and one that takes none leaves it alone.
    bool (*take)(ArgCursor& a, Options& o);
};

// Names are compared whole, so --pin does not catch --pin-file, and the form --type=2 is not
// recognised. The lambdas capture nothing, which is what lets them convert to the plain function
// pointer in OptionRule. No option is tied to a command here: parsing accepts each of them with
// any command.
const OptionRule kOptions[] = {
    {"--library", [](ArgCursor& a, Options& o) { return a.Value("--library", o.library); }},
    {"--bus", [](ArgCursor& a, Options& o) { return a.Value("--bus", o.bus); }},
    {"--proxy", [](ArgCursor& a, Options& o) { return a.Value("--proxy", o.proxy); }},
    {"--key-file", [](ArgCursor& a, Options& o) { return a.Value("--key-file", o.keyFile); }},
    {"--pin-file", [](ArgCursor& a, Options& o) { return a.Value("--pin-file", o.pinFile); }},
    {"--pin", RefusePin},
    {"--gen", [](ArgCursor& a, Options& o) { return NumberOption(a, "--gen", 1, 2, o.generation); }},
    {"--type", [](ArgCursor& a, Options& o) { return NumberOption(a, "--type", 1, 255, o.type); }},
    {"--mode", [](ArgCursor& a, Options& o) { return NumberOption(a, "--mode", 0, int(skptool::kMaxMode), o.mode); }},
    {"--key", [](ArgCursor& a, Options& o) { return a.Value("--key", o.key); }},
    {"--dates", TakeDates},
    {"--data", [](ArgCursor&, Options& o) { o.data = true; return true; }},
    {"--raw", [](ArgCursor&, Options& o) { o.raw = true; return true; }},
    {"--example", [](ArgCursor&, Options& o) { o.example = true; return true; }},
};

// Options anywhere; the first word that is not one is the command, the
// words after it its arguments. false: bad usage, already said.
bool ParseArguments(int argc, char** argv, Invocation& call) {
    Options& o = call.o;
    // The step moves on by one word, and take has already moved the cursor over any values, so
    // those are not read again as commands or arguments. An option given twice keeps its last
    // value.
    for (ArgCursor a{argc, argv}; a.i < argc; ++a.i) {
        const std::string word = argv[a.i];
        // These two words are matched before the table and only set a flag, so the words after
        // them are still parsed and checked.
        if (word == "--help" || word == "-h") {
            call.help = true;
            continue;
        }
        if (word == "--version") {
            call.version = true;
            continue;
        }
        const OptionRule* rule = nullptr;
        for (const OptionRule& r : kOptions)
            if (word == r.name) rule = &r;
        // Known options are matched first, even among the arguments of check-code. A lone "-" is
        // too short to count as an option and becomes the command or an argument. In "check-code 2
        // -5*7" the last word is kept as the code, because one argument already stands before it.
        if (rule) {
            if (!rule->take(a, o)) return false;
        } else if (word.size() > 1 && word[0] == '-' &&
                   !(call.command == "check-code" && (o.args.size() == 1 || o.type >= 0))) {
            // A long code may begin with "-": the second argument of check-code is taken as it stands.
            skptool::Complain("unknown option " + word + " (skptool --help)");
            return false;
        } else if (call.command.empty()) {
            call.command = word;
        } else {
            o.args.push_back(word);
        }
    }
    return true;
}

// ---------------------------------------------------------------- commands

enum class Arguments {
    None,  // refused here
    Own,   // the command checks its own
};

// A command: its name, its arguments, whether it runs over the library
// (loaded here first), what it checks before that, what it does, and its
// --help text.
struct Command {
    const char* name;
    Arguments arguments;
    bool library;
    // Null when the command has nothing to check in advance; main tests for that before calling.
    bool (*prepare)(Invocation& call);  // false: bad usage, already said
    // The return value becomes the exit code of the process.
    int (*run)(Invocation& call);
    const char* help;
};

// An invoice file is read and checked for its form (type, mode, date)
// before anything is sent to a disk.
bool ReadInvoiceFile(Invocation& c) {
    // The file name must be the only free word. The message is built from the command's name
    // because issue and check share this function.
    if (c.o.args.size() != 1) {
        skptool::Complain(c.command + ": usage: skptool " + c.command + " FILE [--type N] [--mode M]");
        return false;
    }
    std::string error;
    // The form check works on the input that parsing has filled, so || keeps it from running after
    // a failed parse. Either way error holds the message of the step that failed.
    if (!skptool::ParseInvoiceFile(c.o.args[0], c.input, error) || !skptool::CheckInvoiceForm(c.o, c.input, error)) {
        skptool::Complain(error);
        return false;
    }
    return true;
}

// Needs only the options, so a wrong combination ends with the usage exit code before the library
// is loaded or a disk is touched.
bool CheckRead(Invocation& c) {
    std::string error;
    if (skptool::CheckReadArguments(c.o, error)) return true;
    skptool::Complain(error);
    return false;
}

// FindCommand searches this table, and main works from the entry it returns, so a new command
// needs no change in main's flow. Entries that do not ask for the library hand only the options to
// their function, since c.lib is not loaded for them. The lambdas convert to plain function
// pointers, so they must not capture anything.
const Command kCommands[] = {
    {"list", Arguments::None, true, nullptr,
     [](Invocation& c) { return skptool::CmdList(c.lib, c.o); },
     "usage: skptool list\n"
     "Opens and closes the first disk of each generation and prints its disk number. Without\n"
     "--bus (KAVRO_SKP_DISK_BUS) it also lists /dev/sgN with vendor, model and whether this user\n"
     "may read and write it: the library needs read/write access to the disk's sg node.\n"},
    {"info", Arguments::None, true, nullptr,
     [](Invocation& c) { return skptool::CmdInfo(c.lib, c.o); },
     "usage: skptool info [--gen 1|2]\n"
     "Opens the disk of a generation (default 1) and prints the open answer, the 16 status bits,\n"
     "the clock, the free space, the disk version and (generation 1) the invoice types.\n"},
    {"template", Arguments::None, true, nullptr,
     [](Invocation& c) { return skptool::CmdTemplate(c.lib, c.o); },
     "usage: skptool template --type N [--example] [--pin-file FILE]\n"
     "Selects invoice type N on the generation-1 disk and prints its template: one line per item\n"
     "with type, widths, conversion kind, long/short-code flags and the key that an invoice file\n"
     "uses for it. --example prints a sample invoice file instead.\n"},
    {"issue", Arguments::Own, true, ReadInvoiceFile,
     [](Invocation& c) { return skptool::CmdIssue(c.lib, c.o, c.input); },
     "usage: skptool issue FILE [--type N] [--mode M] [--pin-file FILE]\n"
     "Issues one invoice. FILE (a regular file of at most 1 MiB holding at least one key)\n"
     "holds key = value lines ('#' starts a comment) or one JSON object:\n"
     "  type, mode, date, head2-head4, code, taxpayer1-taxpayer3, middle1, middle2,\n"
     "  field.XX (one per template item, see skptool template), detail_lead, code_variant,\n"
     "  code_version, detail, closing.\n"
     "Every key but the type is optional. Left out: date today, code and number the disk's,\n"
     "hexadecimal fields zeros, taxpayer numbers zeros, other fields zero or blank, mode 0,\n"
     "code_variant 1, code_version 2, closing empty, detail as many zero bytes as the length\n"
     "rule of the library needs. The date is a calendar date YYYYMMDD; the disk takes modes 0\n"
     "to 9; --type must agree with the file's type. Every field is checked against the template\n"
     "before the invoice is sent; a field that does not fit is named and nothing is issued\n"
     "(skptool check FILE shows what would be sent). Prints the code, number, short and long codes.\n"},
    {"check", Arguments::Own, true, ReadInvoiceFile,
     [](Invocation& c) { return skptool::CmdCheck(c.lib, c.o, c.input); },
     "usage: skptool check FILE [--type N] [--mode M] [--pin-file FILE]\n"
     "Checks an invoice file as issue does (against the disk's template) and prints every field\n"
     "as it would be issued; nothing is issued. Exit 0 when it fits, 2 with the field at fault.\n"},
    {"read", Arguments::Own, true, CheckRead,
     [](Invocation& c) { return skptool::CmdRead(c.lib, c.o); },
     "usage: skptool read --type N CODE NUMBER | --type N --dates FROM TO | --type N --key HEX16 [--raw]\n"
     "Reads stored invoices (TC_ReadInvoDetail) and prints them field by field, with the names\n"
     "of an invoice file. CODE has its full width (12 digits), NUMBER 1 to 8 digits (zeros in\n"
     "front). --raw prints the library's text as it stands.\n"},
    {"check-code", Arguments::Own, true, nullptr,
     [](Invocation& c) { return skptool::CmdCheckCode(c.lib, c.o); },
     "usage: skptool check-code --type N CODE   (or: skptool check-code TYPE CODE)\n"
     "Checks a printed long code offline (TC_CheckSKM): exit 0 when sound; 1 when a block or the\n"
     "whole-code CRC fails, with the failing block and the right symbol; 2 when the code's\n"
     "length or version does not fit the invoice type, or a character is not one of the code's\n"
     "alphabet (0-9 + - * / < >).\n"},
    {"trace", Arguments::Own, false, nullptr,
     [](Invocation& c) { return skptool::CmdTrace(c.o); },
     "usage: skptool trace [LOGFILE] [--data]\n"
     "Prints the library's diagnostic log one request per line: command name, generation,\n"
     "direction, parameters, data length, result and its meaning. --data adds the command block\n"
     "and data fields. Without LOGFILE: today's _YYYY-MM-DD.log from the first log folder that has\n"
     "it, as the library picks them: KAVRO_SKP_LOG_DIR when set, else _skplog beside the library\n"
     "(/tmp/_skplog when its folder is unknown; never for a library installed system-wide);\n"
     "then the per-user folder,\n"
     "$XDG_STATE_HOME/kavro_skp/_skplog (an absolute XDG_STATE_HOME only) or\n"
     "~/.local/state/kavro_skp/_skplog; on Windows %LOCALAPPDATA%\\KAVRO_SKP\\_skplog.\n"},
    {"replay", Arguments::Own, false, nullptr,
     [](Invocation& c) {
         // This flag is all that separates replay from trace here: both hand the same options to
         // CmdTrace. It has to be set before the call.
         c.o.plan = true;
         return skptool::CmdTrace(c.o);
     },
     "usage: skptool replay [LOGFILE] [--data]\n"
     "The replay plan of a diagnostic log, without running it: the trace's story (each export\n"
     "the application called, then its commands by name with their statuses), each request\n"
     "headed by the log's line number (the one skp-emulator --replay names when a command\n"
     "differs), then what the replay serves: the commands per disk, those the library refused\n"
     "itself, the proxy exchanges, and what an older log lacks. LOGFILE as for trace.\n"},
    {"demo", Arguments::None, false, nullptr,
     [](Invocation& c) { return skptool::CmdDemo(c.o); },
     "usage: skptool demo [--bus HOST:PORT] [--proxy HOST:PORT --key-file FILE] [--type N]\n"
     "Starts a virtual tax disk and a virtual security proxy in-process on loopback (or uses the\n"
     "running servers given), then opens the disk, checks the PIN, selects the invoice type\n"
     "(default 2), issues an invoice, reads it back, checks its long code offline, verifies it\n"
     "through the proxy where the library can, and closes the disk. Exit 0 only if every step\n"
     "gave the expected result.\n"},
};

// The match is exact and case-sensitive. The pointer leads into the constant table and stays good
// for the whole run; nullptr means the name is unknown, which the caller reports.
const Command* FindCommand(const std::string& name) {
    for (const Command& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

// The settings the library reads from its environment, then the library.
int LoadLibrary(Invocation& c) {
    // Both variables are set before Load, so they are already in place when the library's code
    // first runs. Without --bus or --key-file, a value inherited from the caller's environment
    // stays in force.
    if (!c.o.bus.empty()) {
        std::string error;
        // list names a bus problem itself, after the library's path.
        if (c.command != "list" && !skptool::CheckBus(c.o.bus, error)) {
            skptool::Complain(error);
            return skptool::kExitUsage;
        }
        // StatusMeaning reads the same variable, so setting it also switches the explanation of
        // transport 3 from the sg node to the bus server.
        skptool::os::SetEnv("KAVRO_SKP_DISK_BUS", c.o.bus);
    }
    if (!c.o.keyFile.empty()) skptool::os::SetEnv("KAVRO_SKP_KEY_FILE", c.o.keyFile);
    std::string error;
    // The result goes back to main as an exit code, where anything but kExitOk ends the run before
    // the command starts.
    if (!c.lib.Load(c.o.library, c.o.argv0, error)) {
        skptool::Complain(error);
        return skptool::kExitNoLibrary;
    }
    return skptool::kExitOk;
}

}  // namespace

// The stages run from cheap to costly: parsing, version and help, the argument checks, then the
// library and the command. Each one returns on failure, so a usage mistake found in the early
// stages never loads the library.
int main(int argc, char** argv) {
    Invocation call;
    call.o.argv0 = argv[0];
    if (!ParseArguments(argc, argv, call)) return skptool::kExitUsage;
    // The environment counts only when --library was not given, and an empty variable counts as
    // unset. It must be read before the version branch, which reports on the library too.
    if (const char* env = std::getenv("SKPTOOL_LIBRARY"); call.o.library.empty() && env && *env) call.o.library = env;
    // With both flags present, --help wins. This comes before the command is looked up, so
    // --version also works without a command or beside an unknown one.
    if (call.version && !call.help) return skptool::PrintVersion(call.o.library, call.o.argv0);
    if (call.command.empty()) {
        // Asked for with --help, the text is the result and the run succeeds; without it, the
        // missing command is a usage error, so standard output stays empty.
        std::fputs(kUsage, call.help ? stdout : stderr);
        return call.help ? skptool::kExitOk : skptool::kExitUsage;
    }
    // Looked up before the help branch because the help text lives in the table entry; "skptool
    // foo --help" therefore reports an unknown command.
    const Command* command = FindCommand(call.command);
    if (!command) {
        skptool::Complain("unknown command " + call.command + " (skptool --help)");
        return skptool::kExitUsage;
    }
    // Comes before the argument checks, so "skptool issue --help" works without a FILE.
    if (call.help) {
        std::fputs(command->help, stdout);
        return skptool::kExitOk;
    }
    // Commands marked Own skip this test and judge their arguments themselves, in prepare or in
    // run.
    if (command->arguments == Arguments::None && !call.o.args.empty()) {
        skptool::Complain(call.command + " takes no arguments, got '" + call.o.args[0] + "'");
        return skptool::kExitUsage;
    }
    // Has to come before LoadLibrary, so that an unreadable invoice file or a wrong read request
    // is reported even where no library is installed.
    if (command->prepare && !command->prepare(call)) return skptool::kExitUsage;
    if (command->library) {
        if (const int rc = LoadLibrary(call); rc != skptool::kExitOk) return rc;
    }
    return command->run(call);
}
