// The state file: what one run of the virtual disks leaves, the next one
// continues from (invoices, declarations, management items, volumes), in
// process and across a restart of skp-emulator.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/tax_disk.h"
#include "invoices/invoice_text.h"
#include "invoices/virtual_disk_fixture.h"
#include "records_ext/records_module.h"
#include "state_file.h"
#include "support/library_loader.h"

using namespace skp;

using namespace skp::emu;

namespace {

struct Block {
    unsigned char b[16] = {0xFE};
    Block(unsigned char op, unsigned char a = 0, unsigned char p = 0) { b[1] = op; b[2] = a; b[15] = p; }
};

Reply Send(VirtualTaxDisk& d, Block blk, const Bytes& data) {
    blk.b[14] = ::CheckByte(data.data(), data.size());
    return d.Execute(blk.b, 16, false, data, 0);
}
Reply Recv(VirtualTaxDisk& d, Block blk, std::size_t cap = 65536) { return d.Execute(blk.b, 16, true, {}, cap); }

// Type 2 of the default invoice types: 20 short-code and 144 long-code characters.
constexpr std::size_t kShort = 20, kLong = 144;

struct Issued {
    std::string shortCode, longCode, code, number;
};

Issued Split(const std::string& result) {
    Issued i;
    if (result.size() != kShort + kLong + 12 + 8 + 14) return i;
    i.shortCode = result.substr(0, kShort);
    i.longCode = result.substr(kShort, kLong);
    i.code = result.substr(kShort + kLong, 12);
    i.number = result.substr(kShort + kLong + 12, 8);
    return i;
}

int TryIssueType2(std::string& result) {
    skp::test::InvoiceText text;
    const std::string t = text.Text();
    std::vector<char> in(t.begin(), t.end());
    in.push_back('\0');
    std::vector<char> out(8192, '\0');
    const int rc = TC_MakeoutInvo(0, 0x5A, in.data(), out.data());
    result = out.data();
    return rc;
}

std::string IssueType2() {
    std::string result;
    EXPECT_EQ(TryIssueType2(result), 0) << skp::test::LastErr();
    return result;
}

int ReadDetail(unsigned char detailKind, const std::string& key, std::string& detail) {
    std::vector<char> k(key.begin(), key.end());
    k.push_back('\0');
    std::vector<char> out(1 << 20, '\0');
    const int r = TC_ReadInvoDetail(0, detailKind, k.data(), out.data());
    detail = out.data();
    return r;
}

std::string NextNumber(const std::string& number) {
    char b[16];
    std::snprintf(b, sizeof b, "%08lu", std::stoul(number) + 1);
    return b;
}

}  // namespace

// ---------------------------------------------------------------- in process

class StateFileExportTest : public skp::test::VirtualDiskTest {
protected:
    // Forgets what the library cached of the disk, as a fresh caller has.
    void ForgetTypeCache() {
        ::g_diskV1.selectedInvoType = 0;
        std::fill(std::begin(::g_diskV1.invoTemplate), std::end(::g_diskV1.invoTemplate), 0);
        std::fill(std::begin(::g_diskV1.invoTypeInfo), std::end(::g_diskV1.invoTypeInfo), 0);
        std::fill(std::begin(::g_diskV1.templateItems), std::end(::g_diskV1.templateItems), 0);
    }
};

// An invoice issued through the exports, the disk saved and loaded into a
// fresh one: the stored record (fields, both codes, status and time) reads
// back the same, the file reads back to the same text, and the stock goes on.
TEST_F(StateFileExportTest, IssuedInvoiceReadsBackFromAFreshDisk) {
    Open();
    ASSERT_EQ(TC_SelectInvoType(2), 0) << skp::test::LastErr();
    const Issued first = Split(IssueType2());
    ASSERT_FALSE(first.code.empty());
    const std::string key = first.code + first.number + "0000";
    std::string record, status;
    ASSERT_EQ(ReadDetail(0, key, record), 0) << skp::test::LastErr();
    ASSERT_EQ(ReadDetail(0x10, key, status), 0) << skp::test::LastErr();
    TC_CloseDisk(0);

    const std::string saved = disk1->Serialize();
    const std::string diskNumber = disk1->State().DiskNumberText();
    disk1 = std::make_unique<VirtualTaxDisk>(1, 99);  // another serial: the number comes from the file
    disk1->State().requirePin = false;                // as the rig's disks
    std::string error;
    ASSERT_TRUE(disk1->Deserialize(saved, error)) << error;
    EXPECT_EQ(disk1->State().DiskNumberText(), diskNumber);
    EXPECT_EQ(disk1->Serialize(), saved);  // nothing kept is lost or changed by a round trip

    ForgetTypeCache();
    Open();
    ASSERT_EQ(TC_SelectInvoType(2), 0) << skp::test::LastErr();
    std::string again;
    ASSERT_EQ(ReadDetail(0, key, again), 0) << skp::test::LastErr();
    EXPECT_EQ(again, record);
    EXPECT_NE(again.find(first.shortCode + first.longCode), std::string::npos);
    ASSERT_EQ(ReadDetail(0x10, key, again), 0) << skp::test::LastErr();
    EXPECT_EQ(again, status);

    const Issued second = Split(IssueType2());
    EXPECT_EQ(second.code, first.code);
    EXPECT_EQ(second.number, NextNumber(first.number));
}

// Declarations (generation 1), management items and distributed volumes
// (generation 2) written through the disk's commands or stores come back
// through the same commands after a save and a load into fresh disks.
TEST(StateFile, DeclarationsManagementItemsAndVolumesRoundTrip) {
    auto d1 = std::make_shared<VirtualTaxDisk>(1, 1);
    auto d2 = std::make_shared<VirtualTaxDisk>(2, 2);
    ASSERT_EQ(Recv(*d1, Block(0x01)).status, kStatusOk);
    ASSERT_EQ(Send(*d1, Block(0x12), Bytes{'8', '8', '8', '8', '8', '8', '8', '8'}).status, kStatusOk);
    const Bytes declaration = {0x31, 0x31, 0x31, 0x31, 0x31, 0x31, 0x31, 0x31, 0x31,
                               0x31, 0x31, 0x31, 0xDE, 0xCA, 0xFE, 0x00, 0x42};
    ASSERT_EQ(Send(*d1, Block(0x3D), declaration).status, kStatusOk);
    {
        DiskState& s = d2->State();
        s.managementRecords[0x21] = Bytes{0x21, 0x00, 0x02, 0xAB, 0xCD};
        s.managementItems.push_back(s.managementRecords[0x21]);
        VolumeStore& v = Volumes(s);
        v.hasLayout = true;
        v.kind = 3;
        v.codeBytes = 5;
        v.numberBytes = 4;
        v.volumes.push_back({Bytes(24, 0x24), Bytes{1, 2, 3, 4, 5}, Bytes{0, 0, 0, 9}, Bytes{0, 7, 0, 0}});
    }
    ASSERT_EQ(Recv(*d2, Block(0x81)).status, kStatusOk);
    const Bytes volumesBefore = Recv(*d2, Block(0x9D, 1)).data;
    const std::string text = SaveStateText({d1, d2});
    EXPECT_EQ(text.rfind("skp-emulator state 2\n", 0), 0u);

    auto e1 = std::make_shared<VirtualTaxDisk>(1, 1);
    auto e2 = std::make_shared<VirtualTaxDisk>(2, 2);
    std::string kept, error;
    ASSERT_TRUE(LoadStateText(text, {e1, e2}, kept, error)) << error;
    EXPECT_TRUE(kept.empty());
    ASSERT_EQ(Recv(*e1, Block(0x01)).status, kStatusOk);
    Block read(0x3F);
    std::fill(read.b + 2, read.b + 14, 0x31);
    const Reply r = Recv(*e1, read);
    ASSERT_EQ(r.status, kStatusOk);
    EXPECT_EQ(r.data, Bytes(declaration.begin() + 12, declaration.end()));
    EXPECT_EQ(Recv(*e1, Block(0x3E)).data, Bytes(12, 0x31));  // the index
    ASSERT_EQ(Recv(*e2, Block(0x81)).status, kStatusOk);
    EXPECT_EQ(Recv(*e2, Block(0x86, 0x21)).data, (Bytes{0x21, 0x00, 0x02, 0xAB, 0xCD}));
    EXPECT_EQ(e2->State().managementItems.size(), 1u);
    const Reply volumes = Recv(*e2, Block(0x9D, 1));
    ASSERT_EQ(volumes.status, kStatusOk);
    EXPECT_EQ(volumes.data, volumesBefore);
    EXPECT_EQ(Volumes(e2->State()).kind, 3);

    // Only generation 1 served: the generation-2 section is kept as it was
    // and written back with the next save.
    auto only1 = std::make_shared<VirtualTaxDisk>(1, 1);
    ASSERT_TRUE(LoadStateText(text, {only1}, kept, error)) << error;
    EXPECT_EQ(kept.rfind("[disk 2]\n", 0), 0u);
    EXPECT_EQ(SaveStateText({only1}, kept), text);
}

// A version-1 file (no first line, core lines only, the form earlier runs
// left) loads; the invoice engine then has its default types.
TEST(StateFile, OlderFileWithoutNewSectionsLoads) {
    const std::string old =
        "[disk 1]\n"
        "pin 31323334\n"
        "retries 2\n"
        "locked 0\n"
        "random 17\n"
        "rtcrandom 3\n"
        "rtckey 1\n"
        "rtcinit -\n"
        "declaredate 20240517\n"
        "login -\n"
        "app 1 564154\n"
        "manage 1 " + std::string(92, '0') + "\n"
        "declare 313131313131313131313131 0102\n";
    auto d = std::make_shared<VirtualTaxDisk>(1, 1);
    std::string kept, error;
    ASSERT_TRUE(LoadStateText(old, {d}, kept, error)) << error;
    const DiskState& s = d->State();
    EXPECT_EQ(s.pin, "1234");
    EXPECT_EQ(s.retriesLeft, 2u);
    EXPECT_EQ(s.randomCounter, 17u);
    ASSERT_EQ(s.apps.size(), 1u);
    EXPECT_EQ(s.apps[0].name, "VAT");
    ASSERT_EQ(s.declarations.size(), 1u);
    EXPECT_EQ(Invoices(d->State()).types.size(), 5u);
}

// A malformed file is refused with the line and the reason, and leaves the
// disks as they were.
TEST(StateFile, MalformedFilesAreRefusedWithTheLine) {
    const std::string good = SaveStateText({std::make_shared<VirtualTaxDisk>(1, 1)});
    struct Case {
        std::string text;
        std::string message;  // part of the error
    } cases[] = {
        {"skp-emulator state 9\n[disk 1]\n", "newer"},
        {"skp-emulator state x\n", "line 1"},
        {"pin 3132\n", "before any [disk N]"},
        {"[disk 3]\n", "unknown section"},
        {"[disk 1]\n[disk 1]\n", "twice"},
        {"[disk 1]\nretries notanumber\n", "line 2: not a number"},
        {"[disk 1]\nretries 99999999999999999999999\n", "line 2"},
        {"[disk 1]\nlocked 1 2\n", "wants 1"},
        {"[disk 1]\npin 3G\n", "not hexadecimal"},
        {"[disk 1]\npin 313\n", "not hexadecimal"},
        {"[disk 1]\nsomething 1\n", "unknown entry"},
        {"[disk 1]\ndisk 0102\n", "6 bytes"},
        {"[disk 1]\ninvoice.type 2 C0 -\n", "wants 6"},
        {"[disk 1]\ninvoice.type 2 C00000000000 " + std::string(90, '0') + " 1 1 9\n", "46 bytes"},
        {"[disk 1]\ninvoice.type 2 0000 " + std::string(92, '0') + " 1 1 9\n", "template"},
        {"[disk 1]\ninvoice.typevolume 7 1 1 1\n", "before that type"},
        {"[disk 1]\ninvoice.stored 2 1 1 3 20240517103045 20240517 - - 01\n", "7 bytes"},
        {"[disk 1]\ninvoice.selected 256\n", "up to 255"},
        {"[disk 1]\ninvoice.returned 20240517103045 1 1\n", "wants 4"},
        {"[disk 2]\nrecords.volume 00 01 01 00000000\n", "24 bytes"},
        {"[disk 2]\nrecords.layout 1 5 4 6\n", "wants 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto d1 = std::make_shared<VirtualTaxDisk>(1, 1);
        auto d2 = std::make_shared<VirtualTaxDisk>(2, 2);
        d1->State().pin = "unchanged";
        // A good section first: a refusal later in the file changes nothing.
        const std::string text = c.text.rfind("[disk 2]", 0) == 0 ? good + c.text : c.text;
        std::string kept = "before", error;
        EXPECT_FALSE(LoadStateText(text, {d1, d2}, kept, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(d1->State().pin, "unchanged");
        EXPECT_EQ(kept, "before");
    }
    VirtualTaxDisk d(1);
    EXPECT_FALSE(d.Deserialize("retries notanumber\n"));
}

// ---------------------------------------------------------------- the daemon

#ifdef SKP_EMULATOR_EXE
namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// skp-emulator as a child process whose pid the test holds (kill -9).
class Daemon {
public:
    ~Daemon() { Kill(); }
    bool Start(const std::string& state, const std::string& errFile, const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {SKP_EMULATOR_EXE, "--bus", "127.0.0.1:0", "--disks", "1", "--state", state,
                                         "--quiet"};
        args.insert(args.end(), more.begin(), more.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (::pipe(out) != 0) return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err >= 0) ::dup2(err, 2);
            ::close(out[0]);
            ::execv(SKP_EMULATOR_EXE, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        fd_ = out[0];
        std::string line;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) return false;
            char c;
            if (::read(fd_, &c, 1) != 1) return false;  // ended before listening
            if (c == '\n') break;
            line.push_back(c);
        }
        if (line.rfind("bus ", 0) != 0) return false;
        bus_ = line.substr(4);
        return true;
    }
    // The exit status after the signal.
    int Signal(int sig) {
        if (pid_ <= 0) return -1;
        ::kill(pid_, sig);
        return Wait();
    }
    int Wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void Kill() {
        if (pid_ > 0) Signal(SIGKILL);
    }
    const std::string& Bus() const { return bus_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string bus_;
};

class DaemonStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string base = std::string(SKP_BINARY_DIR) + "/state_file_test_" + std::to_string(::getpid());
        state = base + ".state";
        errors = base + ".err";
        std::remove(state.c_str());
        ::g_diskV1.selectedInvoType = 0;
    }
    void TearDown() override {
        TC_CloseDisk(0);
        skp::test::SetEnvironment("KAVRO_SKP_DISK_BUS", nullptr);
        std::remove(state.c_str());
        for (const char* extra : {".tmp", ".journal", ".journal.1", ".journal.new"})
            std::remove((state + extra).c_str());
        std::remove(errors.c_str());
    }
    void Use(const Daemon& d, bool checkPin = true) {
        skp::test::SetEnvironment("KAVRO_SKP_DISK_BUS", d.Bus().c_str());
        ::g_diskV1.selectedInvoType = 0;
        std::fill(std::begin(::g_diskV1.invoTemplate), std::end(::g_diskV1.invoTemplate), 0);
        std::vector<char> out(2 * 65536 + 1);
        ASSERT_EQ(TC_OpenDisk(0, out.data()), 0) << skp::test::LastErr();
        char pin[] = "88888888";
        if (checkPin) {
            ASSERT_EQ(TC_CheckPIN(0, pin), 0) << skp::test::LastErr();
        }
        ASSERT_EQ(TC_SelectInvoType(2), 0) << skp::test::LastErr();
    }
    std::string state, errors;
};

}  // namespace

// kill -9 right after the disk answered, then SIGTERM:
// each restart on the same file reads the issued invoices back and goes on
// with the next number.
TEST_F(DaemonStateTest, RestartOnTheSameFileContinues) {
    Issued first;
    std::string record;
    {
        Daemon d;
        ASSERT_TRUE(d.Start(state, errors)) << ReadFile(errors);
        Use(d);
        first = Split(IssueType2());
        ASSERT_FALSE(first.code.empty());
        ASSERT_EQ(ReadDetail(0, first.code + first.number + "0000", record), 0) << skp::test::LastErr();
        TC_CloseDisk(0);
        d.Kill();  // at once: what the disk answered is in its journal
    }
    Issued second;
    {
        Daemon d;
        ASSERT_TRUE(d.Start(state, errors)) << ReadFile(errors);
        Use(d);
        std::string again;
        ASSERT_EQ(ReadDetail(0, first.code + first.number + "0000", again), 0) << skp::test::LastErr();
        EXPECT_EQ(again, record);
        second = Split(IssueType2());
        EXPECT_EQ(second.code, first.code);
        EXPECT_EQ(second.number, NextNumber(first.number));
        TC_CloseDisk(0);
        EXPECT_EQ(d.Signal(SIGTERM), 0);  // clean stop saves
    }
    {
        Daemon d;
        ASSERT_TRUE(d.Start(state, errors)) << ReadFile(errors);
        Use(d);
        std::string again;
        EXPECT_EQ(ReadDetail(0, second.code + second.number + "0000", again), 0) << skp::test::LastErr();
        EXPECT_EQ(Split(IssueType2()).number, NextNumber(second.number));
        TC_CloseDisk(0);
        EXPECT_EQ(d.Signal(SIGTERM), 0);
    }
}

// kill -9 while invoices are being issued, at a moment the test does not
// choose (a second thread kills once enough were answered, the issuing goes
// on): every invoice the disk acknowledged reads back after the restart, and
// the stock goes on after the last of them.
TEST_F(DaemonStateTest, KillDuringIssuingLosesNothingAcknowledged) {
    std::vector<Issued> acknowledged;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Daemon d;
        ASSERT_TRUE(d.Start(state, errors)) << ReadFile(errors);
        Use(d);
        std::atomic<int> answered{0};
        const int killAfter = 2 + round * 3;
        std::thread killer([&] {
            while (answered.load() < killAfter) std::this_thread::yield();
            d.Kill();
        });
        for (int i = 0; i < 1000; ++i) {
            std::string result;
            if (TryIssueType2(result) != 0) break;
            acknowledged.push_back(Split(result));
            ++answered;
        }
        killer.join();
        TC_CloseDisk(0);
        EXPECT_GE(answered.load(), killAfter);
    }
    Daemon d;
    ASSERT_TRUE(d.Start(state, errors)) << ReadFile(errors);
    Use(d);
    for (std::size_t i = 0; i < acknowledged.size(); ++i) {
        const Issued& a = acknowledged[i];
        ASSERT_FALSE(a.code.empty());
        if (i > 0) {
            // None handed out twice (one the kill cut off before its answer may be skipped).
            EXPECT_GT(std::stoul(a.number), std::stoul(acknowledged[i - 1].number));
        }
        std::string detail;
        EXPECT_EQ(ReadDetail(0, a.code + a.number + "0000", detail), 0) << a.number << " " << skp::test::LastErr();
        EXPECT_NE(detail.find(a.shortCode + a.longCode), std::string::npos) << a.number;
    }
    const Issued next = Split(IssueType2());
    EXPECT_GT(std::stoul(next.number), std::stoul(acknowledged.back().number));
    TC_CloseDisk(0);
    EXPECT_EQ(d.Signal(SIGTERM), 0);
    // A clean stop leaves the state file alone, its journal folded in.
    EXPECT_NE(ReadFile(state).find("invoice.stored 2 "), std::string::npos);
    EXPECT_FALSE(std::ifstream(state + ".journal").good());
}

// The daemon's disks refuse to issue before the PIN is checked, unless
// started with --no-pin.
TEST_F(DaemonStateTest, IssuingWaitsForThePinUnlessStartedWithoutIt) {
    for (const bool noPin : {false, true}) {
        Daemon d;
        ASSERT_TRUE(d.Start(state, errors, noPin ? std::vector<std::string>{"--no-pin"} : std::vector<std::string>{}))
            << ReadFile(errors);
        Use(d, false);
        std::string result;
        if (noPin) {
            EXPECT_EQ(TryIssueType2(result), 0) << skp::test::LastErr();
        } else {
            EXPECT_EQ(TryIssueType2(result), -1);
            EXPECT_EQ(skp::test::LastErr(), "096982");
            char pin[] = "88888888";
            ASSERT_EQ(TC_CheckPIN(0, pin), 0) << skp::test::LastErr();
            EXPECT_EQ(TryIssueType2(result), 0) << skp::test::LastErr();
        }
        TC_CloseDisk(0);
        EXPECT_EQ(d.Signal(SIGTERM), 0);
    }
}

// A state file that does not read stops the daemon with the reason, and the
// file stays as it was.
TEST_F(DaemonStateTest, MalformedFileIsRefusedAndKept) {
    const std::string bad = "skp-emulator state 2\n[disk 1]\nretries many\n";
    {
        std::ofstream f(state, std::ios::binary);
        f << bad;
    }
    Daemon d;
    EXPECT_FALSE(d.Start(state, errors));
    EXPECT_EQ(d.Wait(), 1);
    EXPECT_NE(ReadFile(errors).find("line 3"), std::string::npos) << ReadFile(errors);
    EXPECT_EQ(ReadFile(state), bad);
}
#endif
