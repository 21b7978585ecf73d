// The request header read from and written into the request buffer: its
// bytes are the Windows pass-through layout, little-endian, at any address.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/pass_through_request.h"

namespace {

namespace pf = skp::platform;

// Every field distinct, so that a field at a wrong offset or in the wrong
// byte order shows.
const unsigned char kImage[pf::kPassThroughHeaderSize] = {
    0x2C, 0x00,              // length
    0x02, 0x03, 0x04, 0x05,  // ScsiStatus, PathId, TargetId, Lun
    0x0A, 0x60, 0x01,        // CdbLength, SenseInfoLength, DataIn
    0x00, 0x00, 0x00,        // padding
    0x78, 0x56, 0x34, 0x12,  // DataTransferLength
    0x58, 0x02, 0x00, 0x00,  // TimeOutValue 600
    0x8C, 0x00, 0x00, 0x00,  // DataBufferOffset 140
    0x2C, 0x00, 0x00, 0x00,  // SenseInfoOffset 44
    0xFE, 0x31, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFE, 0x07,  // command block
};

pf::PassThroughHeader Header() {
    pf::PassThroughHeader h{};
    h.length = 44;
    h.scsiStatus = 2;
    h.pathId = 3;
    h.targetId = 4;
    h.lun = 5;
    h.cdbLength = 10;
    h.senseInfoLength = 0x60;
    h.dataIn = 1;
    h.dataTransferLength = 0x12345678;
    h.timeOutValue = 600;
    h.dataBufferOffset = 140;
    h.senseInfoOffset = 44;
    std::memcpy(h.cdb, kImage + pf::kPassThroughCdbOffset, sizeof h.cdb);
    return h;
}

TEST(PassThroughHeader, WrittenAndReadAsTheWindowsLayout) {
    for (std::size_t at : {0u, 1u, 3u}) {  // aligned and not
        SCOPED_TRACE(at);
        std::vector<unsigned char> buffer(pf::kPassThroughDataOffset + 4, 0xEE);
        pf::WritePassThroughHeader(Header(), buffer.data() + at);
        EXPECT_EQ(std::vector<unsigned char>(buffer.begin() + at, buffer.begin() + at + 44),
                  std::vector<unsigned char>(kImage, kImage + 44));
        EXPECT_EQ(buffer[at + 44], 0xEE);  // nothing past the header
        if (at > 0) {
            EXPECT_EQ(buffer[at - 1], 0xEE);
        }

        const pf::PassThroughHeader h = pf::ReadPassThroughHeader(buffer.data() + at);
        const pf::PassThroughHeader want = Header();
        EXPECT_EQ(h.length, want.length);
        EXPECT_EQ(h.scsiStatus, want.scsiStatus);
        EXPECT_EQ(h.targetId, want.targetId);
        EXPECT_EQ(h.cdbLength, want.cdbLength);
        EXPECT_EQ(h.senseInfoLength, want.senseInfoLength);
        EXPECT_EQ(h.dataIn, want.dataIn);
        EXPECT_EQ(h.dataTransferLength, want.dataTransferLength);
        EXPECT_EQ(h.timeOutValue, want.timeOutValue);
        EXPECT_EQ(h.dataBufferOffset, want.dataBufferOffset);
        EXPECT_EQ(h.senseInfoOffset, want.senseInfoOffset);
        EXPECT_EQ(std::memcmp(h.cdb, want.cdb, sizeof h.cdb), 0);
    }
}

}  // namespace
