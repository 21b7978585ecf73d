// The exact command block of every device command of both generations.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "device/command_catalogue.h"
#include "recording_disk.h"
#include "virtual_disk.h"

using namespace skp;

namespace {

// The check byte is the XOR of the two halves of the data's CRC-16/X-25: these nine bytes give
// 0x906E, and 0x90 ^ 0x6E is 0xFE. Send rows expect it in byte 14 of the block.
const unsigned char kNine[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};  // check byte 0xFE
const unsigned char kEight[] = {'1', '2', '3', '4', '5', '6', '7', '8'};      // check byte 0x62
const unsigned char kSixteen[] = {'1', '2', '3', '4', '5', '6', '7', '8',
                                  '9', 'A', 'B', 'C', 'D', 'E', 'F', '0'};    // check byte 0xC6
// The parameter bytes differ from one another, so a swapped or shifted copy shows in the block:
// get signature must give 11 22 33 44 in bytes 2 to 5 and 55 66 77 88 in bytes 6 to 9.
const unsigned char kFirst4[] = {0x11, 0x22, 0x33, 0x44};
const unsigned char kSecond4[] = {0x55, 0x66, 0x77, 0x88};
const unsigned char kValue8[] = {1, 2, 3, 4, 5, 6, 7, 8};
// These follow a one-byte argument and so land in bytes 3 to 8 of the block; kKey6 has no argument
// before it and starts at byte 2.
const unsigned char kValue6[] = {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6};
const unsigned char kKey6[] = {1, 2, 3, 4, 5, 6};
const unsigned char kFour[] = {0x0A, 0x0B, 0x0C, 0x0D};
// Twelve bytes fill the whole parameter area, bytes 2 to 13. Byte 14 then stays 0 because a read
// carries no data to check, and byte 15 holds the piece number.
const unsigned char kSelector[] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6,
                                   0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC};

// Holds what a row's call can change: a recorder for each generation, output buffers and output
// variables. The calls are plain function pointers and cannot capture, so this is how they reach
// state that differs from run to run.
struct Ctx {
    RecordingV1 v1;
    RecordingV2 v2;
    std::vector<unsigned char> buf = std::vector<unsigned char>(4096);
    std::vector<unsigned char> big = std::vector<unsigned char>(65536);
    // Capacity going in, length coming out. Rows write c.n = 4096 inside the argument list: the
    // assignment yields c.n itself as an lvalue, so it sets the capacity and still binds to a
    // reference parameter.
    std::size_t n = 0;
    std::uint16_t word = 0;
    std::uint32_t count = 0;
    unsigned char clock[7] = {};
};

using Call = std::uint32_t (*)(Ctx&);

// One expected command: how to run it and what its first request must look like. The catalogue
// test also reads these rows, matching on gen, opcode byte and receive, so a new command that is
// not masked needs a row here.
struct BlockCase {
    const char* operation;
    int gen;
    Call call;
    const char* block;    // the first request's 16 bytes
    int receive;          // its direction
    // For a receive this is what the method offers the device, which need not be the caller's n:
    // get challenge is called with n = 256 and still expects 1024.
    std::size_t length;   // send: data bytes; receive: capacity offered
    // Two for the methods that send and then read the answer, one for the rest.
    std::size_t requests; // requests the method runs
};

// Wraps an expression in a captureless lambda, which converts to Call. Inside it d is the recorder
// of the macro's generation and c the context. Commas in the expression do not split the macro
// argument because they sit inside the method call's parentheses.
#define V1(expr) [](Ctx& c) -> std::uint32_t { auto& d = c.v1; return expr; }
#define V2(expr) [](Ctx& c) -> std::uint32_t { auto& d = c.v2; return expr; }

// In these blocks byte 0 is 0xFE, byte 1 the opcode, bytes 2 to 13 the parameters padded with
// zeros, byte 14 the check byte of sent data and byte 15 a piece number. A command without data
// leaves byte 14 at 0. Opcode 0x2F stands twice for generation 1, once as a send and once as a
// receive, so an opcode alone does not identify a row. The expected bytes are literals and must
// not be derived from the catalogue, or a wrong opcode there would agree with itself.
const BlockCase kBlocks[] = {
    {"open", 1, V1(d.OpenDisk(c.big.data(), c.n = 65536)),
     "FE 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, 65536, 1},
    {"open", 2, V2(d.OpenDisk(c.big.data(), c.n = 65536)),
     "FE 81 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, 65536, 1},
    {"close", 1, V1(d.CloseDisk()),
     "FE 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 0, 0, 1},
    {"close", 2, V2(d.CloseDisk()),
     "FE 82 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 0, 0, 1},
    {"current status", 1, V1(d.GetCurStatus(c.word)),
     "FE 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, 1024, 1},
    {"current status", 2, V2(d.GetCurStatus(c.word)),
     "FE 83 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, 1024, 1},
    {"clock", 1, V1(d.GetClock(c.clock)),
     "FE 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, 1024, 1},
    {"clock", 2, V2(d.GetClock(c.clock)),
     "FE 84 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, 1024, 1},
    {"read management record", 1, V1(d.ReadManageRecord(1, c.buf.data(), c.n = 4096)),
     "FE 06 01 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, 4096, 1},
    {"read management record", 2, V2(d.ReadManageRecord(1, c.buf.data(), c.n = 4096)),
     "FE 86 01 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, 4096, 1},
    {"get factor", 1, V1(d.GetFactor(c.big.data(), c.n = 65536)),
     "FE 07 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, 65536, 1},
    {"get factor", 2, V2(d.GetFactor(c.big.data(), c.n = 65536)),
     "FE 87 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, 65536, 1},
    {"read answer", 1, V1(d.ReadAnswer(0, c.buf.data(), c.n = 4096)),
     "FE 08 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, 4096, 1},
    {"read answer", 2, V2(d.ReadAnswer(0, c.buf.data(), c.n = 4096)),
     "FE 8B 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, 4096, 1},
    {"read answer first piece", 1, V1(d.ReadAnswer(1, c.big.data(), c.n = 65536)),
     "FE 08 00 00 00 00 00 00 00 00 00 00 00 00 00 01", 1, 65536, 1},
    {"read answer first piece", 2, V2(d.ReadAnswer(1, c.big.data(), c.n = 65536)),
     "FE 8B 00 00 00 00 00 00 00 00 00 00 00 00 00 01", 1, 65536, 1},
    {"update login information", 1, V1(d.UpdateLoginInfo(kNine, 9)),
     "FE 17 00 00 00 00 00 00 00 00 00 00 00 00 FE 00", 0, 9, 1},
    {"update login information", 2, V2(d.UpdateLoginInfo(kNine, 9)),
     "FE 97 00 00 00 00 00 00 00 00 00 00 00 00 FE 00", 0, 9, 1},
    {"external authentication", 1, V1(d.ExternalAuthenticate(0x5A, kSixteen)),
     "FE 1A 5A 00 00 00 00 00 00 00 00 00 00 00 C6 00", 0, 16, 1},
    {"external authentication", 2, V2(d.ExternalAuthenticate(0x5A, kSixteen)),
     "FE 93 5A 00 00 00 00 00 00 00 00 00 00 00 C6 00", 0, 16, 1},
    {"execute safe command", 1, V1(d.ExecuteSafeCommand(kNine, 9)),
     "FE 1B 00 00 00 00 00 00 00 00 00 00 00 00 FE 00", 0, 9, 1},
    {"execute safe command", 2, V2(d.ExecuteSafeCommand(kNine, 9)),
     "FE 94 00 00 00 00 00 00 00 00 00 00 00 00 FE 00", 0, 9, 1},
    {"query space", 1, V1(d.QuerySpace(c.count)),
     "FE 1D 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, 1024, 1},
    {"query space", 2, V2(d.QuerySpace(c.count)),
     "FE 96 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, 1024, 1},
    {"select tax application", 1, V1(d.SelectTaxApp(3)),
     "FE 23 03 00 00 00 00 00 00 00 00 00 00 00 00 00", 0, 0, 1},
    {"select tax application", 2, V2(d.SelectTaxApp(3)),
     "FE 98 03 00 00 00 00 00 00 00 00 00 00 00 00 00", 0, 0, 1},
    {"data encrypt or decrypt", 1, V1(d.DataEnDecrypt(2, kNine, 9)),
     "FE 27 02 00 00 00 00 00 00 00 00 00 00 00 FE 00", 0, 9, 1},
    {"data encrypt or decrypt", 2, V2(d.DataEnDecrypt(2, kNine, 9)),
     "FE 9A 02 00 00 00 00 00 00 00 00 00 00 00 FE 00", 0, 9, 1},
    {"data-link read", 1, V1(d.DataLinkRead(7, c.big.data(), c.n = 65536)),
     "FE 28 00 00 00 00 00 00 00 00 00 00 00 00 00 07", 1, 65536, 1},
    {"data-link read", 2, V2(d.DataLinkRead(7, c.big.data(), c.n = 65536)),
     "FE 9B 00 00 00 00 00 00 00 00 00 00 00 00 00 07", 1, 65536, 1},
    {"data-link write", 1, V1(d.DataLinkWrite(7, kNine, 9)),
     "FE 29 00 00 00 00 00 00 00 00 00 00 00 00 FE 07", 0, 9, 1},
    {"data-link write", 2, V2(d.DataLinkWrite(7, kNine, 9)),
     "FE 9C 00 00 00 00 00 00 00 00 00 00 00 00 FE 07", 0, 9, 1},
    {"disk version", 1, V1(d.GetDiskVersion(c.buf.data(), c.n = 1024)),
     "FE 2B 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, 1024, 1},
    {"disk version", 2, V2(d.GetDiskVersion(c.buf.data(), c.n = 1024)),
     "FE AA 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, 1024, 1},
    {"get challenge", 1, V1(d.GetChallenge(8, c.buf.data(), c.n = 256)),
     "FE 39 08 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, 1024, 1},
    {"get challenge", 2, V2(d.GetChallenge(8, c.buf.data(), c.n = 256)),
     "FE B9 08 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, 1024, 1},
    {"update key", 1, V1(d.UpdateKey(kNine, 9)),
     "FE 3A 00 00 00 00 00 00 00 00 00 00 00 00 FE 00", 0, 9, 1},
    {"update key", 2, V2(d.UpdateKey(kNine, 9)),
     "FE BA 00 00 00 00 00 00 00 00 00 00 00 00 FE 00", 0, 9, 1},
    {"RTC channel", 1, V1(d.RtcChannel(0x11, kNine, 9)),
     "FE 3B 11 00 00 00 00 00 00 00 00 00 00 00 FE 00", 0, 9, 1},
    {"RTC channel", 2, V2(d.RtcChannel(0x11, kNine, 9)),
     "FE BB 11 00 00 00 00 00 00 00 00 00 00 00 FE 00", 0, 9, 1},
    {"internal authentication", 1, V1(d.InternalAuthenticate(kEight)),
     "FE 3C 00 00 00 00 00 00 00 00 00 00 00 00 62 00", 0, 8, 1},
    {"internal authentication", 2, V2(d.InternalAuthenticate(kEight)),
     "FE BC 00 00 00 00 00 00 00 00 00 00 00 00 62 00", 0, 8, 1},
    {"issue invoice", 1, V1(d.IssueInvoice(1, kNine, 9)),
     "FE 09 01 00 00 00 00 00 00 00 00 00 00 00 FE 00", 0, 9, 1},
    {"void invoice", 1, V1(d.VoidInvoice(kNine, 9)),
     "FE 0A 00 00 00 00 00 00 00 00 00 00 00 00 FE 00", 0, 9, 1},
    {"record invoice", 1, V1(d.RecordInvoice(2, kNine, 9)),
     "FE 0B 02 00 00 00 00 00 00 00 00 00 00 00 FE 00", 0, 9, 1},
    {"query invoice section", 1, V1(d.QueryInvoiceSection(3, c.buf.data(), c.n = 4096)),
     "FE 0C 03 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, 4096, 1},
    {"invoice detail request", 1, V1(d.RequestInvoiceDetail(4, 5, kNine, 9)),
     "FE 0E 04 05 00 00 00 00 00 00 00 00 00 00 FE 00", 0, 9, 1},
    {"get signature", 1, V1(d.GetSignature(kFirst4, kSecond4, c.buf.data(), c.n = 4096)),
     "FE 0F 11 22 33 44 55 66 77 88 00 00 00 00 00 00", 1, 4096, 1},
    {"send control data", 1, V1(d.SendCtlData(kNine, 9)),
     "FE 10 00 00 00 00 00 00 00 00 00 00 00 00 FE 00", 0, 9, 1},
    {"invoice status", 1, V1(d.GetInvoiceStatus(kNine, 9)),
     "FE 15 00 00 00 00 00 00 00 00 00 00 00 00 FE 00", 0, 9, 1},
    {"query current sum", 1, V1(d.QueryCurrentSum(2, kValue8, c.buf.data(), c.n = 4096)),
     "FE 18 02 01 02 03 04 05 06 07 08 00 00 00 00 00", 1, 4096, 1},
    {"query all invoice types", 1, V1(d.QueryAllInvoiceTypes(c.buf.data(), c.n = 4096)),
     "FE 1F 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, 4096, 1},
    {"select invoice type", 1, V1(d.SelectInvoiceType(6)),
     "FE 21 06 00 00 00 00 00 00 00 00 00 00 00 00 00", 0, 0, 1},
    {"query current invoice template", 1, V1(d.QueryCurrentInvoiceTemplate(c.buf.data(), c.n = 4096)),
     "FE 22 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, 4096, 1},
    {"last declaration date", 1, V1(d.LastDeclarationDate(c.buf.data(), c.n = 1024)),
     "FE 2A 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, 1024, 1},
    {"receive distributed invoices", 1, V1(d.ReceiveDistributedInvoices(kNine, 9)),
     "FE 2C 00 00 00 00 00 00 00 00 00 00 00 00 FE 00", 0, 9, 1},
    {"return bought invoices", 1, V1(d.ReturnBoughtInvoices(kNine, 9)),
     "FE 2D 00 00 00 00 00 00 00 00 00 00 00 00 FE 00", 0, 9, 1},
    {"last returned invoices", 1, V1(d.QueryLastReturnedInvoices(c.buf.data(), c.n = 4096)),
     "FE 2E 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, 4096, 1},
    {"invoice volume write", 1, V1(d.InvoiceVolumeWrite(1, kNine, 9)),
     "FE 2F 01 00 00 00 00 00 00 00 00 00 00 00 FE 00", 0, 9, 1},
    {"invoice volume read", 1, V1(d.InvoiceVolumeRead(0x40, c.big.data(), c.n = 65536)),
     "FE 2F 40 00 00 00 00 00 00 00 00 00 00 00 00 01", 1, 65536, 1},
    {"generate RSA key", 1, V1(d.GenerateRSAKey(c.buf.data(), c.n = 4096)),
     "FE 38 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, 4096, 1},
    {"write SKP declaration", 1, V1(d.WriteSkpDeclaration(kNine, 9)),
     "FE 3D 00 00 00 00 00 00 00 00 00 00 00 00 FE 00", 0, 9, 1},
    {"read SKP declaration index", 1, V1(d.ReadSkpDeclarationIndex(1, c.big.data(), c.n = 65536)),
     "FE 3E 00 00 00 00 00 00 00 00 00 00 00 00 00 01", 1, 65536, 1},
    {"read SKP declaration data", 1, V1(d.ReadSkpDeclarationData(kSelector, 3, c.big.data(), c.n = 65536)),
     "FE 3F A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC 00 03", 1, 65536, 1},
    {"write declaration", 2, V2(d.WriteDeclaration(kNine, 9)),
     "FE 88 00 00 00 00 00 00 00 00 00 00 00 00 FE 00", 0, 9, 1},
    {"read declaration index", 2, V2(d.ReadDeclarationIndex(c.buf.data(), c.n = 4096)),
     "FE 89 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, 4096, 1},
    {"read declaration data", 2, V2(d.ReadDeclarationData(kSelector, 2, c.big.data(), c.n = 65536)),
     "FE 8A A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC 00 02", 1, 65536, 1},
    {"read control data", 2, V2(d.ReadCtlData(kKey6, 0x77, c.buf.data(), c.n = 4096)),
     "FE 8E 01 02 03 04 05 06 77 00 00 00 00 00 00 00", 1, 4096, 1},
    {"delete control data", 2, V2(d.DeleteCtlData(kKey6, 0x77)),
     "FE 8F 01 02 03 04 05 06 77 00 00 00 00 00 00 00", 0, 0, 1},
    {"read SKP data index", 2, V2(d.ReadSkpDataIndex(c.buf.data(), c.n = 4096)),
     "FE 95 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, 4096, 1},
    {"distributed-invoice query", 2, V2(d.QueryDistributedInvoices(4, c.buf.data(), c.n = 4096)),
     "FE 9D 04 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, 4096, 1},
    {"distributed-invoice hand-out", 2, V2(d.HandOutDistributedInvoices(9, kValue6, kNine, 9, c.buf.data(), c.n = 4096)),
     "FE A0 09 C1 C2 C3 C4 C5 C6 00 00 00 00 00 FE 00", 0, 9, 2},
    {"last distributed invoice", 2, V2(d.QueryLastDistributedInvoice(5, c.buf.data(), c.n = 4096)),
     "FE A1 05 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, 4096, 1},
    {"request returned invoices", 2, V2(d.RequestReturnedInvoices(9, kValue6, kFour, kNine, 9, c.buf.data(), c.n = 4096)),
     "FE A2 09 C1 C2 C3 C4 C5 C6 0A 0B 0C 0D 00 FE 00", 0, 9, 2},
    {"revoke distributed invoices", 2, V2(d.RevokeDistributedInvoices(9, kValue6, kNine, 9)),
     "FE A3 09 C1 C2 C3 C4 C5 C6 00 00 00 00 00 FE 00", 0, 9, 1},
};

#undef V1
#undef V2

// Finds the payload again from its length alone, so send rows of equal length must send the same
// array. A row with a new length needs a case here; without one the null result stops the test at
// its assertion.
const unsigned char* SentData(std::size_t length) {
    switch (length) {
        case 8: return kEight;
        case 9: return kNine;
        case 16: return kSixteen;
        default: return nullptr;
    }
}

TEST(CommandBlocks, EveryCommandOfBothGenerations) {
    for (const BlockCase& t : kBlocks) {
        SCOPED_TRACE(std::string(t.operation) + " gen " + std::to_string(t.gen));
        // A fresh context for each row keeps the request count and the front request those of this
        // call alone.
        Ctx c;
        const std::uint32_t r = t.call(c);
        // No replies are scripted, so the recorder's default answer is what lets the call succeed,
        // including the second request of the two-step methods.
        EXPECT_EQ(r, 0u);
        const auto& requests = t.gen == 1 ? c.v1.requests : c.v2.requests;
        // Stops here on a mismatch: each row expects at least one request, and front() on an empty
        // vector is undefined.
        ASSERT_EQ(requests.size(), t.requests);
        const RecordedRequest& q = requests.front();
        EXPECT_EQ(q.blockLen, 16u);
        const std::vector<unsigned char> want = HexBytes(t.block);
        // Guards the table itself: a block text with a byte missing or added fails here instead of
        // as a puzzling mismatch below.
        ASSERT_EQ(want.size(), 16u);
        EXPECT_EQ(std::vector<unsigned char>(q.block.begin(), q.block.end()), want);
        EXPECT_EQ(q.receive, t.receive);
        EXPECT_EQ(q.length, t.length);
        // Sends of length 0, such as close or the select commands, have no payload to look up, and
        // for a receive the length is only a capacity.
        if (!t.receive && t.length) {
            ASSERT_NE(SentData(t.length), nullptr);
            EXPECT_EQ(q.data, std::vector<unsigned char>(SentData(t.length), SentData(t.length) + t.length));
        }
    }
}

// The two-command methods: the send, then read answer (0x8B, B = 0) into the
// second buffer only when the send gave 0.
TEST(CommandBlocks, DistributionSendsFetchTheirAnswer) {
    using Method = std::uint32_t (*)(RecordingV2&, unsigned char*, std::size_t&);
    // Both methods are brought to one signature, with the arguments used in kBlocks, so that one
    // loop can put each through the same outcomes.
    const Method methods[] = {
        [](RecordingV2& d, unsigned char* answer, std::size_t& n) {
            return d.HandOutDistributedInvoices(9, kValue6, kNine, 9, answer, n);
        },
        [](RecordingV2& d, unsigned char* answer, std::size_t& n) {
            return d.RequestReturnedInvoices(9, kValue6, kFour, kNine, 9, answer, n);
        },
    };
    for (Method m : methods) {
        RecordingV2 d;
        // Replies are used in order: the send succeeds with no data, then the read hands back
        // three bytes.
        d.replies = {{0, {}}, {0, {0xAB, 0xCD, 0xEF}}};
        unsigned char answer[16] = {};
        std::size_t n = sizeof answer;
        EXPECT_EQ(m(d, answer, n), 0u);
        ASSERT_EQ(d.requests.size(), 2u);
        EXPECT_EQ(std::vector<unsigned char>(d.requests[1].block.begin(), d.requests[1].block.end()),
                  HexBytes("FE 8B 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
        EXPECT_EQ(d.requests[1].receive, 1);
        // The read offers the caller's whole capacity of 16, and n then shrinks to the 3 bytes
        // that came back.
        EXPECT_EQ(d.requests[1].length, sizeof answer);
        EXPECT_EQ(n, 3u);
        EXPECT_EQ(answer[0], 0xAB);
        EXPECT_EQ(answer[2], 0xEF);

        // A failed send ends the method: its status comes back unchanged, no read follows and n
        // keeps its 16.
        RecordingV2 failing;
        failing.replies = {{0x6A82, {}}};
        // The successful call left 3 in n, so the capacity has to be set again.
        n = sizeof answer;
        EXPECT_EQ(m(failing, answer, n), 0x6A82u);
        EXPECT_EQ(failing.requests.size(), 1u);
        EXPECT_EQ(n, sizeof answer);

        RecordingV2 answerFails;
        // Here the send succeeds and the read fails, so the status returned must be the second
        // one.
        answerFails.replies = {{0, {}}, {0x9001, {}}};
        EXPECT_EQ(m(answerFails, answer, n), 0x9001u);
    }
}

// The catalogue itself: every row is named and exists in some generation; an
// opcode means one command per direction within a generation, and no opcode
// is used by both generations (one handler table serves both).
TEST(CommandCatalogue, RowsAreNamedAndOpcodesUnique) {
    std::set<std::string> names;
    // Opcodes are recorded with their direction, since one opcode may serve a send and a receive,
    // as 0x2F does for invoice volumes in generation 1. Index 0 is generation 1.
    std::set<std::pair<int, int>> opcodeDirections[2];
    std::set<int> opcodes[2];
    for (const CommandRow& row : kCommandCatalogue) {
        ASSERT_NE(row.name, nullptr);
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(std::string(row.name).empty());
        EXPECT_TRUE(names.insert(row.name).second) << "name used twice";
        EXPECT_TRUE(row.opcode[0] != kNoOpcode || row.opcode[1] != kNoOpcode);
        for (int g = 0; g < 2; ++g) {
            // A command may exist in one generation only, as issue invoice does; its other slot
            // holds kNoOpcode and has nothing to check.
            if (row.opcode[g] == kNoOpcode) continue;
            EXPECT_GE(row.opcode[g], 0);
            EXPECT_LE(row.opcode[g], 0xFF);
            EXPECT_TRUE(opcodeDirections[g].insert({row.opcode[g], static_cast<int>(row.direction)}).second)
                << "opcode twice in generation " << g + 1;
            opcodes[g].insert(row.opcode[g]);
            const CommandRow* found = FindCommand(g + 1, static_cast<unsigned char>(row.opcode[g]), row.direction);
            // Compares addresses, so the lookup must return this very entry of the table. The loop
            // has to take row by reference for this; a copy would have another address.
            EXPECT_EQ(found, &row);
            // An opcode must lead back to its generation with no other hint, which works only
            // while the two sets are disjoint.
            EXPECT_EQ(GenerationOfOpcode(static_cast<unsigned char>(row.opcode[g])), g + 1);
        }
        // Reads as an implication: a masked row must be a send.
        EXPECT_TRUE(!row.masked || row.direction == CommandDirection::Send);
    }
    for (int op : opcodes[0]) EXPECT_EQ(opcodes[1].count(op), 0u) << "opcode " << op << " in both generations";
}

// Every command is pinned by a row of kBlocks above (the independent record
// of its opcode and direction; the PIN commands are pinned with their masked
// trace in pin_test.cpp) and served by the virtual disk: by a handler,
// or, for the data-link pieces, by the dispatch itself.
TEST(CommandCatalogue, EveryCommandHasABlockRowAndAnEmulatorHandler) {
    for (const CommandRow& row : kCommandCatalogue) {
        for (int g = 1; g <= 2; ++g) {
            const int op = row.opcode[g - 1];
            if (op == kNoOpcode) continue;
            SCOPED_TRACE(std::string(row.name) + " gen " + std::to_string(g));
            const int receive = row.direction == CommandDirection::Receive ? 1 : 0;
            // Generation, opcode and direction must all agree. Without the direction, the row for
            // invoice volume write would also pin invoice volume read, as both are 0x2F in
            // generation 1.
            bool pinned = false;
            for (const BlockCase& t : kBlocks)
                pinned = pinned || (t.gen == g && HexBytes(t.block)[1] == op && t.receive == receive);
            EXPECT_TRUE(pinned || row.masked);
            // Link pieces are recognised by their answer shape rather than by opcode, so the same
            // test serves both generations.
            const bool servedByDispatch =
                row.shape == AnswerShape::LinkRead || row.shape == AnswerShape::LinkWrite;
            // The handler lookup takes the opcode alone, with no generation, so an opcode shared
            // by both could not be told apart here.
            EXPECT_TRUE(servedByDispatch || skp::emu::Handlers().Has(static_cast<unsigned char>(op)));
        }
    }
}

}  // namespace
