/*
 * Connects the exported TC_ functions to two virtual disks and a virtual proxy inside the test
 * process. StartDisks comes first, as FixClock, Serve and the fault-free path of Open need the
 * disks; StartProxy is optional. A request then goes from an export to the fake bus, on to Serve
 * and the disk that executes it, and the reply returns the same way. TearDown undoes this in
 * reverse, closing the disks while the bus is still in place.
 */
#include "support/virtual_rig.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "kavro_skp.h"
#include "support/library_loader.h"

namespace skp::test {

std::string LastErr() {
    char out[16] = {};
    TC_GetLastErr(out);
    return out;
}

std::string Hex(const Bytes& bytes, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        s.push_back(digits[c >> 4]);
        s.push_back(digits[c & 15]);
    }
    return s;
}

Bytes FromHex(const std::string& hex) {
    Bytes out;
    // In ASCII the digits sort below the letters, and | 0x20 folds a letter to lower case: 'B'
    // (0x42) becomes 0x62, less 0x61 plus 10 is 11. Characters are not checked, so callers pass
    // hexadecimal digits only.
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    // Adding to i, not subtracting from size(), keeps empty text from wrapping round; "ABC" gives
    // the single byte 0xAB.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return out;
}

std::vector<unsigned char> VirtualRigTest::KeyTable(int step, int offset) {
    std::vector<unsigned char> t(128);
    // With step 3 and offset 9, byte 100 is 309, which the cast cuts to 53.
    for (int i = 0; i < 128; ++i) t[i] = static_cast<unsigned char>(i * step + offset);
    return t;
}

void VirtualRigTest::StartDisks(unsigned serial1, unsigned serial2) {
    disk1 = std::make_unique<skp::emu::VirtualTaxDisk>(1, serial1);
    disk2 = std::make_unique<skp::emu::VirtualTaxDisk>(2, serial2);
    // The suites on this rig drive one export family each; the PIN rule of
    // the disk has its own tests (tests/emulator).
    disk1->State().requirePin = false;
    disk2->State().requirePin = false;
    bus.paths = {disk1->Path(), disk2->Path()};
    // Serve is virtual, so a suite that overrides it receives the requests through this same
    // handler.
    bus.handler = [this](const FakeRequest& r) { return Serve(r); };
    use = std::make_unique<ScopedDiskBus>(bus);
}

void VirtualRigTest::FixClock() {
    auto& st = disk1->State();
    st.clockFixed = true;
    // Two decimal digits per byte, century first: 0x20, 0x24 is the year 2024.
    const unsigned char clock[7] = {0x20, 0x24, 0x05, 0x17, 0x10, 0x30, 0x45};
    std::copy(clock, clock + 7, st.fixedClock);
}

void VirtualRigTest::StartProxy(const std::string& name, const std::vector<unsigned char>& table) {
    // The process id keeps test processes that run at the same time from sharing a key file.
    keyPath = std::string(SKP_BINARY_DIR) + "/" + name + "_" + std::to_string(getpid()) + ".key";
    std::FILE* f = std::fopen(keyPath.c_str(), "w");
    // A failed ASSERT leaves only this function; the caller needs ASSERT_NO_FATAL_FAILURE to stop
    // as well.
    ASSERT_NE(f, nullptr);
    for (unsigned char c : table) std::fprintf(f, "%02x", c);
    std::fclose(f);
    SetEnvironment("KAVRO_SKP_KEY_FILE", keyPath.c_str());
    proxy.SetKeyTable(table.data());
    std::string error;
    ASSERT_TRUE(proxy.Start("127.0.0.1", 0, error)) << error;
    Arg host("127.0.0.1");
    TC_SetAddr(*host, proxy.Port());
}

void VirtualRigTest::TearDown() {
    TC_CloseDisk(0);
    TC_CloseDisk(1);
    // keyPath also marks that StartProxy was called. It is set there before the first check, so a
    // start that failed halfway is cleaned up too.
    if (!keyPath.empty()) {
        TC_DisconnectProxy();
        proxy.Stop();
        SetEnvironment("KAVRO_SKP_KEY_FILE", nullptr);
        std::remove(keyPath.c_str());
    }
    use.reset();
}

FakeAnswer VirtualRigTest::Serve(const FakeRequest& r) {
    skp::emu::VirtualTaxDisk& d = r.opcode() >= 0x80 ? *disk2 : *disk1;
    // Counted before the disk runs, so transport failures are included. The counter is a plain
    // int, for suites that send from one thread at a time.
    ++commands;
    const skp::emu::Reply rep = d.Execute(r.cdb.data(), r.cdb.size(), r.receive, r.data, r.length);
    if (rep.transportFailure) return FakeAnswer::ControlFails();
    FakeAnswer a = FakeAnswer::Status(rep.status);
    if (r.receive) {
        a.reported = static_cast<std::uint32_t>(rep.data.size());
        a.data = rep.data;
        // Only the data is cut to the caller's buffer; reported keeps the full size. A reply of
        // 100 bytes to a request for 64 reports 100 and carries 64.
        if (a.data.size() > r.length) a.data.resize(r.length);
    }
    return a;
}

void VirtualRigTest::Open(unsigned char diskType) {
    std::vector<char> out(2 * 65536 + 1);
    ASSERT_EQ(TC_OpenDisk(diskType, out.data()), 0) << LastErr();
}

skp::emu::FaultRule VirtualRigTest::StatusFault(int opcode, std::uint16_t status) {
    skp::emu::FaultRule r;
    r.kind = skp::emu::FaultRule::Kind::Status;
    r.opcode = opcode;
    r.status = status;
    return r;
}

skp::emu::FaultRule VirtualRigTest::ShortFault(int opcode, std::size_t bytes) {
    skp::emu::FaultRule r;
    r.kind = skp::emu::FaultRule::Kind::ShortAnswer;
    r.opcode = opcode;
    r.bytes = bytes;
    return r;
}

void VirtualRigTest::ProxyError(const std::string& text) {
    skp::emu::ProxyFault f;
    f.kind = skp::emu::ProxyFaultKind::ErrorElement;
    f.errorText = text;
    proxy.AddFault(f);
}

std::vector<FakeRequest> VirtualRigTest::Commands(unsigned char opcode) const {
    // The matches are copied, so the result stays as it is when later requests arrive.
    std::vector<FakeRequest> out;
    for (const FakeRequest& r : bus.Requests())
        if (r.opcode() == opcode) out.push_back(r);
    return out;
}

}  // namespace skp::test
