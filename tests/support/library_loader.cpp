/*
 * Wraps the platform's dynamic loader behind one handle and runs the emulator as a child process
 * whose standard output is a pipe to the test. Load drops an earlier handle before it opens the
 * next, and Symbol looks names up in the handle that is held. On POSIX, Start forks, then blocks
 * until the child has printed its bus address; Stop uses the pid and pipe end that Start stored.
 * On Windows Start fails and Stop returns -1.
 */
#include "support/library_loader.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#endif

namespace skp::test {

bool Library::Load(const std::string& path, std::string& error) {
    Unload();
#ifdef _WIN32
    handle_ = reinterpret_cast<void*>(::LoadLibraryA(path.c_str()));
    if (!handle_) error = "LoadLibrary failed for " + path + " (" + std::to_string(::GetLastError()) + ")";
#else
    // RTLD_NOW resolves undefined functions here, so a missing one fails the load and not a later
    // call; RTLD_LOCAL keeps the library's symbols out of the lookups of libraries loaded
    // afterwards.
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = ::dlerror();
        error = e ? e : "dlopen failed";
    }
#endif
    return handle_ != nullptr;
}

void Library::Unload() {
    if (!handle_) return;
#ifdef _WIN32
    ::FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
    ::dlclose(handle_);
#endif
    handle_ = nullptr;
}

void* Library::Symbol(const char* name) const {
    if (!handle_) return nullptr;
#ifdef _WIN32
    return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
#else
    return ::dlsym(handle_, name);
#endif
}

void SetEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    ::_putenv_s(name, value ? value : "");
#else
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
#endif
}

std::string Environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

#ifdef _WIN32
bool EmulatorProcess::Start(const std::string&, const std::vector<std::string>&, std::string& error) {
    error = "starting skp-emulator is not supported here; set SKP_TEST_BUS";
    return false;
}
int EmulatorProcess::Stop() { return -1; }
#else
bool EmulatorProcess::Start(const std::string& exe, const std::vector<std::string>& extraArgs, std::string& error) {
    Stop();
    int pipeFd[2];
    if (::pipe(pipeFd) != 0) {
        error = "pipe failed";
        return false;
    }
    std::vector<std::string> args{exe, "--bus", "127.0.0.1:0", "--quiet"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    pid_t pid = ::fork();
    if (pid < 0) {
        error = "fork failed";
        return false;
    }
    if (pid == 0) {
        ::dup2(pipeFd[1], 1);
        ::close(pipeFd[0]);
        ::close(pipeFd[1]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        // execv needs the closing null pointer. The other pointers lead into args, which lives
        // until the exec.
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeFd[1]);
    pid_ = pid;
    out_ = pipeFd[0];
    // Read the "bus HOST:PORT" line, 10 s at most.
    std::string line;
    // One deadline covers the whole line: the time left is computed anew before each poll, so
    // output in small pieces cannot stretch the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) break;
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0) break;
        char buf[128];
        ssize_t n = ::read(out_, buf, sizeof buf);
        // 0 is end of file, as when execv failed and the child exited with 127. It can arrive only
        // because the parent closed its own write end.
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    if (line.rfind("bus ", 0) != 0 || line.find('\n') == std::string::npos) {
        error = "skp-emulator did not announce its bus: '" + line + "'";
        Stop();
        return false;
    }
    bus_ = line.substr(4, line.find('\n') - 4);
    return true;
}

int EmulatorProcess::Stop() {
    if (pid_ <= 0) return -1;
    ::kill(static_cast<pid_t>(pid_), SIGTERM);
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid_), &status, 0);
    // A second Stop, such as the destructor's, now returns -1 and signals nothing.
    pid_ = -1;
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    // A child ended by SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

}  // namespace skp::test
