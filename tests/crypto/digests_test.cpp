/*
 * Checks MD5 and SHA-1 against published vectors, then the layers above them: the upper-casing
 * text digest, SHA-1 of hex text, the wiping guards and TC_MD5 in text and file mode. Expected
 * values for the upper layers are often built from the raw digest, so the vector tests are the
 * base on which the others rest. The file tests share a fixture that writes one file per test and
 * removes it afterwards.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>

#include "crypto/md5.h"
#include "crypto/sha1.h"
#include "crypto/wipe.h"
#include "kavro_skp.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace skp;

namespace {

std::string Hex(const unsigned char* p, std::size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

std::string Md5Hex(const std::string& text) {
    unsigned char digest[16];
    Md5(text.data(), text.size(), digest);
    return Hex(digest, 16);
}

std::string Sha1Hex(const std::string& text) {
    CSha1 sha;
    sha.Update(text.data(), text.size());
    unsigned char digest[20];
    sha.Final(digest);
    return Hex(digest, 20);
}

TEST(Md5, Rfc1321Vectors) {
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(Md5Hex(c.text), c.digest) << c.text;
}

TEST(Md5, PiecewiseUpdatesMatchOneUpdate) {
    const std::string text(1000000, 'a');
    CMd5 md5;
    // 777 is 12 * 64 + 9, so each piece starts 9 bytes further into a 64-byte MD5 block and the
    // carried-over remainder keeps changing size. 1287 pieces make 999999 bytes, which leaves a
    // last piece of a single byte.
    for (std::size_t off = 0; off < text.size(); off += 777)
        md5.Update(text.data() + off, std::min<std::size_t>(777, text.size() - off));
    unsigned char digest[16];
    md5.Final(digest);
    EXPECT_EQ(Hex(digest, 16), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Md5, TextIsUpperCasedBeforeHashing) {
    char a[33], b[33];
    Md5Text("abc", a);
    Md5Text("ABC", b);
    EXPECT_STREQ(a, "902FBDD2B1DF0C4F70B4A5D23525E932");
    EXPECT_STREQ(a, b);
    // Only a..z change: bytes above 0x7F (GBK) stay as they are.
    const char gbk[] = "\xB4\xED\xCE\xF3x";
    const char gbkUpper[] = "\xB4\xED\xCE\xF3X";
    Md5Text(gbk, a);
    // Hashes the hand-made upper-case bytes with the raw function, which changes no letters, so
    // the expectation does not depend on the conversion under test. The length 5 leaves out the
    // terminator.
    unsigned char digest[16];
    Md5(gbkUpper, 5, digest);
    std::string expect = Hex(digest, 16);
    for (auto& ch : expect) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(a, expect);
}

TEST(Sha1, Fips180Vectors) {
    EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(Sha1Hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1, OfHexText) {
    // The string form appends and does not replace, so the "x" must still stand in front of the
    // digest.
    std::string out = "x";
    ASSERT_TRUE(Sha1OfHexText("616263", 6, out));
    EXPECT_EQ(out, "xA9993E364706816ABA3E25717850C26C9CD0D89D");
    char text[41];
    // Odd length: read with a leading '0' ("0616263" = 06 16 26 03... no:
    // "616263" minus its first digit), checked against the byte form.
    ASSERT_TRUE(Sha1OfHexText("16263", 5, text));
    // "16263" counts as "016263", which is the bytes 01 62 63.
    const unsigned char bytes[] = {0x01, 0x62, 0x63};
    CSha1 sha;
    sha.Update(bytes, 3);
    unsigned char d[20];
    sha.Final(d);
    std::string expect = Hex(d, 20);
    for (auto& ch : expect) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(text, expect);
    EXPECT_FALSE(Sha1OfHexText("61G2", 4, text));
}

// A buffer that held a secret is wiped on every way out: the end of the
// scope, an early return and an exception.
TEST(ScopedWipe, WipesOnEveryWayOut) {
    unsigned char key[24];
    std::string text;
    auto use = [&](int way) {
        // Both guards are set up before the secrets exist. They must therefore act on the contents
        // at scope end: text is still empty here, and its later assignment may move it to another
        // buffer.
        const ScopedWipe wipeKey(key, sizeof key);
        const ScopedWipeText wipeText(text);
        std::memset(key, 0x5A, sizeof key);
        text = "secret key text";
        if (way == 1) return 1;
        if (way == 2) throw std::runtime_error("failed");
        return 0;
    };
    for (int way : {0, 1, 2}) {
        try {
            use(way);
        } catch (const std::runtime_error&) {
        }
        for (unsigned char b : key) ASSERT_EQ(b, 0) << way;
        // The wipe overwrites the 15 characters of "secret key text" but keeps the length, so the
        // string is 15 zero bytes and not empty.
        EXPECT_EQ(text, std::string(15, '\0')) << way;
    }
}

class TcMd5 : public ::testing::Test {
protected:
    std::string WriteFile(const std::string& bytes) {
        // The name contains the running test's name, so tests do not share a file. A second call
        // within one test overwrites the same file, and a path taken earlier stays valid.
        path_ = std::string(SKP_BINARY_DIR) + "/md5_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path_;
    }
    // Runs even when an ASSERT ended the test early. The path is empty in tests that wrote no
    // file.
    void TearDown() override {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    std::string path_;
};

TEST_F(TcMd5, TextMode) {
    char out[40];
    ASSERT_EQ(TC_MD5(0, const_cast<char*>("abc"), out), 0);
    EXPECT_STREQ(out, "902FBDD2B1DF0C4F70B4A5D23525E932");
    ASSERT_EQ(TC_MD5(0, const_cast<char*>("ABC"), out), 0);
    EXPECT_STREQ(out, "902FBDD2B1DF0C4F70B4A5D23525E932");
}

TEST_F(TcMd5, RefusesEmptyNullAndMissingFileLeavingOutput) {
    char out[40] = "unchanged";
    EXPECT_EQ(TC_MD5(0, const_cast<char*>(""), out), -3);
    EXPECT_EQ(TC_MD5(0, nullptr, out), -3);
    EXPECT_EQ(TC_MD5(1, const_cast<char*>("/nonexistent/dir/file.bin"), out), -3);
    EXPECT_STREQ(out, "unchanged");
}

TEST_F(TcMd5, FileModeDigestsUpToTheFirstZeroByte) {
    char out[40];
    // The explicit length 5 is needed: without it the string would end at the zero byte and the
    // file would hold just "ab".
    const std::string path = WriteFile(std::string("ab\0cd", 5));
    ASSERT_EQ(TC_MD5(1, const_cast<char*>(path.c_str()), out), 0);
    EXPECT_STREQ(out, "B86FC6B051F63D73DE262D4C34E3A0A9");  // MD5 of "AB"
    WriteFile("");
    // Mode 7 reads the file just as 1 does. An empty file gives the digest of no bytes, whereas an
    // empty text in mode 0 is refused with -3.
    ASSERT_EQ(TC_MD5(7, const_cast<char*>(path.c_str()), out), 0);
    EXPECT_STREQ(out, "D41D8CD98F00B204E9800998ECF8427E");
}

// Read in pieces: a text longer than one piece, with its zero byte (or none)
// past the first piece, gives the digest of the whole text up to it.
TEST_F(TcMd5, FileModeOverSeveralPieces) {
    std::string text;
    for (int i = 0; text.size() < 200000; ++i) text += "Line " + std::to_string(i) + " of mixed Case text\n";
    std::string upper = text;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    char expect[33], out[40];
    struct Case {
        std::size_t zeroAt;  // npos: no zero byte
    } cases[] = {{std::string::npos}, {65536}, {70001}, {131072 + 5}};
    for (const auto& c : cases) {
        std::string bytes = text;
        std::string digested = upper;
        if (c.zeroAt != std::string::npos) {
            bytes[c.zeroAt] = '\0';
            digested.resize(c.zeroAt);
        }
        const std::string path = WriteFile(bytes);
        // Md5Text stops at the terminator, so digested is cut at zeroAt to cover the same bytes as
        // the file call. It upper-cases again, which leaves text already in capitals unchanged.
        Md5Text(digested.c_str(), expect);
        ASSERT_EQ(TC_MD5(1, const_cast<char*>(path.c_str()), out), 0) << c.zeroAt;
        EXPECT_STREQ(out, expect) << c.zeroAt;
    }
}

#ifndef _WIN32
// Only a regular file is read, and the open never waits: a FIFO that no one
// writes to, a device that never ends and a folder are refused at once, as an
// unreadable file is, with the output left as it was.
TEST_F(TcMd5, FileModeRefusesWhatIsNotARegularFile) {
    const std::string fifo = std::string(SKP_BINARY_DIR) + "/md5_test_fifo_" + std::to_string(::getpid());
    ::unlink(fifo.c_str());
    // mkfifo fails if the name is already taken, hence the removal just before it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero"), std::string(SKP_BINARY_DIR)}) {
        // The call runs on its own thread so that a hang can be noticed after 10 seconds. The
        // buffer lives in the lambda, so its text is returned as a copy.
        auto call = std::async(std::launch::async, [path] {
            char out[40] = "unchanged";
            const int rc = TC_MD5(1, const_cast<char*>(path.c_str()), out);
            return std::make_pair(rc, std::string(out));
        });
        if (call.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << path << ": TC_MD5 waits";
            // Let the call end: a writer opens and closes the FIFO.
            const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            // A non-blocking open for writing succeeds only while a reader has the FIFO open or is
            // waiting in open. It releases that reader, and closing then gives it end of file, so
            // get() below can return.
            if (w >= 0) ::close(w);
        }
        const auto [rc, out] = call.get();
        EXPECT_EQ(rc, -3) << path;
        EXPECT_EQ(out, "unchanged") << path;
    }
    ::unlink(fifo.c_str());
}
#endif

}  // namespace
