// Export tests against in-process virtual tax disks of both generations and
// the virtual proxy: the fake disk bus hands every pass-through request to a
// VirtualTaxDisk (generation 2 for opcodes 0x80 and above), so the exports run
// their real command blocks, transport and decoding; the proxy listens on a
// loopback port chosen by the system and shares its key table with the
// library through a key file, so authentication, safe commands and
// encryption round-trip.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "key_material.h"
#include "proxy/virtual_proxy.h"
#include "support/fake_disk_bus.h"
#include "virtual_disk.h"

using namespace skp;

namespace skp::test {

using skp::emu::Bytes;

// The text TC_GetLastErr gives.
std::string LastErr();

// Two digits per byte, high half first.
std::string Hex(const Bytes& bytes, bool upper = true);
// The bytes of hexadecimal text (either case; an odd last digit is ignored).
Bytes FromHex(const std::string& hex);

// A writable copy of a text for the char* arguments.
struct Arg {
    explicit Arg(const std::string& s) : v(s.begin(), s.end()) { v.push_back('\0'); }
    char* operator*() { return v.data(); }
    std::vector<char> v;
};

class VirtualRigTest : public ::testing::Test {
protected:
    // 128 key table bytes: byte i is i * step + offset (modulo 256).
    static std::vector<unsigned char> KeyTable(int step, int offset);

    // Creates both virtual disks with these serials and makes discovery use
    // the fake bus in front of them.
    void StartDisks(unsigned serial1, unsigned serial2);
    // Stops the generation-1 disk's clock at 2024-05-17 10:30:45, which makes
    // times of issue predictable.
    void FixClock();
    // Writes the table to a key file (named after `name` and the process) for
    // KAVRO_SKP_KEY_FILE, starts the proxy with the same table on 127.0.0.1
    // port 0 and gives the library its address.
    void StartProxy(const std::string& name, const std::vector<unsigned char>& table);

    // Closes both disks and, when it was started, the proxy with its key
    // file; discovery leaves the fake bus.
    void TearDown() override;

    // Answers one request from the disk of its generation.
    virtual FakeAnswer Serve(const FakeRequest& r);

    void Open(unsigned char diskType = 0);

    skp::emu::DiskState& State1() { return disk1->State(); }
    skp::emu::DiskState& State2() { return disk2->State(); }

    static skp::emu::FaultRule StatusFault(int opcode, std::uint16_t status);
    static skp::emu::FaultRule ShortFault(int opcode, std::size_t bytes);
    // The proxy's next answer is an error element with this text.
    void ProxyError(const std::string& text = "4321");

    // Device requests with this opcode, in order.
    std::vector<FakeRequest> Commands(unsigned char opcode) const;

    FakeDiskBus bus;
    std::unique_ptr<skp::emu::VirtualTaxDisk> disk1, disk2;
    std::unique_ptr<ScopedDiskBus> use;
    skp::emu::VirtualProxy proxy;
    std::string keyPath;
    int commands = 0;  // requests the disks answered
};

}  // namespace skp::test
