// Loads the built shared library the way a user does (dlopen on POSIX,
// LoadLibrary on Windows), and runs skp-emulator as a separate process for
// tests that need a disk bus (POSIX; on Windows the bus comes from
// SKP_TEST_BUS).
#pragma once

#include <string>
#include <vector>

namespace skp::test {

class Library {
public:
    Library() = default;
    ~Library() { Unload(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool Load(const std::string& path, std::string& error);
    void Unload();
    bool Loaded() const { return handle_ != nullptr; }
    void* Symbol(const char* name) const;
    template <class F>
    F Get(const char* name) const {
        return reinterpret_cast<F>(Symbol(name));
    }

private:
    void* handle_ = nullptr;
};

// Sets (value non-null) or removes an environment variable of this process.
void SetEnvironment(const char* name, const char* value);
// The value of an environment variable; "" when unset.
std::string Environment(const char* name);

// skp-emulator run as a child process with "--bus 127.0.0.1:0" and extra
// arguments; Start waits for its "bus HOST:PORT" line.
class EmulatorProcess {
public:
    EmulatorProcess() = default;
    ~EmulatorProcess() { Stop(); }
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;

    bool Start(const std::string& exe, const std::vector<std::string>& extraArgs, std::string& error);
    // SIGTERM, then waits; returns the exit status (-1 if not running).
    int Stop();
    const std::string& Bus() const { return bus_; }
    bool Running() const { return pid_ > 0; }

private:
    long pid_ = -1;
    int out_ = -1;
    std::string bus_;
};

}  // namespace skp::test
