// The virtual disk's invoice engine (generation 1): invoice types and their
// templates, the invoice stock, issuing, the stored records and the invoice
// read, void, record, status, section, volume and return commands.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "state_file.h"
#include "virtual_disk.h"

namespace skp::emu {

// Replaces the default handlers of the invoice opcodes.
void InstallInvoiceHandlers(HandlerTable& table);

struct InvoiceItem {
    unsigned char type = 0, textUnits = 0, recordBytes = 0, convFlags = 0;
};

// The template answer: marker 0xC0, item-list length, kind, the two code
// flag bytes, the items.
Bytes BuildInvoiceTemplate(unsigned char templateKind, const std::vector<InvoiceItem>& items,
                           unsigned char longFlags = 0x01, unsigned char shortFlags = 0x02);

// A volume of invoices written to the disk (invoice volume write).
struct InvoiceVolume {
    std::uint64_t code = 0;
    std::uint32_t firstNumber = 0;
    std::uint32_t count = 0;
};

struct InvoiceType {
    unsigned char number = 0;
    Bytes templ;                        // answer of query current invoice template
    Bytes typeInfo;                     // management record 1: 46 bytes, byte 0 = 1
    std::uint64_t code = 0;             // the invoice code of the current stock (12 digits)
    std::uint32_t nextNumber = 1;       // next invoice number to issue
    std::uint32_t lastNumber = 99999999;
    std::vector<InvoiceVolume> volumes;  // written volumes, in order
};

struct StoredInvoice {
    unsigned char type = 0;
    std::uint64_t code = 0;
    std::uint32_t number = 0;
    unsigned char status = 0;           // low 7 bits: state; 3 + mode for an issued invoice
    Bytes time;                         // 7 bytes, time of issue
    std::uint32_t date = 0;             // record head bytes 0-3, big-endian
    Bytes shortField, longField;
    Bytes record;                       // the stored record: lead, status, length, body
};

struct ReturnedInvoices {
    Bytes time;                         // 7 bytes, when they were returned
    std::uint64_t code = 0;
    std::uint32_t firstNumber = 0;
    std::uint32_t count = 0;
};

// A record invoice request: A of the command (0 or 1), or the safe command
// (descriptor 0x0B, data decrypted).
struct RecordRequest {
    bool safe = false;
    unsigned char a = 0;
    Bytes data;
};

struct InvoiceEngine {
    bool ready = false;
    std::map<unsigned char, InvoiceType> types;
    unsigned char selected = 0;
    std::vector<StoredInvoice> invoices;
    std::vector<RecordRequest> recorded;  // record invoice requests kept
    std::vector<Bytes> volumeWrites;    // invoice volume write data kept
    unsigned verifiedLists = 0;         // volume lists whose encrypted digest matched
    std::vector<Bytes> deletions;       // delete-unused safe commands, decrypted
    std::vector<ReturnedInvoices> returned;
    std::uint64_t counter = 0;          // makes every issued code field unique
};

// The engine of a disk, with the default invoice types on first use:
//   1: kind 0, no short or long code;
//   2: kind 0, short code, long code of 4 blocks of 32 (144 printed);
//   3: kind 1, long code of 5 blocks of 32 (180 printed), kind flag 1;
//   4: kind 2, long code of 4 blocks of 24 (112 printed);
//   5: kind 0, long code of 5 blocks of 34 (190 printed), kind flag 1.
// Types 2-5 have ordinary fields of every conversion kind and an unconverted
// one before the code parameters.
//
// Stock commands:
//   void 0x0A: 66 bytes, code and number, 8 bytes; an issued invoice gets
//     status bit 7, a blank one of the stock a state-2 record.
//   record 0x0B and the safe command 0x0B (data under key "3000"): kept.
//   invoice status 0x15: code and number; answer status byte and time.
//   sections 0x0C, A = 0: the next code and number of the stock; A = 1: an
//     8-byte count and one entry (24 bytes, code and number, 4 bytes left)
//     for the stock; A = 2: the same with one entry per written volume
//     (code, first number, count).
//   volume write 0x2F, A = 0: code, first number, 4-byte count, free text:
//     the volume becomes the stock. A = 1: a 32-byte lead, a 4-byte count
//     and entries of code, first number, 4-byte count and 2 bytes; the first
//     entry becomes the stock. A lead that decrypts (key "3000") to the
//     SHA-1 of the rest, 0x80 and zeros counts as a verified list.
//   delete unused (safe command 0x25, data under key "3000"): a length byte
//     L, then L bytes of code and number: the stock's unused invoices from
//     that number on are deleted; L = 1 with 0xFF deletes all unused.
//   return bought 0x2D: the rest of the stock goes back; answer (read
//     answer) and last returned 0x2E: 7-byte time, code and first number,
//     4-byte count.
InvoiceEngine& Invoices(DiskState& state);

// The engine's lines of the state file (state_file.h), "invoice." names:
// the selected type, every type with its template, type record, stock and
// written volumes, the stored invoices, recorded requests, volume writes,
// deletions, returned invoices and the counters. Nothing is written for a
// disk whose engine was never used; a file without these lines loads the
// default types.
void SaveInvoiceState(const DiskState& state, std::ostream& out);
StateLineResult LoadInvoiceLine(DiskState& state, const StateLine& line, StateLoadContext& context,
                                std::string& error);

}  // namespace skp::emu
