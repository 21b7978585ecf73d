// The device command catalogue: every command of both disk generations, one
// row each. The command methods take their opcode, direction, masking and
// long-transfer rules from here; the virtual disk decides ownership,
// direction and the transfer steps from here; the trace tool names the
// commands from here. A new command is one row plus its behaviour.
#pragma once

#include <cstddef>
#include <cstdint>

namespace skp {

// Which statuses of a long write's first piece let the data-link writes follow.
enum class FirstPieceAccept : unsigned char {
    ZeroOrContinue,  // 0 or 0xD201
    ZeroOnly,        // 0
    ZeroOrD200Bits,  // 0 or any status with every bit of 0xD200 set
};

enum class CommandDirection : unsigned char { Send, Receive };

// What a command's request carries or brings back.
enum class AnswerShape : unsigned char {
    None,              // send: the status word only
    Word,              // receive into a local 1,024-byte buffer: bytes 0-1, byte 0 high
    Clock,             // local 1,024: bytes 0-6
    Count,             // local 1,024: bytes 0-3, most significant first
    Copied,            // local 1,024: the received bytes copied to the caller
    Buffer,            // receive straight into the caller's buffer
    BufferOrLongRead,  // as Buffer; with B = 1 the first piece of a chunked read
    LongRead,          // the first piece of a chunked read, continued by data-link reads
    LongWrite,         // split at 65,536: the first piece with B = 1, then data-link writes
    PieceWrite,        // every piece with this opcode, B = 1 while more follow
    LinkRead,          // a data-link read: the next piece of a chunked read
    LinkWrite,         // a data-link write: the next piece of a long write
    SendThenAnswer,    // a send whose answer the method fetches with read answer, B = 0
};

// One name per command. The order is the catalogue's.
enum class DiskCommand : unsigned char {
    // both generations
    Open, Close, CurrentStatus, Clock, ReadManagementRecord, GetFactor, ReadAnswer, CheckPin,
    ModifyPin, UpdateLoginInfo, ExternalAuthenticate, ExecuteSafeCommand, QuerySpace,
    SelectTaxApp, DataEnDecrypt, DataLinkRead, DataLinkWrite, DiskVersion, GetChallenge,
    UpdateKey, RtcChannel, InternalAuthenticate,
    // generation 1
    IssueInvoice, VoidInvoice, RecordInvoice, QueryInvoiceSection, InvoiceDetailRequest,
    GetSignature, SendControlData, InvoiceStatus, QueryCurrentSum, QueryAllInvoiceTypes,
    SelectInvoiceType, QueryCurrentInvoiceTemplate, LastDeclarationDate,
    ReceiveDistributedInvoices, ReturnBoughtInvoices, LastReturnedInvoices, InvoiceVolumeWrite,
    InvoiceVolumeRead, GenerateRsaKey, WriteSkpDeclaration, ReadSkpDeclarationIndex,
    ReadSkpDeclarationData,
    // generation 2
    WriteDeclaration, ReadDeclarationIndex, ReadDeclarationData, ReadControlData,
    DeleteControlData, ReadSkpDataIndex, QueryDistributedInvoices, HandOutDistributedInvoices,
    LastDistributedInvoice, RequestReturnedInvoices, RevokeDistributedInvoices,
};

inline constexpr int kNoOpcode = -1;  // the generation lacks the command

struct CommandRow {
    DiskCommand command;
    const char* name;                // as the trace shows it
    int opcode[2];                   // generation 1, generation 2 (kNoOpcode where absent)
    CommandDirection direction;
    bool masked;                     // the trace shows no bytes of the data sent (PINs)
    AnswerShape shape;
    FirstPieceAccept firstPiece[2];  // long writes, per generation
};

namespace catalogue_rows {
constexpr auto S = CommandDirection::Send;
constexpr auto R = CommandDirection::Receive;
constexpr int no = kNoOpcode;
using C = DiskCommand;
using A = AnswerShape;
using F = FirstPieceAccept;

// One row per command, in the order of DiskCommand.
inline constexpr CommandRow kRows[] = {
    {C::Open,                        "open",                           {0x01, 0x81}, R, false, A::Buffer, {}},
    {C::Close,                       "close",                          {0x02, 0x82}, S, false, A::None, {}},
    {C::CurrentStatus,               "current status",                 {0x03, 0x83}, R, false, A::Word, {}},
    {C::Clock,                       "clock",                          {0x04, 0x84}, R, false, A::Clock, {}},
    {C::ReadManagementRecord,        "read management record",         {0x06, 0x86}, R, false, A::Buffer, {}},
    {C::GetFactor,                   "get factor",                     {0x07, 0x87}, R, false, A::Buffer, {}},
    {C::ReadAnswer,                  "read answer",                    {0x08, 0x8B}, R, false, A::BufferOrLongRead, {}},
    {C::CheckPin,                    "check PIN",                      {0x12, 0x90}, S, true,  A::None, {}},
    {C::ModifyPin,                   "modify PIN",                     {0x13, 0x91}, S, true,  A::None, {}},
    {C::UpdateLoginInfo,             "update login information",       {0x17, 0x97}, S, false, A::None, {}},
    {C::ExternalAuthenticate,        "external authentication",        {0x1A, 0x93}, S, false, A::None, {}},
    {C::ExecuteSafeCommand,          "execute safe command",           {0x1B, 0x94}, S, false, A::LongWrite,
                                                                       {F::ZeroOrContinue, F::ZeroOnly}},
    {C::QuerySpace,                  "query space",                    {0x1D, 0x96}, R, false, A::Count, {}},
    {C::SelectTaxApp,                "select tax application",         {0x23, 0x98}, S, false, A::None, {}},
    {C::DataEnDecrypt,               "data encrypt or decrypt",        {0x27, 0x9A}, S, false, A::None, {}},
    {C::DataLinkRead,                "data-link read",                 {0x28, 0x9B}, R, false, A::LinkRead, {}},
    {C::DataLinkWrite,               "data-link write",                {0x29, 0x9C}, S, false, A::LinkWrite, {}},
    {C::DiskVersion,                 "disk version",                   {0x2B, 0xAA}, R, false, A::Copied, {}},
    {C::GetChallenge,                "get challenge",                  {0x39, 0xB9}, R, false, A::Copied, {}},
    {C::UpdateKey,                   "update key",                     {0x3A, 0xBA}, S, false, A::None, {}},
    {C::RtcChannel,                  "RTC channel",                    {0x3B, 0xBB}, S, false, A::None, {}},
    {C::InternalAuthenticate,        "internal authentication",        {0x3C, 0xBC}, S, false, A::None, {}},

    {C::IssueInvoice,                "issue invoice",                  {0x09, no},   S, false, A::LongWrite,
                                                                       {F::ZeroOrContinue, {}}},
    {C::VoidInvoice,                 "void invoice",                   {0x0A, no},   S, false, A::None, {}},
    {C::RecordInvoice,               "record invoice",                 {0x0B, no},   S, false, A::None, {}},
    {C::QueryInvoiceSection,         "query invoice section",          {0x0C, no},   R, false, A::Buffer, {}},
    {C::InvoiceDetailRequest,        "invoice detail request",         {0x0E, no},   S, false, A::None, {}},
    {C::GetSignature,                "get signature",                  {0x0F, no},   R, false, A::Buffer, {}},
    {C::SendControlData,             "send control data",              {0x10, no},   S, false, A::None, {}},
    {C::InvoiceStatus,               "invoice status",                 {0x15, no},   S, false, A::None, {}},
    {C::QueryCurrentSum,             "query current sum",              {0x18, no},   R, false, A::Buffer, {}},
    {C::QueryAllInvoiceTypes,        "query all invoice types",        {0x1F, no},   R, false, A::Buffer, {}},
    {C::SelectInvoiceType,           "select invoice type",            {0x21, no},   S, false, A::None, {}},
    {C::QueryCurrentInvoiceTemplate, "query current invoice template", {0x22, no},   R, false, A::Buffer, {}},
    {C::LastDeclarationDate,         "last declaration date",          {0x2A, no},   R, false, A::Copied, {}},
    {C::ReceiveDistributedInvoices,  "receive distributed invoices",   {0x2C, no},   S, false, A::None, {}},
    {C::ReturnBoughtInvoices,        "return bought invoices",         {0x2D, no},   S, false, A::None, {}},
    {C::LastReturnedInvoices,        "last returned invoices",         {0x2E, no},   R, false, A::Buffer, {}},
    {C::InvoiceVolumeWrite,          "invoice volume write",           {0x2F, no},   S, false, A::LongWrite,
                                                                       {F::ZeroOrContinue, {}}},
    {C::InvoiceVolumeRead,           "invoice volume read",            {0x2F, no},   R, false, A::LongRead, {}},
    {C::GenerateRsaKey,              "generate RSA key",               {0x38, no},   R, false, A::Buffer, {}},
    {C::WriteSkpDeclaration,         "write SKP declaration",          {0x3D, no},   S, false, A::PieceWrite, {}},
    {C::ReadSkpDeclarationIndex,     "read SKP declaration index",     {0x3E, no},   R, false, A::LongRead, {}},
    {C::ReadSkpDeclarationData,      "read SKP declaration data",      {0x3F, no},   R, false, A::LongRead, {}},

    {C::WriteDeclaration,            "write declaration",              {no, 0x88},   S, false, A::LongWrite,
                                                                       {{}, F::ZeroOrD200Bits}},
    {C::ReadDeclarationIndex,        "read declaration index",         {no, 0x89},   R, false, A::Buffer, {}},
    {C::ReadDeclarationData,         "read declaration data",          {no, 0x8A},   R, false, A::LongRead, {}},
    {C::ReadControlData,             "read control data",              {no, 0x8E},   R, false, A::Buffer, {}},
    {C::DeleteControlData,           "delete control data",            {no, 0x8F},   S, false, A::None, {}},
    {C::ReadSkpDataIndex,            "read SKP data index",            {no, 0x95},   R, false, A::Buffer, {}},
    {C::QueryDistributedInvoices,    "distributed-invoice query",      {no, 0x9D},   R, false, A::Buffer, {}},
    {C::HandOutDistributedInvoices,  "distributed-invoice hand-out",   {no, 0xA0},   S, false, A::SendThenAnswer, {}},
    {C::LastDistributedInvoice,      "last distributed invoice",       {no, 0xA1},   R, false, A::Buffer, {}},
    {C::RequestReturnedInvoices,     "request returned invoices",      {no, 0xA2},   S, false, A::SendThenAnswer, {}},
    {C::RevokeDistributedInvoices,   "revoke distributed invoices",    {no, 0xA3},   S, false, A::None, {}},
};

}  // namespace catalogue_rows

inline constexpr const auto& kCommandCatalogue = catalogue_rows::kRows;
inline constexpr std::size_t kCommandCount = sizeof catalogue_rows::kRows / sizeof catalogue_rows::kRows[0];

constexpr bool CatalogueInOrder() {
    for (std::size_t i = 0; i < kCommandCount; ++i)
        if (static_cast<std::size_t>(kCommandCatalogue[i].command) != i) return false;
    return true;
}
static_assert(CatalogueInOrder(), "the catalogue rows follow the order of DiskCommand");

constexpr const CommandRow& RowOf(DiskCommand command) {
    return kCommandCatalogue[static_cast<std::size_t>(command)];
}

// The command's opcode in generation 1 or 2, or kNoOpcode.
constexpr int OpcodeOf(DiskCommand command, int generation) {
    return generation == 1 || generation == 2 ? RowOf(command).opcode[generation - 1] : kNoOpcode;
}

// The row of the command that generation serves under this opcode in this
// direction, or nullptr.
const CommandRow* FindCommand(int generation, unsigned char opcode, CommandDirection direction);
// The generation (1 or 2) whose catalogue holds the opcode, or 0.
int GenerationOfOpcode(unsigned char opcode);

}  // namespace skp
