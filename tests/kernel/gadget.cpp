// A USB mass-storage device (bulk-only transport, SCSI transparent command
// set) built on FunctionFS, whose two logical units are the virtual tax disks
// of generation 1 ("KAVRO" "DVQ-01", LUN 0) and generation 2 ("KAVRO"
// "DVQ-02", LUN 1). It answers the commands that usb-storage and sd need to
// attach a disk and hands every vendor command to the virtual disk. A
// non-zero status word goes back as CHECK CONDITION with fixed-format sense
// data whose bytes 12 and 13 carry it; the sense is kept until the host's
// REQUEST SENSE fetches it.
//
// Usage: skp_kernel_gadget FFS_DIR UDC_FILE UDC_NAME
//   FFS_DIR  the mounted functionfs instance (ep0 inside)
//   UDC_FILE the gadget's UDC attribute in configfs; UDC_NAME is written to
//            it once the descriptors are in place.
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "vendor_responder.h"

namespace {

constexpr int kLunCount = 2;
constexpr std::uint32_t kBlockCount = 2048;  // a 1 MiB medium of zeros
constexpr std::uint32_t kBlockSize = 512;
// Sense key of a status word: ABORTED COMMAND. Not HARDWARE ERROR (4), which
// usb-storage keeps retrying until the request times out, and not ILLEGAL
// REQUEST, for which the midlayer marks some codes (0x20-0x27) as target
// failures.
constexpr unsigned char kStatusSenseKey = 0x0B;

void Put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF;
}
void PutBe32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (v >> (24 - 8 * i)) & 0xFF;
}
std::uint32_t Get32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}

// ---------------------------------------------------------------- descriptors

#pragma pack(push, 1)
struct InterfaceDesc {
    std::uint8_t bLength, bDescriptorType, bInterfaceNumber, bAlternateSetting, bNumEndpoints,
        bInterfaceClass, bInterfaceSubClass, bInterfaceProtocol, iInterface;
};
struct EndpointDesc {
    std::uint8_t bLength, bDescriptorType, bEndpointAddress, bmAttributes;
    std::uint16_t wMaxPacketSize;
    std::uint8_t bInterval;
};
struct SpeedDescs {
    InterfaceDesc intf;
    EndpointDesc in, out;
};
struct Descriptors {
    std::uint32_t magic, length, flags, fsCount, hsCount;
    SpeedDescs fs, hs;
};
struct Strings {
    std::uint32_t magic, length, strCount, langCount;
    std::uint16_t lang;
    char text[sizeof "Tax control disk"];
};
#pragma pack(pop)

SpeedDescs MakeSpeed(std::uint16_t packet) {
    SpeedDescs d{};
    d.intf = {9, USB_DT_INTERFACE, 0, 0, 2, 0x08, 0x06, 0x50, 1};
    d.in = {7, USB_DT_ENDPOINT, 1 | USB_DIR_IN, USB_ENDPOINT_XFER_BULK, packet, 0};
    d.out = {7, USB_DT_ENDPOINT, 2 | USB_DIR_OUT, USB_ENDPOINT_XFER_BULK, packet, 0};
    return d;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// ---------------------------------------------------------------- control endpoint

// Counts the times the function was disabled or unbound (the device left the
// host): a reply to a command of an earlier count has nobody to go to, and a
// write of it would wait for the next host and answer that host's first
// command with it.
std::atomic<unsigned> g_disabled{0};

void ControlLoop(int ep0) {
    for (;;) {
        usb_functionfs_event ev{};
        ssize_t n = read(ep0, &ev, sizeof ev);
        if (n < 0 && errno == EINTR) continue;
        if (n < static_cast<ssize_t>(sizeof ev)) {
            std::fprintf(stderr, "gadget: ep0 read failed: %s\n", std::strerror(errno));
            return;
        }
        if (ev.type == FUNCTIONFS_DISABLE || ev.type == FUNCTIONFS_UNBIND) ++g_disabled;
        if (ev.type != FUNCTIONFS_SETUP) continue;
        const usb_ctrlrequest& s = ev.u.setup;
        if (s.bRequestType == 0xA1 && s.bRequest == 0xFE) {  // GET MAX LUN
            unsigned char maxLun = kLunCount - 1;
            if (write(ep0, &maxLun, 1) != 1) std::fprintf(stderr, "gadget: GET MAX LUN failed\n");
        } else if (s.bRequestType == 0x21 && s.bRequest == 0xFF) {  // bulk-only reset
            if (read(ep0, nullptr, 0) < 0) std::fprintf(stderr, "gadget: reset ack failed\n");
        } else if (s.bRequestType & USB_DIR_IN) {
            (void)!read(ep0, nullptr, 0);  // the wrong direction stalls
        } else {
            (void)!write(ep0, nullptr, 0);
        }
    }
}

// ---------------------------------------------------------------- pulling out

// The guest's hook for pulling the device out while a command is under way:
// while kStallFile exists, the vendor command that comes N commands after it
// appeared (N is the number in it; 0 the next one) makes kStalledFile and
// waits, before the disk sees it, until kStallFile is removed (30 s at most).
constexpr const char* kStallFile = "/tmp/skp-stall";
constexpr const char* kStalledFile = "/tmp/skp-stalled";

void StallIfAsked() {
    static int countdown = -1;
    if (access(kStallFile, F_OK) != 0) {
        countdown = -1;
        return;
    }
    if (countdown < 0) {
        countdown = 0;
        if (FILE* f = std::fopen(kStallFile, "r")) {
            if (std::fscanf(f, "%d", &countdown) != 1 || countdown < 0) countdown = 0;
            std::fclose(f);
        }
    }
    if (countdown-- > 0) return;
    if (FILE* f = std::fopen(kStalledFile, "w")) std::fclose(f);
    std::fprintf(stderr, "gadget: a vendor command waits to be pulled out\n");
    for (int i = 0; i < 3000 && access(kStallFile, F_OK) == 0; ++i) usleep(10000);
    unlink(kStalledFile);
    countdown = -1;
}

// ---------------------------------------------------------------- SCSI

struct Lun {
    const char* product;
    unsigned char sense[18];
};

void SetSense(Lun& lun, unsigned char key, unsigned char asc, unsigned char ascq) {
    std::memset(lun.sense, 0, sizeof lun.sense);
    lun.sense[0] = 0x70;
    lun.sense[2] = key;
    lun.sense[7] = 10;
    lun.sense[12] = asc;
    lun.sense[13] = ascq;
}

struct Reply {
    bool good = true;
    bool phaseError = false;          // the request fails as a whole
    std::vector<unsigned char> data;  // device to host
};

class Device {
public:
    explicit Device(std::unique_ptr<skp::kernel::VendorResponder> vendor)
        : vendor_(std::move(vendor)) {
        luns_[0].product = "DVQ-01";
        luns_[1].product = "DVQ-02";
        for (Lun& l : luns_) SetSense(l, 0, 0, 0);
    }

    Reply Command(int lunNumber, const unsigned char* cdb, std::size_t cdbLen, bool receive,
                  const std::vector<unsigned char>& out, std::size_t capacity) {
        Reply r;
        if (lunNumber < 0 || lunNumber >= kLunCount) {
            r.good = false;
            return r;
        }
        Lun& lun = luns_[lunNumber];
        unsigned char op = cdb[0];
        if (op == 0x03) {  // REQUEST SENSE: hand over the pending sense once
            r.data.assign(lun.sense, lun.sense + sizeof lun.sense);
            if (r.data.size() > cdb[4]) r.data.resize(cdb[4]);
            SetSense(lun, 0, 0, 0);
            return r;
        }
        SetSense(lun, 0, 0, 0);
        auto fail = [&](unsigned char key, unsigned char asc, unsigned char ascq) {
            SetSense(lun, key, asc, ascq);
            r.good = false;
            r.data.clear();
            return r;
        };
        switch (op) {
        case 0x00:  // TEST UNIT READY
        case 0x1B:  // START STOP UNIT
        case 0x1E:  // PREVENT ALLOW MEDIUM REMOVAL
        case 0x35:  // SYNCHRONIZE CACHE(10)
            return r;
        case 0x12: {  // INQUIRY
            if (cdb[1] & 1) {
                if (cdb[2] != 0) return fail(0x05, 0x24, 0x00);
                r.data = {0x00, 0x00, 0x00, 0x01, 0x00};
            } else {
                r.data.assign(36, 0);
                r.data[2] = 0x04;  // SPC-2
                r.data[3] = 0x02;
                r.data[4] = 31;
                std::memcpy(&r.data[8], "KAVRO   ", 8);
                char product[17];
                std::snprintf(product, sizeof product, "%-16s", lun.product);
                std::memcpy(&r.data[16], product, 16);
                std::memcpy(&r.data[32], "1.00", 4);
            }
            std::size_t alloc = (cdb[3] << 8) | cdb[4];
            if (r.data.size() > alloc) r.data.resize(alloc);
            return r;
        }
        case 0x1A:  // MODE SENSE(6): header only, not write protected
            r.data = {0x03, 0x00, 0x00, 0x00};
            if (r.data.size() > cdb[4]) r.data.resize(cdb[4]);
            return r;
        case 0x5A: {  // MODE SENSE(10)
            r.data = {0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
            std::size_t alloc = (cdb[7] << 8) | cdb[8];
            if (r.data.size() > alloc) r.data.resize(alloc);
            return r;
        }
        case 0x25:  // READ CAPACITY(10)
            r.data.assign(8, 0);
            PutBe32(&r.data[0], kBlockCount - 1);
            PutBe32(&r.data[4], kBlockSize);
            return r;
        case 0x9E:  // SERVICE ACTION IN(16)
            if ((cdb[1] & 0x1F) != 0x10) return fail(0x05, 0x24, 0x00);
            r.data.assign(32, 0);
            PutBe32(&r.data[4], kBlockCount - 1);
            PutBe32(&r.data[8], kBlockSize);
            {
                std::size_t alloc = (std::size_t(cdb[10]) << 24) | (cdb[11] << 16) |
                                    (cdb[12] << 8) | cdb[13];
                if (r.data.size() > alloc) r.data.resize(alloc);
            }
            return r;
        case 0x28: {  // READ(10): the medium holds zeros
            std::size_t blocks = (cdb[7] << 8) | cdb[8];
            r.data.assign(blocks * kBlockSize, 0);
            return r;
        }
        case 0x2A:  // WRITE(10): accepted and forgotten
            return r;
        case 0xFE: {  // vendor command: the virtual tax disk
            unsigned char block[16] = {};
            std::memcpy(block, cdb, cdbLen < 16 ? cdbLen : 16);
            skp::kernel::VendorReply v =
                vendor_->Execute(lunNumber, block, receive, out.data(), out.size(), capacity);
            if (v.transportFailure) {
                r.phaseError = true;
                return r;
            }
            if (v.status != 0) return fail(kStatusSenseKey, v.status >> 8, v.status & 0xFF);
            if (receive) r.data = std::move(v.answer);
            return r;
        }
        default:
            return fail(0x05, 0x20, 0x00);  // invalid command operation code
        }
    }

private:
    std::unique_ptr<skp::kernel::VendorResponder> vendor_;
    Lun luns_[kLunCount];
};

// ---------------------------------------------------------------- bulk-only transport

class Bulk {
public:
    Bulk(int in, int out) : in_(in), out_(out) {}

    // Reads exactly size bytes unless the host ends the transfer early.
    ssize_t ReadSome(unsigned char* p, std::size_t size) {
        std::size_t got = 0;
        while (got < size) {
            ssize_t n = read(out_, p + got, size - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return got ? static_cast<ssize_t>(got) : -1;
            got += static_cast<std::size_t>(n);
            if (n == 0) break;
        }
        return static_cast<ssize_t>(got);
    }

    std::size_t PacketSize() {
        usb_endpoint_descriptor d{};
        if (ioctl(in_, FUNCTIONFS_ENDPOINT_DESC, &d) == 0 && d.wMaxPacketSize) return d.wMaxPacketSize;
        return 512;
    }

    void Serve(Device& dev) {
        std::vector<unsigned char> out;
        for (;;) {
            unsigned char cbw[31];
            ssize_t n = read(out_, cbw, sizeof cbw);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == ESHUTDOWN || errno == EAGAIN) {  // not enabled yet
                    usleep(10000);
                    continue;
                }
                std::fprintf(stderr, "gadget: bulk read failed: %s\n", std::strerror(errno));
                return;
            }
            if (n != 31 || Get32(cbw) != 0x43425355) {
                std::fprintf(stderr, "gadget: bad CBW (%zd bytes)\n", n);
                continue;
            }
            const unsigned epoch = g_disabled;
            std::uint32_t tag = Get32(cbw + 4);
            std::size_t hostLength = Get32(cbw + 8);
            bool receive = (cbw[12] & 0x80) != 0;
            int lun = cbw[13] & 0x0F;
            std::size_t cdbLen = cbw[14] & 0x1F;
            if (cdbLen == 0 || cdbLen > 16) cdbLen = 16;

            out.clear();
            std::size_t residue = 0;
            if (!receive && hostLength > 0) {
                out.resize(hostLength);
                ssize_t got = ReadSome(out.data(), hostLength);
                if (got < 0) got = 0;
                out.resize(static_cast<std::size_t>(got));
                residue = hostLength - out.size();
            }
            if (cbw[15] == 0xFE) StallIfAsked();
            // Pulled out before the disk took the command: it never ran.
            if (epoch != g_disabled) {
                std::fprintf(stderr, "gadget: the host that sent a command is gone; the command is dropped\n");
                continue;
            }
            Reply r = dev.Command(lun, cbw + 15, cdbLen, receive, out, receive ? hostLength : 0);
            // The device has more to say than the host asked for: the host
            // gets what it asked for and a phase error, so that the request
            // fails instead of passing a cut answer as complete.
            if (receive && r.data.size() > hostLength) r.phaseError = true;
            if (receive && hostLength > 0) {
                std::size_t send = r.data.size() < hostLength ? r.data.size() : hostLength;
                if (send > 0 && !WriteAll(in_, r.data.data(), send)) {
                    std::fprintf(stderr, "gadget: bulk write failed: %s\n", std::strerror(errno));
                }
                // Less than the host asked for and no short packet to say so:
                // stall the IN endpoint (the host clears it and reads the CSW).
                if (send < hostLength && send % PacketSize() == 0) (void)!read(in_, cbw, 0);
                residue = hostLength - send;
            }
            unsigned char csw[13] = {};
            Put32(csw, 0x53425355);
            Put32(csw + 4, tag);
            Put32(csw + 8, static_cast<std::uint32_t>(residue));
            csw[12] = r.phaseError ? 2 : r.good ? 0 : 1;
            if (!WriteAll(in_, csw, sizeof csw)) {
                std::fprintf(stderr, "gadget: CSW write failed: %s\n", std::strerror(errno));
            }
        }
    }

private:
    int in_, out_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FFS_DIR UDC_FILE UDC_NAME\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    int ep0 = open((dir + "/ep0").c_str(), O_RDWR);
    if (ep0 < 0) {
        std::perror("gadget: ep0");
        return 1;
    }
    Descriptors d{};
    d.magic = FUNCTIONFS_DESCRIPTORS_MAGIC_V2;
    d.length = sizeof d;
    d.flags = FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC;
    d.fsCount = 3;
    d.hsCount = 3;
    d.fs = MakeSpeed(64);
    d.hs = MakeSpeed(512);
    Strings s{};
    s.magic = FUNCTIONFS_STRINGS_MAGIC;
    s.length = sizeof s;
    s.strCount = 1;
    s.langCount = 1;
    s.lang = 0x0409;
    std::memcpy(s.text, "Tax control disk", sizeof s.text);
    if (!WriteAll(ep0, &d, sizeof d) || !WriteAll(ep0, &s, sizeof s)) {
        std::perror("gadget: descriptors");
        return 1;
    }
    int in = open((dir + "/ep1").c_str(), O_RDWR);
    int out = open((dir + "/ep2").c_str(), O_RDWR);
    if (in < 0 || out < 0) {
        std::perror("gadget: endpoints");
        return 1;
    }
    Device dev(skp::kernel::MakeVendorResponder());
    std::thread control(ControlLoop, ep0);
    control.detach();

    int udc = open(argv[2], O_WRONLY);
    if (udc < 0 || !WriteAll(udc, argv[3], std::strlen(argv[3]))) {
        std::perror("gadget: UDC");
        return 1;
    }
    close(udc);
    std::fprintf(stderr, "gadget: bound to %s\n", argv[3]);
    Bulk(in, out).Serve(dev);
    return 1;
}
