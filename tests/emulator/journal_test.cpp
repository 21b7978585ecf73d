// The daemon's journal: entries as bytes, a torn tail, and the durable state
// across snapshots taken in the middle of a session.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/disk_action.h"
#include "device/tax_disk.h"
#include "invoice/invoice_module.h"
#include "journal.h"
#include "state_file.h"

using namespace skp;
using namespace skp::emu;

namespace {

JournalEntry Entry(std::uint64_t sequence, std::size_t dataBytes) {
    JournalEntry e;
    e.sequence = sequence;
    e.generation = 2;
    e.hostTime = 1700000000 + static_cast<std::int64_t>(sequence);
    e.receive = sequence % 2 == 0;
    e.requirePin = sequence % 3 == 0;
    e.capacity = 4096;
    for (int i = 0; i < 16; ++i) e.block[i] = static_cast<unsigned char>(sequence + i);
    e.data.assign(dataBytes, static_cast<unsigned char>(sequence));
    return e;
}

TEST(Journal, EntriesReadBackUpToATornOrDamagedOne) {
    Bytes bytes;
    for (std::uint64_t s = 1; s <= 3; ++s) {
        const Bytes one = EncodeJournalEntry(Entry(s, s * 100));
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    std::size_t end = 0;
    const auto all = DecodeJournal(bytes, &end);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(end, bytes.size());
    const JournalEntry want = Entry(2, 200);
    EXPECT_EQ(all[1].sequence, 2u);
    EXPECT_EQ(all[1].hostTime, want.hostTime);
    EXPECT_EQ(all[1].receive, want.receive);
    EXPECT_EQ(all[1].requirePin, want.requirePin);
    EXPECT_EQ(all[1].capacity, want.capacity);
    EXPECT_EQ(Bytes(all[1].block, all[1].block + 16), Bytes(want.block, want.block + 16));
    EXPECT_EQ(all[1].data, want.data);

    const std::size_t third = bytes.size() - EncodeJournalEntry(Entry(3, 300)).size();
    struct Case {
        const char* what;
        std::size_t cut;      // bytes kept
        std::size_t flipped;  // a byte changed (bytes.size(): none)
    } cases[] = {
        {"cut in the length", third + 2, bytes.size()},
        {"cut in the body", third + 50, bytes.size()},
        {"cut in the check", bytes.size() - 1, bytes.size()},
        {"a byte of the body changed", bytes.size(), third + 40},
    };
    for (const Case& c : cases) {
        Bytes torn(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.cut));
        if (c.flipped < torn.size()) torn[c.flipped] ^= 0x01;
        const auto read = DecodeJournal(torn, &end);
        EXPECT_EQ(read.size(), 2u) << c.what;
        EXPECT_EQ(end, third) << c.what;
    }
}

// Where decoding stopped, was it the torn tail a kill leaves, or damage that
// well-formed entries follow (which a kill cannot make)?
TEST(Journal, DamageBeforeTheLastEntryIsToldFromATornTail) {
    Bytes bytes;
    std::vector<std::size_t> starts;
    for (std::uint64_t s = 1; s <= 3; ++s) {
        starts.push_back(bytes.size());
        const Bytes one = EncodeJournalEntry(Entry(s, s * 100));
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    struct Case {
        const char* what;
        std::size_t cut;      // bytes kept
        std::size_t flipped;  // a byte changed (bytes.size(): none)
        std::size_t end;      // where decoding stops
        bool damage;          // well-formed entries after it
    } cases[] = {
        {"whole", bytes.size(), bytes.size(), bytes.size(), false},
        {"the last entry cut in its body", bytes.size() - 30, bytes.size(), starts[2], false},
        {"the last entry's body changed", bytes.size(), starts[2] + 40, starts[2], false},
        {"the first entry's body changed", bytes.size(), starts[0] + 40, starts[0], true},
        {"the first entry's length changed", bytes.size(), starts[0] + 2, starts[0], true},
        {"the second entry's check changed", bytes.size(), starts[2] - 1, starts[1], true},
        {"the first entry's length grown past the end", bytes.size(), starts[0] + 1, starts[0], true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.cut));
        if (c.flipped < b.size()) b[c.flipped] ^= c.flipped == starts[0] + 1 ? 0x7F : 0x01;
        std::size_t end = 0;
        DecodeJournal(b, &end);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(WholeEntryAfter(b, end), c.damage);
    }
}

// An action entry (a change made from outside a command) reads back as one,
// and a command entry has the bytes journals had before actions existed:
// those journals read as they did.
TEST(Journal, ActionEntriesReadBackAndCommandEntriesKeepTheirForm) {
    JournalEntry action;
    action.sequence = 7;
    action.generation = 1;
    action.hostTime = 1700000000;
    action.action = true;
    const std::string text = "clock offset -3600";
    action.data.assign(text.begin(), text.end());
    JournalEntry command = Entry(8, 3);
    command.generation = 1;
    command.receive = true;
    command.requirePin = true;
    Bytes bytes = EncodeJournalEntry(action);
    const Bytes second = EncodeJournalEntry(command);
    bytes.insert(bytes.end(), second.begin(), second.end());
    std::size_t end = 0;
    const auto read = DecodeJournal(bytes, &end);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(end, bytes.size());
    EXPECT_TRUE(read[0].action);
    EXPECT_EQ(read[0].sequence, 7u);
    EXPECT_EQ(std::string(read[0].data.begin(), read[0].data.end()), text);
    EXPECT_FALSE(read[1].action);
    EXPECT_TRUE(read[1].receive);

    // A command entry as a journal of before holds it: length 41, sequence
    // 8, generation 1, flags 3 (received, PIN rule), time, capacity 4096,
    // the block 08..17, three data bytes 08, and the CRC-32 of the body.
    const std::string hex =
        "00000029" "0000000000000008" "01" "03" "000000006553F108" "00001000"
        "08090A0B0C0D0E0F1011121314151617" "080808";
    Bytes old;
    for (std::size_t i = 0; i < hex.size(); i += 2) old.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    const Bytes encoded = EncodeJournalEntry(command);
    ASSERT_EQ(encoded.size(), old.size() + 4);
    EXPECT_EQ(Bytes(encoded.begin(), encoded.end() - 4), old);
    const auto again = DecodeJournal(encoded);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_FALSE(again[0].action);
    EXPECT_EQ(again[0].capacity, 4096u);
}

// The action texts read back as the same actions; anything else is no action.
TEST(Journal, DiskActionTexts) {
    for (const char* text : {"clock fixed 20240517103045", "clock offset -7200", "clock offset 0", "pin reset",
                             "pin lock", "stock 2 12345", "space 0", "space 4294967295"}) {
        SCOPED_TRACE(text);
        DiskAction a;
        std::string error;
        ASSERT_TRUE(ParseDiskAction(text, a, error)) << error;
        EXPECT_EQ(DiskActionText(a), text);
    }
    for (const char* text : {"", "clock", "clock fixed 2024051710304", "clock fixed 2024051710304x", "clock offset 1.5",
                             "pin open", "stock 256 1", "stock 2", "space 4294967296", "space -1", "pin lock now"}) {
        SCOPED_TRACE(text);
        DiskAction a;
        std::string error;
        EXPECT_FALSE(ParseDiskAction(text, a, error));
        EXPECT_NE(error.find("not a disk action"), std::string::npos);
    }
    // A stock fits only a generation-1 disk's own invoice types; one that
    // does not fit changes nothing.
    VirtualTaxDisk one(1), two(2);
    DiskAction stock;
    stock.kind = DiskAction::Kind::Stock;
    stock.invoiceType = 2;
    stock.lastNumber = 5;
    std::string error;
    EXPECT_TRUE(DiskActionFits(one.State(), stock, error));
    EXPECT_FALSE(DiskActionFits(two.State(), stock, error));
    EXPECT_FALSE(ApplyDiskAction(two.State(), stock, error));
    EXPECT_EQ(two.State().FindModule<InvoiceEngine>("invoice"), nullptr);
    stock.invoiceType = 9;
    EXPECT_FALSE(ApplyDiskAction(one.State(), stock, error));
    EXPECT_EQ(error, "no invoice type 9");
}

struct Block {
    unsigned char b[16] = {0xFE};
    Block(unsigned char op, unsigned char a = 0, unsigned char p = 0) { b[1] = op; b[2] = a; b[15] = p; }
};

Reply Send(VirtualTaxDisk& d, Block blk, const Bytes& data) {
    blk.b[14] = CheckByte(data.data(), data.size());
    return d.Execute(blk.b, 16, false, data, 0);
}
Reply Recv(VirtualTaxDisk& d, Block blk, std::size_t cap = 65536) { return d.Execute(blk.b, 16, true, {}, cap); }

class DurableStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = std::string(SKP_BINARY_DIR) + "/journal_test_" + std::to_string(::getpid()) + ".state";
        Clean();
    }
    void TearDown() override { Clean(); }
    void Clean() {
        for (const char* extra : {"", ".tmp", ".journal", ".journal.1", ".journal.new", ".lock"})
            std::remove((path + extra).c_str());
    }
    std::vector<std::shared_ptr<VirtualTaxDisk>> Disks() {
        return {std::make_shared<VirtualTaxDisk>(1, 1), std::make_shared<VirtualTaxDisk>(2, 2)};
    }
    std::string path;
};

Bytes Declaration(int i, std::size_t bodyBytes) {
    Bytes d(12, 0x30);
    d[11] = static_cast<unsigned char>(i);
    for (std::size_t k = 0; k < bodyBytes; ++k) d.push_back(static_cast<unsigned char>(i + k));
    return d;
}

// Snapshots are taken after every batch of entries, in the middle of the
// session (open, PIN checked, a long write under way): a run left as a kill
// leaves it comes back with every declaration the disks acknowledged, and
// the disks as just plugged in.
TEST_F(DurableStateTest, EveryAcknowledgedWriteSurvivesSnapshotsInsideASession) {
    DurableState::Options options;
    options.snapshotEntries = 1;
    std::uint64_t snapshots = 0;
    std::vector<Bytes> written1, written2;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        auto disks = Disks();
        DurableState durable;
        std::string error;
        ASSERT_TRUE(durable.Open(path, options, disks, error)) << error;
        VirtualTaxDisk& d1 = *disks[0];
        VirtualTaxDisk& d2 = *disks[1];
        EXPECT_EQ(d1.State().declarations.size(), written1.size());
        EXPECT_EQ(d2.State().declarations.size(), written2.size());
        EXPECT_FALSE(d1.State().open);
        ASSERT_EQ(Recv(d1, Block(0x01)).status, kStatusOk);
        ASSERT_EQ(Recv(d2, Block(0x81)).status, kStatusOk);
        ASSERT_EQ(Send(d1, Block(0x12), Bytes(8, '8')).status, kStatusOk);
        ASSERT_EQ(Send(d2, Block(0x90), Bytes(8, '8')).status, kStatusOk);
        for (int i = 0; i < 30; ++i) {
            const Bytes one = Declaration(run * 40 + i, 20);
            ASSERT_EQ(Send(d1, Block(0x3D), one).status, kStatusOk);
            written1.push_back(one);
            // Generation 2: a long write whose pieces straddle snapshots.
            const Bytes two = Declaration(run * 40 + i, 65536 + 300);
            const Bytes first(two.begin(), two.begin() + 65536), rest(two.begin() + 65536, two.end());
            ASSERT_EQ(Send(d2, Block(0x88, 0, 1), first).status, skp::emu::kStatusContinue);
            ASSERT_EQ(Send(d2, Block(0x9C, 0, 0), rest).status, kStatusOk);
            written2.push_back(two);
        }
        // The background copy takes its snapshots when the machine lets it:
        // give it up to ten seconds to have taken one in this session.
        for (int k = 0; k < 1000 && durable.Snapshots() == 0; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        snapshots += durable.Snapshots();
        durable.Abandon();
    }
    EXPECT_GT(snapshots, 0u);
    auto disks = Disks();
    DurableState durable;
    std::string error;
    ASSERT_TRUE(durable.Open(path, options, disks, error)) << error;
    ASSERT_EQ(disks[0]->State().declarations.size(), written1.size());
    ASSERT_EQ(disks[1]->State().declarations.size(), written2.size());
    for (std::size_t i = 0; i < written1.size(); ++i) {
        EXPECT_EQ(disks[0]->State().declarations[i].data, Bytes(written1[i].begin() + 12, written1[i].end()));
        EXPECT_EQ(disks[1]->State().declarations[i].data, Bytes(written2[i].begin() + 12, written2[i].end()));
    }
    EXPECT_TRUE(durable.Close());
    // Closed: the snapshot alone holds everything.
    EXPECT_FALSE(std::ifstream(path + ".journal").good());
    auto again = Disks();
    std::string kept;
    std::ifstream f(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(LoadStateText(text, again, kept, error)) << error;
    EXPECT_EQ(again[1]->State().declarations.size(), written2.size());
}

// A journal torn by a kill in the middle of an append is read up to the
// torn entry; the file is not refused.
TEST_F(DurableStateTest, ATornLastEntryIsIgnored) {
    DurableState::Options options;
    {
        auto disks = Disks();
        DurableState durable;
        std::string error;
        ASSERT_TRUE(durable.Open(path, options, disks, error)) << error;
        ASSERT_EQ(Recv(*disks[0], Block(0x01)).status, kStatusOk);
        ASSERT_EQ(Send(*disks[0], Block(0x12), Bytes(8, '8')).status, kStatusOk);
        ASSERT_EQ(Send(*disks[0], Block(0x3D), Declaration(1, 10)).status, kStatusOk);
        durable.Abandon();
    }
    {
        std::ofstream j(path + ".journal", std::ios::binary | std::ios::app);
        const Bytes torn = EncodeJournalEntry(Entry(99, 40));
        j.write(reinterpret_cast<const char*>(torn.data()), static_cast<std::streamsize>(torn.size() / 2));
    }
    auto disks = Disks();
    DurableState durable;
    std::string error;
    ASSERT_TRUE(durable.Open(path, options, disks, error)) << error;
    EXPECT_EQ(disks[0]->State().declarations.size(), 1u);
    EXPECT_TRUE(durable.Close());
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// One byte changed inside an early entry: the start is refused with the
// entry's number and offset, and the state file and the journal are left
// exactly as they were (the evidence stays).
TEST_F(DurableStateTest, AJournalDamagedBeforeItsLastEntryIsRefusedAndLeftAlone) {
    DurableState::Options options;
    {
        auto disks = Disks();
        DurableState durable;
        std::string error;
        ASSERT_TRUE(durable.Open(path, options, disks, error)) << error;
        ASSERT_EQ(Recv(*disks[0], Block(0x01)).status, kStatusOk);
        ASSERT_EQ(Send(*disks[0], Block(0x12), Bytes(8, '8')).status, kStatusOk);
        for (int i = 1; i <= 3; ++i) ASSERT_EQ(Send(*disks[0], Block(0x3D), Declaration(i, 10)).status, kStatusOk);
        durable.Abandon();
    }
    Bytes journal = ReadBytes(path + ".journal");
    ASSERT_GT(journal.size(), 100u);
    const std::size_t first = 4 + Bytes::size_type(journal[2]) * 256 + journal[3] + 4;  // the second entry's offset
    journal[first + 30] ^= 0x04;  // inside the second entry's body
    {
        std::ofstream j(path + ".journal", std::ios::binary | std::ios::trunc);
        j.write(reinterpret_cast<const char*>(journal.data()), static_cast<std::streamsize>(journal.size()));
    }
    const Bytes snapshot = ReadBytes(path);
    auto disks = Disks();
    DurableState durable;
    std::string error;
    EXPECT_FALSE(durable.Open(path, options, disks, error));
    EXPECT_NE(error.find("entry 2 (byte offset " + std::to_string(first) + ")"), std::string::npos) << error;
    EXPECT_EQ(ReadBytes(path + ".journal"), journal);
    EXPECT_EQ(ReadBytes(path), snapshot);
}

// A change made from outside (as the control API makes it: journaled, then
// applied under the disk's lock).
void Act(VirtualTaxDisk& d, DiskAction::Kind kind) {
    auto lock = d.Lock();
    DiskAction a;
    a.kind = kind;
    ASSERT_TRUE(d.JournalChange(DiskActionEntry(d.State(), a)));
    std::string error;
    ASSERT_TRUE(ApplyDiskAction(d.State(), a, error)) << error;
}

// PIN lock and reset among the commands of one session: after a kill the
// disk comes back with what it acknowledged, neither the write the lock
// refused nor without the one after the reset, whether the journal or a
// snapshot of the background copy (which applies the actions in their
// place) holds them.
TEST_F(DurableStateTest, ActionsKeepTheirPlaceAmongTheCommands) {
    for (const bool snapshot : {false, true}) {
        SCOPED_TRACE(snapshot ? "in a snapshot" : "in the journal");
        Clean();
        DurableState::Options options;
        options.snapshotEntries = snapshot ? 1 : 1000000;
        {
            auto disks = Disks();
            DurableState durable;
            std::string error;
            ASSERT_TRUE(durable.Open(path, options, disks, error)) << error;
            VirtualTaxDisk& d = *disks[0];
            ASSERT_EQ(Recv(d, Block(0x01)).status, kStatusOk);
            ASSERT_EQ(Send(d, Block(0x12), Bytes(8, '8')).status, kStatusOk);
            ASSERT_EQ(Send(d, Block(0x3D), Declaration(1, 10)).status, kStatusOk);
            Act(d, DiskAction::Kind::PinLock);
            EXPECT_EQ(Send(d, Block(0x3D), Declaration(2, 10)).status, kStatusNotVerified);
            EXPECT_EQ(Send(d, Block(0x12), Bytes(8, '8')).status, kStatusPinLocked);
            Act(d, DiskAction::Kind::PinReset);
            ASSERT_EQ(Send(d, Block(0x12), Bytes(8, '8')).status, kStatusOk);
            ASSERT_EQ(Send(d, Block(0x3D), Declaration(3, 10)).status, kStatusOk);
            Act(d, DiskAction::Kind::PinLock);
            if (snapshot) {
                for (int k = 0; k < 1000 && !(durable.Snapshots() > 0 && ReadBytes(path + ".journal").empty() &&
                                               !std::ifstream(path + ".journal.1").good());
                     ++k)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                ASSERT_TRUE(ReadBytes(path + ".journal").empty());
            }
            durable.Abandon();
        }
        auto disks = Disks();
        DurableState durable;
        std::string error;
        ASSERT_TRUE(durable.Open(path, options, disks, error)) << error;
        const DiskState& s = disks[0]->State();
        ASSERT_EQ(s.declarations.size(), 2u);
        const Bytes first = Declaration(1, 10), third = Declaration(3, 10);
        EXPECT_EQ(s.declarations[0].data, Bytes(first.begin() + 12, first.end()));
        EXPECT_EQ(s.declarations[1].data, Bytes(third.begin() + 12, third.end()));
        EXPECT_TRUE(s.locked);
        EXPECT_EQ(s.retriesLeft, 0u);
        EXPECT_TRUE(durable.Close());
    }
}

// An action entry whose text is no action (a newer emulator's, or written
// wrongly) cannot be replayed: the start is refused with the entry, and the
// files are left as they are.
TEST_F(DurableStateTest, AnActionThatDoesNotReadIsRefusedAndLeftAlone) {
    DurableState::Options options;
    {
        auto disks = Disks();
        DurableState durable;
        std::string error;
        ASSERT_TRUE(durable.Open(path, options, disks, error)) << error;
        ASSERT_EQ(Recv(*disks[0], Block(0x01)).status, kStatusOk);
        durable.Abandon();
    }
    JournalEntry strange;
    strange.sequence = 1000;
    strange.generation = 1;
    strange.action = true;
    const std::string text = "clock sideways";
    strange.data.assign(text.begin(), text.end());
    {
        std::ofstream j(path + ".journal", std::ios::binary | std::ios::app);
        const Bytes bytes = EncodeJournalEntry(strange);
        j.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const Bytes journal = ReadBytes(path + ".journal");
    const Bytes snapshot = ReadBytes(path);
    auto disks = Disks();
    DurableState durable;
    std::string error;
    EXPECT_FALSE(durable.Open(path, options, disks, error));
    EXPECT_NE(error.find(".journal: entry 2: not a disk action: clock sideways"), std::string::npos) << error;
    EXPECT_EQ(ReadBytes(path + ".journal"), journal);
    EXPECT_EQ(ReadBytes(path), snapshot);
}

// A second daemon on a state file in use is refused, and takes it once the
// first is gone; a state path or journal that is a folder is refused with
// the reason.
TEST_F(DurableStateTest, AStateFileInUseOrAFolderIsRefused) {
    DurableState::Options options;
    std::string error;
    {
        auto disks = Disks();
        DurableState first;
        ASSERT_TRUE(first.Open(path, options, disks, error)) << error;
        auto others = Disks();
        DurableState second;
        EXPECT_FALSE(second.Open(path, options, others, error));
        EXPECT_NE(error.find("another skp-emulator uses it"), std::string::npos) << error;
        EXPECT_TRUE(first.Close());
    }
    {
        auto disks = Disks();
        DurableState again;
        EXPECT_TRUE(again.Open(path, options, disks, error)) << error;
        EXPECT_TRUE(again.Close());
    }
    for (const std::string& folder : {path, path + ".journal"}) {
        SCOPED_TRACE(folder);
        Clean();
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        auto disks = Disks();
        DurableState durable;
        EXPECT_FALSE(durable.Open(path, options, disks, error));
        EXPECT_NE(error.find(folder + " is a folder"), std::string::npos) << error;
        ::rmdir(folder.c_str());
    }
}

}  // namespace
