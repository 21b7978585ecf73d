// The emulator's Windows seam in-process: its listener serves a client of
// the library's socket and lets go of a blocked reader when shut down, and
// a state file is replaced where one exists.
#include <gtest/gtest.h>

#include "win_support.h"

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/os.h"
#include "platform/platform.h"

namespace {

namespace os = skp::emu::os;

std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void Write(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

TEST(EmulatorWindowsSeam, ListenerServesAndShutdownReleasesAReader) {
    os::Socket listener = os::kNoSocket;
    int port = 0;
    std::string error;
    ASSERT_TRUE(os::Listen("127.0.0.1", 0, listener, port, error)) << error;
    ASSERT_GT(port, 0);
    EXPECT_EQ(os::WaitReadable(listener, 10), 0);

    skp::platform::TcpSocket client;
    ASSERT_TRUE(client.Connect("127.0.0.1", port, 2000, 2000, 0));
    ASSERT_EQ(os::WaitReadable(listener, 2000), 1);
    const os::Socket served = os::Accept(listener);
    ASSERT_NE(served, os::kNoSocket);

    ASSERT_TRUE(client.SendAll("ping", 4));
    char got[4] = {};
    ASSERT_EQ(os::Receive(served, got, sizeof got), 4);
    EXPECT_EQ(std::string(got, 4), "ping");
    ASSERT_EQ(os::Send(served, "pong", 4), 4);
    char back[4] = {};
    ASSERT_TRUE(client.ReceiveAll(back, sizeof back));
    EXPECT_EQ(std::string(back, 4), "pong");

    // A reader blocked on the connection returns once it is shut down.
    long result = 1;
    std::thread reader([&] {
        char b[1];
        result = os::Receive(served, b, 1);
    });
    os::Shutdown(served);
    reader.join();
    EXPECT_LE(result, 0);
    os::Close(served);
    os::Close(listener);

    EXPECT_FALSE(os::Listen("127.0.0.1.5", 0, listener, port, error));
    EXPECT_TRUE(os::IsIpv4Loopback("127.1.2.3"));
    EXPECT_FALSE(os::IsIpv4Loopback("10.0.0.1"));
}

TEST(EmulatorWindowsSeam, StateFileIsReplacedWhereOneExists) {
    skp::wintest::TempFolder dir;
    const std::string state = dir.Path() + "disks.state", tmp = state + ".tmp";
    for (const char* text : {"first", "second"}) {  // no file yet, then one to replace
        Write(tmp, text);
        ASSERT_TRUE(os::RenameOver(tmp, state)) << text;
        EXPECT_EQ(Read(state), text);
    }
    EXPECT_FALSE(os::RenameOver(tmp, state));  // nothing left to move
}

// The state file's lock keeps a second holder off until it is let go (its
// file goes with it); reading tells a missing file from a folder.
TEST(EmulatorWindowsSeam, StateLockAndReads) {
    skp::wintest::TempFolder dir;
    const std::string state = dir.Path() + "disks.state", lock = state + ".lock";
    os::File first = os::kNoFile, second = os::kNoFile;
    std::string error;
    ASSERT_EQ(os::LockFile(lock, first, error), os::LockResult::Taken) << error;
    EXPECT_EQ(os::LockFile(lock, second, error), os::LockResult::InUse);
    os::UnlockFile(first, lock);
    EXPECT_FALSE(os::Exists(lock));
    ASSERT_EQ(os::LockFile(lock, second, error), os::LockResult::Taken) << error;
    os::UnlockFile(second, lock);

    std::vector<unsigned char> bytes;
    EXPECT_EQ(os::ReadWholeFile(state, bytes, error), os::ReadResult::Missing);
    Write(state, "text");
    ASSERT_EQ(os::ReadWholeFile(state, bytes, error), os::ReadResult::Read) << error;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "text");
    EXPECT_EQ(os::ReadWholeFile(dir.Path(), bytes, error), os::ReadResult::Failed);
    EXPECT_NE(error.find("is a folder"), std::string::npos) << error;
}

}  // namespace
