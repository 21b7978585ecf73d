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

#include "device/tax_disk.h"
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
