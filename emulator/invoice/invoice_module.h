// The virtual disk's invoice engine (generation 1): invoice types and their
// templates, the invoice stock, issuing, the stored records and the invoice
// read, void, record, status, section, volume and return commands.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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

struct InvoiceType {
    unsigned char number = 0;
    Bytes templ;                        // answer of query current invoice template
    Bytes typeInfo;                     // management record 1: 46 bytes, byte 0 = 1
    std::uint64_t code = 0;             // the invoice code of the current stock (12 digits)
    std::uint32_t nextNumber = 1;       // next invoice number to issue
    std::uint32_t lastNumber = 99999999;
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
    std::uint64_t code = 0;
    std::uint32_t firstNumber = 0;
    std::uint32_t count = 0;
};

struct InvoiceEngine {
    bool ready = false;
    std::map<unsigned char, InvoiceType> types;
    unsigned char selected = 0;
    std::vector<StoredInvoice> invoices;
    std::vector<Bytes> recorded;        // record invoice requests kept
    std::vector<Bytes> volumeWrites;    // invoice volume write data kept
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
InvoiceEngine& Invoices(DiskState& state);

}  // namespace skp::emu
