// The subcommands of skptool and what they share.
#pragma once

#include <string>
#include <vector>

#include "invoice_form.h"
#include "library.h"

namespace skptool {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;   // the library or the disk reported a failure
inline constexpr int kExitUsage = 2;    // unknown option, unreadable file, field that does not fit
inline constexpr int kExitNoLibrary = 3;

struct Options {
    std::string library;               // --library / SKPTOOL_LIBRARY
    std::string bus;                   // --bus: KAVRO_SKP_DISK_BUS for the library
    std::string proxy;                 // --proxy (demo)
    std::string keyFile;               // --key-file: KAVRO_SKP_KEY_FILE for the library
    std::string pinFile;               // --pin-file ("-": standard input)
    int generation = 1;                // --gen
    int type = -1;                     // --type
    int mode = -1;                     // --mode
    bool data = false;                 // trace --data
    bool plan = false;                 // replay: the trace as the replay plan
    bool raw = false;                  // read --raw
    bool example = false;              // template --example
    std::string dates[2];              // read --dates FROM TO
    std::string key;                   // read --key HEX16
    std::vector<std::string> args;     // positional
    std::string argv0;
};

// The issue modes the disk takes: TC_MakeoutInvo's mode is one decimal
// digit (the first of the long code's check text; the record's state is
// 3 + mode), 0 to 9; the disk answers 0x6B00 to any other.
inline constexpr unsigned kMaxMode = 9;

// Prints "skptool: message" on standard error.
void Complain(const std::string& message);

// What can be checked of an invoice file before any disk is asked: the type
// (and that --type agrees with it), the mode, the date. false with a
// one-line error.
bool CheckInvoiceForm(const Options& o, const InvoiceInput& input, std::string& error);

// --bus: HOST:PORT of a loopback address with a server listening there.
// false with a one-line error naming the problem (bad form, not loopback,
// connection refused).
bool CheckBus(const std::string& bus, std::string& error);

// read CODE NUMBER before the disk is asked: decimal digits, not empty.
bool CheckReadArguments(const Options& o, std::string& error);

// The PIN from --pin-file or SKPTOOL_PIN; false when none was given
// (error empty) or the file could not be read (error set).
bool ReadPin(const Options& o, std::string& pin, std::string& error);

// Opens generation 1 and selects the type; prints nothing on success.
// Returns an exit code; the template is read back.
int OpenAndSelect(const Library& lib, const Options& o, unsigned type, Template& t, std::string& templateHex,
                  bool quiet);

int CmdList(const Library& lib, const Options& o);
int CmdInfo(const Library& lib, const Options& o);
int CmdTemplate(const Library& lib, const Options& o);
int CmdIssue(const Library& lib, const Options& o, const InvoiceInput& input);
// What issue would send for the file, field by field, without issuing.
int CmdCheck(const Library& lib, const Options& o, const InvoiceInput& input);
int CmdRead(const Library& lib, const Options& o);
int CmdCheckCode(const Library& lib, const Options& o);
int CmdTrace(const Options& o);
// The demo loads the library itself (after its servers have started).
int CmdDemo(Options o);

// Prints the fields of decoded records.
void PrintRecords(const std::vector<DecodedRecord>& records);
// Explains a TC_CheckSKM failure text ("02*301" ...) for a code.
std::string ExplainCheck(int rc, const std::string& out, const std::string& code);

}  // namespace skptool
