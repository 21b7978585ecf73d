/*
 * Builds printed long codes whose checks all hold, damages them in controlled ways and pins the
 * return value and text that TC_CheckSKM gives for each. SoundCode renders a code for one entry of
 * kShapes, and Reseal repairs the block checks after an edit, so that a test can break one level
 * of checking at a time. Check makes the call and shows whether the output was written. The
 * expected returns are 0 for a sound code, 1 for a bad block, 2 for a bad whole-code CRC and -3
 * for refused arguments. The last tests call CheckLongCode and TC_GetPlainCheck directly.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/reed_solomon.h"
#include "device/tax_disk.h"
#include "kavro_skp.h"
#include "log/skp_log.h"
#include "records/field_codec.h"
#include "records/long_code_check.h"

using namespace skp;

namespace {

// Turns printed symbols into lower-case digits. A symbol that is not 0-9 carries its value in its
// low four bits: '*' is 0x2A, so it gives 10, 'a'. Text that already holds hexadecimal letters
// must not be passed, since 'a' (0x61) would become '1'.
std::string ToHex(const std::string& code) {
    std::string s = code;
    for (char& c : s)
        if (c < '0' || c > '9') c = "0123456789abcdef"[static_cast<unsigned char>(c) & 15];
    return s;
}

std::string ToSymbols(const std::string& hex) {
    std::string s = hex;
    for (char& c : s) {
        if (c >= 'a' && c <= 'f') c = kLongCodeSymbols[10 + (c - 'a')];
        if (c >= 'A' && c <= 'F') c = kLongCodeSymbols[10 + (c - 'A')];
    }
    return s;
}

std::uint16_t Crc(const std::string& text) {
    return static_cast<std::uint16_t>(
        Crc16X25(reinterpret_cast<const unsigned char*>(text.data()), text.size()) & 0xFFFF);
}

// Recomputes every block's check: a CRC of its data characters (version 1)
// or its Reed-Solomon parity (versions 2 and 3).
std::string Reseal(const std::string& code, unsigned blockLength, int version) {
    // The checks are computed on digits, not on symbols. Their lower case matters in version 1,
    // whose CRC runs over the characters themselves.
    std::string hex = ToHex(code);
    for (std::size_t b = 0; b + blockLength <= hex.size(); b += blockLength) {
        const std::string data = hex.substr(b, blockLength - 4);
        unsigned value = 0;
        if (version == 1) {
            value = Crc(data);
        } else {
            // Room for 256 data characters; the longest block in kShapes has 34, which make 17
            // bytes.
            unsigned char bytes[128];
            for (std::size_t i = 0; i < data.size() / 2; ++i)
                bytes[i] = static_cast<unsigned char>(std::stoul(data.substr(2 * i, 2), nullptr, 16));
            value = static_cast<unsigned>(RsEncode(bytes, static_cast<int>(data.size() / 2)));
        }
        char check[8];
        // Four digits is only the minimum width, so value must stay within 16 bits; a longer text
        // would shift all the blocks after it.
        std::snprintf(check, sizeof check, "%04x", value);
        hex.replace(b + blockLength - 4, 4, check);
    }
    return ToSymbols(hex);
}

// Total length and block length in characters. The length must be a whole number of blocks, each
// ending in four check characters: 190 / 38 is 5 blocks of 34 data characters.
struct Shape { std::uint8_t type; unsigned length, block; };
const Shape kShapes[] = {{2, 144, 36}, {9, 144, 36}, {3, 180, 36}, {4, 112, 28}, {7, 112, 28}, {5, 190, 38}};

// A sound code for an invoice type and version, built by the renderer.
std::string SoundCode(const Shape& shape, int version) {
    const unsigned dataChars = shape.block - 4;
    const unsigned blocks = shape.length / shape.block;
    // The field fills all blocks but one and leaves that block's worth of characters to what the
    // renderer adds. For type 2 that is 3 * 32 = 96 characters, starting 2, 9, 0, 7, E; the step
    // of 7 visits all 16 digits before repeating.
    std::string field;
    for (unsigned i = 0; i < (blocks - 1) * dataChars; ++i) field.push_back("0123456789ABCDEF"[(i * 7 + shape.type) % 16]);
    char version2[3];
    std::snprintf(version2, sizeof version2, "%02d", version);
    CByteString out;
    EXPECT_EQ(EncodeLongCode(3, 1, version2, field, "01a2b3", dataChars, out), kLongCodeOk);
    EXPECT_EQ(out.Size(), shape.length);
    // Version 1 needs CRCs as block checks. Reseal replaces only the check characters, so the data
    // stays as rendered.
    return version == 1 ? Reseal(out.Str(), shape.block, 1) : out.Str();
}

// Takes the code by value, so the export gets a writable copy. The buffer is filled beforehand to
// tell a call that writes nothing ("untouched") from one that writes an empty text.
int Check(std::uint8_t type, std::string code, std::string& out) {
    char buffer[64];
    std::strcpy(buffer, "untouched");
    const int r = TC_CheckSKM(type, code.data(), buffer);
    out = buffer;
    return r;
}

TEST(TC_CheckSKM, SoundCodesOfEveryTypeAndVersion) {
    for (const Shape& shape : kShapes) {
        for (int version = 1; version <= 3; ++version) {
            std::string out;
            const std::string code = SoundCode(shape, version);
            EXPECT_EQ(Check(shape.type, code, out), 0) << int(shape.type) << " v" << version;
            EXPECT_EQ(out, "");
        }
    }
}

TEST(TC_CheckSKM, OneChangedSymbolIsReported) {
    for (const Shape& shape : kShapes) {
        for (int version = 1; version <= 3; ++version) {
            const std::string sound = SoundCode(shape, version);
            // Symbol 5 of block 2: the low digit of byte 2 of that block.
            const std::size_t at = shape.block + 5;
            std::string code = sound;
            // Picks a digit that differs from the present one, so the code really changes.
            code[at] = code[at] == '7' ? '8' : '7';
            std::string out;
            ASSERT_EQ(Check(shape.type, code, out), 1) << int(shape.type) << " v" << version;
            if (version == 1) {
                EXPECT_EQ(out, "02000002");
            } else {
                // Taken from the undamaged code: the Reed-Solomon versions must report the byte's
                // correct value, while a CRC can only show that the block is wrong.
                const std::string right = sound.substr(shape.block + 4, 2);  // byte 2, as printed
                EXPECT_EQ(out, "02" + right + "0201") << int(shape.type) << " v" << version;
            }
        }
    }
}

TEST(TC_CheckSKM, BrokenWholeCodeCrc) {
    for (const Shape& shape : kShapes) {
        for (int version = 1; version <= 3; ++version) {
            std::string code = SoundCode(shape, version);
            // Index 3 lies behind the two version characters, so the version stays valid.
            code[3] = code[3] == '1' ? '2' : '1';  // a data symbol of block 1
            code = Reseal(code, shape.block, version);  // every block passes again
            std::string out;
            // With the blocks resealed, only the whole-code CRC can still fail. Type 5 is expected
            // to pass despite the changed data.
            EXPECT_EQ(Check(shape.type, code, out), shape.type == 5 ? 0 : 2) << int(shape.type) << " v" << version;
            EXPECT_EQ(out, "");
        }
    }
}

TEST(TC_CheckSKM, BadArgumentsLeaveOutput) {
    const std::string v2 = SoundCode(kShapes[0], 2);
    std::string out;
    std::string bad = v2;
    bad[0] = '0';
    bad[1] = '4';
    EXPECT_EQ(Check(2, bad, out), -3);
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(Check(6, v2, out), -3);
    EXPECT_EQ(Check(3, v2, out), -3);  // length of another type
    EXPECT_EQ(Check(2, v2 + "0", out), -3);
    EXPECT_EQ(Check(2, "02" + std::string(600, '0'), out), -3);
    EXPECT_EQ(out, "untouched");
    char buffer[16];
    EXPECT_EQ(TC_CheckSKM(2, nullptr, buffer), -3);
    EXPECT_EQ(TC_CheckSKM(2, bad.data(), nullptr), -3);
}

TEST(TC_CheckSKM, DoesNotChangeTheCallersCode) {
    std::string code = SoundCode(kShapes[3], 2);
    const std::string copy = code;
    char out[16];
    // Called directly, because Check would hand over a copy and hide a change to the caller's
    // text.
    TC_CheckSKM(4, code.data(), out);
    EXPECT_EQ(code, copy);
}

// The export notes the error positions a Reed-Solomon block check computed
// in the log, one line per check that searched for them.
TEST(TC_CheckSKM, LogsTheComputedErrorLocations) {
    char tmpl[] = "/tmp/skp_codecheck_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string base = std::string(tmpl) + "/";
    SetFolder(base.c_str(), "_skplog");
    const std::string logFile = DailyLogFileName(base + "_skplog");
    // Rereads the whole log and cuts the 29 characters before the message. A file that does not
    // exist yet gives an empty list.
    auto entries = [&] {
        std::vector<std::string> out;
        std::ifstream in(logFile);
        for (std::string line; std::getline(in, line);)
            if (line.find("Reed-Solomon") != std::string::npos) out.push_back(line.substr(29));
        return out;
    };

    const Shape& shape = kShapes[0];
    auto changed = [&](int version, std::size_t at) {
        std::string code = SoundCode(shape, version);
        code[at] = code[at] == '7' ? '8' : '7';
        return code;
    };
    struct Case { std::string code; std::vector<std::string> lines; };
    // Locations count the two parity bytes first, so p1 is 1 and data byte 2 is 2 + 2 = 4. A sound
    // block needs no search and a CRC block has none, so neither adds a line.
    const Case cases[] = {
        {SoundCode(shape, 2), {}},
        {changed(2, shape.block + 5), {"Reed-Solomon : Computed Error Locations 4"}},  // byte 2
        {changed(3, 2 * shape.block - 1), {"Reed-Solomon : Computed Error Locations 1"}},  // p1
        {changed(1, shape.block + 5), {}},  // a CRC block
    };
    for (const Case& c : cases) {
        // The log keeps its day file open: each case reads the lines it added.
        const std::size_t before = entries().size();
        std::string out;
        Check(shape.type, c.code, out);
        const std::vector<std::string> all = entries();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.lines)
            << c.code;
    }
    std::filesystem::remove_all(base);
}

TEST(CheckLongCode, RefusesBadBlockLengths) {
    char out[16] = "keep";
    EXPECT_EQ(CheckLongCode(2, 2, 4, "0000", out), -3);
    EXPECT_EQ(CheckLongCode(4, 2, 36, "0000", out), -3);
    EXPECT_STREQ(out, "keep");
}

TEST(TC_GetPlainCheck, CrcNibbleOfTheText) {
    struct Case { const char* text; const char* out; };
    // An empty text is valid input and gives "0", not an error.
    const Case cases[] = {{"", "0"}, {"123456789", "1"}};
    for (const Case& c : cases) {
        char text[32];
        std::strcpy(text, c.text);
        // The fill makes a missing terminator visible: writing the digit alone would leave "0x".
        char out[4] = "xx";
        EXPECT_EQ(TC_GetPlainCheck(text, out), 0);
        EXPECT_STREQ(out, c.out);
    }
}

}  // namespace
