// The virtual tax disk served directly through its dispatch (no sockets).
#include <gtest/gtest.h>

#include "device/tax_disk.h"
#include "rtc_module.h"
#include "virtual_disk.h"

using namespace skp;

using namespace skp::emu;

namespace {

// Builds the 16-byte command block: marker 0xFE in byte 0, opcode in byte 1, a in byte 2 and p in
// the last byte. The rest is zero, so byte 14 stays 0 until Send puts the check byte there.
struct Block {
    unsigned char b[16] = {0xFE};
    Block(unsigned char op, unsigned char a = 0, unsigned char p = 0) { b[1] = op; b[2] = a; b[15] = p; }
};

// blk is taken by value, so writing the check byte leaves the caller's block alone. Because byte
// 14 is overwritten here, a test that wants a wrong check byte has to call Execute itself.
Reply Send(VirtualTaxDisk& d, Block blk, const Bytes& data) {
    blk.b[14] = CheckByte(data.data(), data.size());
    return d.Execute(blk.b, 16, false, data, 0);
}
// Carries no data field and leaves byte 14 as the caller set it. The default capacity of 65536 is
// one full piece of a long transfer.
Reply Recv(VirtualTaxDisk& d, Block blk, std::size_t cap = 65536) { return d.Execute(blk.b, 16, true, {}, cap); }

// Pads with zero bytes to the fixed field of 8: "1" becomes 0x31 and seven zeros. p must not be
// longer than 8 characters, as the copy has no bound of its own.
Bytes Pin(const std::string& p) {
    Bytes b(8, 0);
    std::copy(p.begin(), p.end(), b.begin());
    return b;
}

// Lays out 64 bytes: the lead byte, a word of exactly five characters, data from byte 6, and a sum
// in the last two bytes. Data may take up to 56 bytes (6 to 61); more would run into the sum.
Bytes Frame(unsigned char lead0, const char* word, const Bytes& data) {
    Bytes f(64, 0);
    f[0] = lead0;
    std::copy(word, word + 5, f.begin() + 1);
    std::copy(data.begin(), data.end(), f.begin() + 6);
    // Taken after the copies, over bytes 0 to 61, so the sum does not cover itself. It is stored
    // high byte first.
    std::uint16_t s = ByteSum(f.data(), 62);
    f[62] = static_cast<unsigned char>(s >> 8);
    f[63] = static_cast<unsigned char>(s);
    return f;
}

}  // namespace

TEST(VirtualDisk, OpenAnswerStartsWithDiskNumberAndCommandsNeedOpen) {
    for (int g : {1, 2}) {
        VirtualTaxDisk d(g, 7);
        // For open, close and the two reads used here, the generation 2 opcode is the generation 1
        // opcode with the high bit set: 0x03 becomes 0x83. This does not hold for every command;
        // check PIN is 0x12 and 0x90.
        unsigned char base = g == 1 ? 0x00 : 0x80;
        // Sent before the open on purpose: the same read is served once the disk is open.
        EXPECT_EQ(Recv(d, Block(base | 0x03)).status, kStatusNotOpen);
        Reply open = Recv(d, Block(base | 0x01));
        ASSERT_EQ(open.status, 0);
        ASSERT_GE(open.data.size(), 6u);
        EXPECT_EQ(Bytes(open.data.begin(), open.data.begin() + 6), d.State().diskNumber);
        EXPECT_EQ(d.State().DiskNumberText().size(), 12u);
        EXPECT_NE(d.Path().find(g == 1 ? "prod_dvq-01" : "prod_dvq-02"), std::string::npos);
        EXPECT_EQ(Recv(d, Block(g == 1 ? 0x04 : 0x84)).data.size(), 7u);
        EXPECT_EQ(Send(d, Block(g == 1 ? 0x02 : 0x82), {}).status, 0);
        EXPECT_FALSE(d.State().open);
    }
}

TEST(VirtualDisk, MalformedCommandsGetStatusWords) {
    VirtualTaxDisk d(1);
    // Opened first, so that the refusals below come from the block checks and not from
    // kStatusNotOpen.
    Recv(d, Block(0x01));
    Block bad(0x03);
    bad.b[0] = 0xFD;
    EXPECT_EQ(d.Execute(bad.b, 16, true, {}, 1024).status, kStatusBadBlock);
    EXPECT_EQ(d.Execute(Block(0x03).b, 12, true, {}, 1024).status, kStatusBadBlock);
    EXPECT_EQ(d.Execute(nullptr, 16, true, {}, 1024).status, kStatusBadBlock);
    // Goes straight to Execute, since Send would replace byte 14 with the right check byte.
    Block wrongCheck(0x12);
    wrongCheck.b[14] = 0x55;
    EXPECT_EQ(d.Execute(wrongCheck.b, 16, false, Pin("1234"), 0).status, kStatusBadCheck);
    EXPECT_EQ(Recv(d, Block(0x7E)).status, kStatusUnknownOpcode);
    EXPECT_EQ(Recv(d, Block(0x83)).status, kStatusUnknownOpcode);  // generation-2 opcode on generation 1
    EXPECT_EQ(Send(d, Block(0x03), {}).status, kStatusBadDirection);
    // 65537 is one byte more than the largest piece the long write test sends. The next line fails
    // at the other end: 3 bytes where Pin() supplies a field of 8.
    EXPECT_EQ(Send(d, Block(0x12), Bytes(65537, 1)).status, kStatusBadLength);
    EXPECT_EQ(Send(d, Block(0x12), Bytes(3, '1')).status, kStatusBadLength);
    // 0x08 fetches the answer that an earlier command left behind; nothing has been left yet.
    EXPECT_EQ(Recv(d, Block(0x08)).status, kStatusNoAnswer);
    // The disk still serves normally afterwards.
    EXPECT_EQ(Recv(d, Block(0x03)).status, 0);
}

TEST(VirtualDisk, WrongPinsLockAfterRetriesAndModifyChangesThePin) {
    VirtualTaxDisk d(2);
    Recv(d, Block(0x81));
    EXPECT_EQ(Send(d, Block(0x90), Pin("88888888")).status, 0);
    // The low bits of the status carry the tries left. From a full count of three, wrong PINs give
    // 2, then 1, and the third gives kStatusPinLocked.
    EXPECT_EQ(Send(d, Block(0x90), Pin("1")).status, kStatusWrongPin | 2);
    EXPECT_EQ(Send(d, Block(0x90), Pin("88888888")).status, 0);  // a right PIN restores the count
    // Modify takes the old and the new PIN back to back, each padded to 8 bytes, 16 in all. The
    // state keeps the new one without its padding.
    Bytes mod = Pin("88888888");
    Bytes newPin = Pin("4321");
    mod.insert(mod.end(), newPin.begin(), newPin.end());
    EXPECT_EQ(Send(d, Block(0x91), mod).status, 0);
    EXPECT_EQ(d.State().pin, "4321");
    EXPECT_EQ(Send(d, Block(0x90), Pin("9")).status, kStatusWrongPin | 2);
    EXPECT_EQ(Send(d, Block(0x90), Pin("9")).status, kStatusWrongPin | 1);
    EXPECT_EQ(Send(d, Block(0x90), Pin("9")).status, kStatusPinLocked);
    EXPECT_TRUE(d.State().locked);
    // Once locked, even the right PIN is refused, so the lock is looked at before the PIN is
    // compared.
    EXPECT_EQ(Send(d, Block(0x90), Pin("4321")).status, kStatusPinLocked);
}

// Commands that issue, void or record invoices or write keys, declarations,
// management or control data wait for check PIN on the current open; other
// commands do not, and a disk started without the rule serves them at once.
TEST(VirtualDisk, WritesWaitForTheCheckedPinOfTheCurrentOpen) {
    struct Case {
        int generation;
        unsigned char opcode;
        unsigned char b;
        Bytes data;
    } guarded[] = {
        {1, 0x09, 0, Bytes(40, 1)},  // issue invoice
        {1, 0x0A, 0, Bytes(74, 0)},  // void invoice
        {1, 0x0B, 0, Bytes(8, 0)},   // record invoice
        {1, 0x3A, 0, Bytes(20, 0)},  // update key
        {1, 0x3D, 0, Bytes(14, 0x31)},  // write SKP declaration
        {1, 0x17, 0, Bytes(4, 0)},   // update login information
        {1, 0x10, 0, Bytes(3, 0)},   // send control data
        {2, 0x88, 0, Bytes(14, 0x31)},  // write declaration
        {2, 0x97, 0, Bytes(4, 0)},   // update login information
        {2, 0xBA, 0, Bytes(20, 0)},  // update key
        {2, 0x8F, 0, {}},            // delete control data
    };
    // Each row gets a new disk, so an earlier row's verified PIN or stored record cannot change
    // its result.
    for (const Case& c : guarded) {
        VirtualTaxDisk d(c.generation);
        const unsigned char base = c.generation == 1 ? 0x00 : 0x80;
        const unsigned char checkPin = c.generation == 1 ? 0x12 : 0x90;
        const unsigned char challenge = c.generation == 1 ? 0x39 : 0xB9;  // update key needs one
        Recv(d, Block(base | 0x01));
        // The opcode is cast to int so that a failure prints a number; as an unsigned char it
        // would print as a character.
        EXPECT_EQ(Send(d, Block(c.opcode, 0, c.b), c.data).status, kStatusNotVerified) << int(c.opcode);
        EXPECT_EQ(Recv(d, Block(base | 0x03)).status, 0);  // reads are served
        ASSERT_EQ(Send(d, Block(checkPin), Pin("88888888")).status, 0);
        Recv(d, Block(challenge, 4));
        // The data are mostly filler, so a command may still fail for another reason. Any status
        // but kStatusNotVerified shows that it got past the PIN rule.
        EXPECT_NE(Send(d, Block(c.opcode, 0, c.b), c.data).status, kStatusNotVerified) << int(c.opcode);
        // A new open forgets the PIN.
        Recv(d, Block(base | 0x01));
        // No close comes between the two opens: the second open alone is enough to drop the
        // verification.
        EXPECT_EQ(Send(d, Block(c.opcode, 0, c.b), c.data).status, kStatusNotVerified) << int(c.opcode);

        // With requirePin off, the same command must get past the rule although no PIN was sent at
        // all.
        VirtualTaxDisk relaxed(c.generation);
        relaxed.State().requirePin = false;
        Recv(relaxed, Block(base | 0x01));
        Recv(relaxed, Block(challenge, 4));
        EXPECT_NE(Send(relaxed, Block(c.opcode, 0, c.b), c.data).status, kStatusNotVerified) << int(c.opcode);
    }
    // A wrong PIN does not open the way.
    VirtualTaxDisk d(1);
    Recv(d, Block(0x01));
    EXPECT_EQ(Send(d, Block(0x12), Pin("1")).status, kStatusWrongPin | 2);
    // The same declaration write as in the table above; the check after it shows that the refused
    // data was not stored.
    EXPECT_EQ(Send(d, Block(0x3D), Bytes(14, 0x31)).status, kStatusNotVerified);
    EXPECT_TRUE(d.State().declarations.empty());
}

TEST(VirtualDisk, LongWriteAndChunkedReadFollowTheSequenceBytes) {
    VirtualTaxDisk d(2);
    Recv(d, Block(0x81));
    ASSERT_EQ(Send(d, Block(0x90), Pin("88888888")).status, 0);
    // 196720 bytes: three full pieces of 65536 and a last one of 112. The first 12 bytes identify
    // the record when it is read back.
    Bytes record(12 + 3 * 65536 + 100);
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<unsigned char>(i * 7 + i / 256);
    // The end is clamped to the record, so piece(3) runs from 196608 to 196720 and is 112 bytes
    // long.
    auto piece = [&](std::size_t i) {
        std::size_t from = i * 65536;
        return Bytes(record.begin() + from, record.begin() + std::min(record.size(), from + 65536));
    };
    // The last byte of the block is the sequence: 1 starts the write, 2 and 3 carry on, and 0
    // marks the final piece. Until that 0 arrives the disk answers kStatusContinue, and afterwards
    // there is one declaration.
    EXPECT_EQ(Send(d, Block(0x88, 0, 1), piece(0)).status, skp::emu::kStatusContinue);
    EXPECT_EQ(Send(d, Block(0x9C, 0, 2), piece(1)).status, skp::emu::kStatusContinue);
    EXPECT_EQ(Send(d, Block(0x9C, 0, 3), piece(2)).status, skp::emu::kStatusContinue);
    EXPECT_EQ(Send(d, Block(0x9C, 0, 0), piece(3)).status, 0);
    ASSERT_EQ(d.State().declarations.size(), 1u);

    // Bytes 2 to 13 of the block name the record by its first 12 bytes, just short of the check
    // byte at 14. Sequence 1 asks for the first chunk.
    Block read(0x8A, 0, 1);
    std::copy(record.begin(), record.begin() + 12, read.b + 2);
    Reply first = Recv(d, read);
    ASSERT_EQ(first.status, 0);
    Bytes got = first.data;
    EXPECT_EQ(got.size(), 65536u);
    // Reads on from sequence 2 until the disk reports no more data. The 196708 bytes left without
    // the identifier make three chunks of 65536 and one of 100, so with full chunks sequence 5
    // ends the loop. Any other status stops the test.
    for (unsigned char seq = 2;; ++seq) {
        Reply r = Recv(d, Block(0x9B, 0, seq));
        if (r.status == skp::emu::kStatusNoMoreData) break;
        ASSERT_EQ(r.status, 0);
        got.insert(got.end(), r.data.begin(), r.data.end());
    }
    // The answer leaves out the 12 identifying bytes, since the caller already supplied them in
    // the block.
    EXPECT_EQ(got, Bytes(record.begin() + 12, record.end()));

    // Out-of-order pieces are refused and end the transfer.
    EXPECT_EQ(Send(d, Block(0x88, 0, 1), piece(0)).status, skp::emu::kStatusContinue);
    // Sequence 3 directly after 1 skips 2. The final piece on the next line is refused as well,
    // because the first refusal has already ended the transfer.
    EXPECT_EQ(Send(d, Block(0x9C, 0, 3), piece(1)).status, kStatusBadSequence);
    EXPECT_EQ(Send(d, Block(0x9C, 0, 0), piece(1)).status, kStatusBadSequence);
}

TEST(VirtualDisk, FaultScriptByOpcodeAndCount) {
    VirtualTaxDisk d(1);
    Recv(d, Block(0x01));
    // The rule lets one 0x03 pass, then answers the next two with 0x6581. The 0x04 in between does
    // not use up the skip or the count.
    d.State().faults.Add({FaultRule::Kind::Status, 0x03, 1, 2, 0x6581});
    EXPECT_EQ(Recv(d, Block(0x03)).status, 0);       // skipped
    EXPECT_EQ(Recv(d, Block(0x04)).status, 0);       // other opcode
    EXPECT_EQ(Recv(d, Block(0x03)).status, 0x6581);
    EXPECT_EQ(Recv(d, Block(0x03)).status, 0x6581);
    EXPECT_EQ(Recv(d, Block(0x03)).status, 0);       // count used up
    EXPECT_TRUE(d.State().faults.Empty());

    FaultRule shortAnswer{FaultRule::Kind::ShortAnswer, 0x04};
    shortAnswer.bytes = 3;
    d.State().faults.Add(shortAnswer);
    // The normal answer is 7 bytes, so cutting 3 leaves 4. The later long answer is 7 + 2000 =
    // 2007, which also shows that the short rule no longer applies.
    EXPECT_EQ(Recv(d, Block(0x04)).data.size(), 4u);
    FaultRule longAnswer{FaultRule::Kind::LongAnswer, 0x04};
    longAnswer.bytes = 2000;
    d.State().faults.Add(longAnswer);
    EXPECT_EQ(Recv(d, Block(0x04)).data.size(), 2007u);
    // Opcode -1 ties the rule to no particular command; here the status read 0x03 sets it off. The
    // failed exchange still goes into the history.
    d.State().faults.Add({FaultRule::Kind::TransportFailure, -1});
    EXPECT_TRUE(Recv(d, Block(0x03)).transportFailure);
    EXPECT_EQ(d.State().history.back().transportFailure, true);
}

TEST(VirtualDisk, RtcModuleRandomKeyStateTimeBlockAndInvoiceStore) {
    // Two disks are needed: the time block that generation 1 accepts is made by generation 2 from
    // generation 1's random.
    VirtualTaxDisk g1(1), g2(2);
    Recv(g1, Block(0x01));
    Recv(g2, Block(0x81));
    // One exchange takes two commands: a send whose block carries the lead byte, then a receive
    // that fetches the answer. It uses EXPECT because the ASSERT macros cannot be used in a
    // function that returns a value.
    auto rtc = [](VirtualTaxDisk& d, unsigned char lead, const Bytes& body) {
        bool gen1 = d.State().generation == 1;
        EXPECT_EQ(Send(d, Block(gen1 ? 0x3B : 0xBB, lead), body).status, 0);
        Reply r = Recv(d, Block(gen1 ? 0x08 : 0x8B));
        EXPECT_EQ(r.status, 0);
        return r.data;
    };
    std::string getRnd = "GETRND\r";
    Bytes random = rtc(g1, 0x21, Bytes(getRnd.begin(), getRnd.end()));
    ASSERT_EQ(random.size(), 16u);
    Bytes state = rtc(g1, 0x22, {0x0D});
    EXPECT_EQ(state.size(), 34u);
    // Bit 0 of the second state byte is clear until an RTC key is loaded; the end of this test
    // sees it set.
    EXPECT_EQ(state[1] & 1, 0);

    // GETTB on generation 2 for generation 1's random; SETTB accepts it once.
    Bytes getTb{'G', 'E', 'T', 'T', 'B'};
    // The request is the word, the 16 random bytes and a closing 0x0D, 22 bytes in all.
    getTb.insert(getTb.end(), random.begin(), random.end());
    getTb.push_back(0x0D);
    Bytes block = rtc(g2, 0x40, getTb);
    ASSERT_EQ(block.size(), 32u);
    EXPECT_EQ(rtc(g1, 0x02, Frame(0x80, "SETTB", block))[0], 'Y');
    // The frame is the same as the one just accepted. It fails because accepting the first spent
    // the random it was made for.
    Bytes again = rtc(g1, 0x02, Frame(0x80, "SETTB", block));
    EXPECT_EQ(again[0], 'N');
    EXPECT_EQ(again[1], kRtcNoRandom);

    // SETIB then GETIB returns the payload; a bad sum is refused with a reason.
    Bytes payload(56);
    for (int i = 0; i < 56; ++i) payload[i] = static_cast<unsigned char>(0xA0 + i);
    EXPECT_EQ(rtc(g1, 0x02, Frame(0x80, "SETIB", payload))[0], 'Y');
    Bytes get = rtc(g1, 0x40, Frame(0x80, "GETIB", {1, 1}));
    // 59 is 3 leading bytes plus the 56 of the payload. In this answer the 'Y' is in byte 1, while
    // the SETTB and SETIB answers have it in byte 0.
    ASSERT_EQ(get.size(), 59u);
    EXPECT_EQ(get[1], 'Y');
    EXPECT_EQ(Bytes(get.begin() + 3, get.end()), payload);
    Bytes badSum = Frame(0x80, "SETIB", payload);
    // Flips one bit of the stored sum and leaves the content whole, so the sum is the one thing
    // that can be refused.
    badSum[63] ^= 1;
    Bytes refused = rtc(g1, 0x02, badSum);
    EXPECT_EQ(refused[0], 'N');
    EXPECT_EQ(refused[1], kRtcBadSum);

    // A protected frame made with the shared key material loads the RTC key.
    random = rtc(g1, 0x21, Bytes(getRnd.begin(), getRnd.end()));
    Bytes word{0xbc, 0x11, 0x10, 0x14, 0x22, 0x29, 0x94, 0x64};
    // The frame is bound to the disk number and to a random, and SETTB spent the earlier one,
    // hence the new GETRND just before.
    Bytes prot = SharedKeyMaterial().RtcProtect(g1.State().DiskNumberText(), random, word, Bytes(56, 0x11));
    Bytes frame{0x81};
    frame.insert(frame.end(), prot.begin(), prot.end());
    // Brings the frame to 64 bytes before the sum is computed and written into the last two.
    // Frame() does not fit here, as it would put a plain word after the lead byte.
    frame.resize(64);
    std::uint16_t s = ByteSum(frame.data(), 62);
    frame[62] = static_cast<unsigned char>(s >> 8);
    frame[63] = static_cast<unsigned char>(s);
    EXPECT_EQ(rtc(g1, 0x02, frame)[0], 'Y');
    EXPECT_EQ(rtc(g1, 0x22, {0x0D})[1] & 1, 1);
}

TEST(VirtualDisk, AuthenticationAndSafeCommandsRoundTripWithKeyMaterial) {
    VirtualTaxDisk d(1);
    Recv(d, Block(0x01));
    ASSERT_EQ(Send(d, Block(0x23, 1), {}).status, 0);
    const KeyMaterial& keys = SharedKeyMaterial();
    const std::string dn = d.State().DiskNumberText();

    Bytes r{1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(Send(d, Block(0x3C), r).status, 0);
    // The disk's answer to r is compared with the one that the shared key material works out for
    // the same disk number.
    EXPECT_EQ(Recv(d, Block(0x08, 0, 1)).data, keys.InternalAuthAnswer(dn, 1, r));

    Bytes factor = Recv(d, Block(0x07)).data;
    // The answer is computed from a factor just read from the disk, and another factor is read
    // before the attempt that must fail.
    EXPECT_EQ(Send(d, Block(0x1A, 3), keys.ExternalAuthAnswer(dn, 1, 3, factor)).status, 0);
    factor = Recv(d, Block(0x07)).data;
    EXPECT_EQ(Send(d, Block(0x1A, 3), Bytes(16, 0)).status, kStatusAuthFailed);

    // Lock the PIN, then unlock it with a safe command.
    for (int i = 0; i < 3; ++i) Send(d, Block(0x12), Pin("0"));
    ASSERT_TRUE(d.State().locked);
    std::string dnText = dn;
    Bytes p = keys.DataCipher("7064", dn, "", Bytes(dnText.begin(), dnText.end()));
    unsigned char descriptor[15] = {0x14};
    Bytes header(512, 0x5A);
    std::copy_n("PQRSTUV", 7, header.begin());
    std::copy_n(descriptor, 15, header.begin() + 7);
    // Bytes 22 to 25 hold the body length, high byte first. Just the lowest byte is filled in, so
    // the body has to stay under 256 bytes.
    header[22] = header[23] = header[24] = 0;
    header[25] = static_cast<unsigned char>(p.size());
    // Covers bytes 0 to 25, so the length must be in place before this line. The body has its own
    // CRC in bytes 28 and 29, outside this one.
    std::uint32_t crc = Crc16X25(header.data(), 26);
    header[26] = static_cast<unsigned char>(crc >> 8);
    header[27] = static_cast<unsigned char>(crc);
    std::uint32_t bc = Crc16X25(p.data(), p.size());
    header[28] = static_cast<unsigned char>(bc >> 8);
    header[29] = static_cast<unsigned char>(bc);
    factor = Recv(d, Block(0x07)).data;
    // Wraps the header alone, with the factor just read; the body, already enciphered, is appended
    // behind it.
    Bytes command = keys.WrapSafeCommand(dn, 1, factor, header);
    command.insert(command.end(), p.begin(), p.end());
    EXPECT_EQ(Send(d, Block(0x1B), command).status, 0);
    EXPECT_FALSE(d.State().locked);
    EXPECT_EQ(Send(d, Block(0x12), Pin("88888888")).status, 0);
    // The factor is spent: the same command again is refused.
    EXPECT_EQ(Send(d, Block(0x1B), command).status, kStatusNotVerified);
}

TEST(VirtualDisk, StateSurvivesSerialization) {
    VirtualTaxDisk a(1);
    a.State().pin = "2468";
    a.State().retriesLeft = 1;
    a.State().declarations.push_back({Bytes(12, 3), Bytes{1, 2, 3}});
    // 257 does not fit in one byte: a format that cut the key to 8 bits would bring this record
    // back under 1.
    a.State().rtc.invoices[257] = Bytes(56, 9);
    // The second disk is new, so the values checked below can have come from the serialized text
    // alone.
    VirtualTaxDisk b(1);
    ASSERT_TRUE(b.Deserialize(a.Serialize()));
    EXPECT_EQ(b.State().pin, "2468");
    EXPECT_EQ(b.State().retriesLeft, 1u);
    ASSERT_EQ(b.State().declarations.size(), 1u);
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(b.State().declarations[0].data, (Bytes{1, 2, 3}));
    EXPECT_EQ(b.State().rtc.invoices[257], Bytes(56, 9));
    EXPECT_FALSE(b.Deserialize("retries notanumber\n"));
}

// Every catalogued command on an open disk: the other generation does not
// know it, the wrong direction is refused unless another command serves it,
// and the right direction reaches its behaviour.
TEST(VirtualDisk, CommandsAreServedByTheirGenerationInTheirDirection) {
    for (const CommandRow& row : kCommandCatalogue) {
        for (int g : {1, 2}) {
            const int op = row.opcode[g - 1];
            if (op == kNoOpcode) continue;
            SCOPED_TRACE(std::string(row.name) + " gen " + std::to_string(g));
            const bool receive = row.direction == CommandDirection::Receive;
            // Each call uses a new, opened disk, so no command sees what another left. The block
            // has zero arguments and a send has no data.
            auto serve = [&](int generation, bool asReceive) {
                VirtualTaxDisk d(generation);
                Recv(d, Block(generation == 1 ? 0x01 : 0x81));
                const Block blk(static_cast<unsigned char>(op));
                return asReceive ? Recv(d, blk).status : Send(d, blk, {}).status;
            };
            // 3 - g turns 1 into 2 and 2 into 1.
            EXPECT_EQ(serve(3 - g, receive), kStatusUnknownOpcode);
            const CommandDirection other = receive ? CommandDirection::Send : CommandDirection::Receive;
            // An opcode may be catalogued as a different command in the other direction. It is
            // then served there, so a refusal is expected just where no such row exists.
            if (!FindCommand(g, static_cast<unsigned char>(op), other)) {
                EXPECT_EQ(serve(g, !receive), kStatusBadDirection);
            }
            // With empty arguments an error status is fine. The three excluded below are those
            // that would mean the command was not recognised or not implemented.
            const std::uint16_t status = serve(g, receive);
            EXPECT_NE(status, kStatusUnknownOpcode);
            EXPECT_NE(status, kStatusBadDirection);
            EXPECT_NE(status, kStatusNotSupported);
        }
    }
}
