// Runs kestrane-host as a child process for the host tests: its output goes
// to files in a temporary folder, which the process object removes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kstest {

namespace fs = std::filesystem;

// A folder under the system's temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the trailing XXXXXX in place with a unique suffix and creates the
        // folder, so the pattern must be a writable string; FPath then holds the name it actually
        // made.
        std::string pattern = (fs::temp_directory_path() / "kestrane-host-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        FPath = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor;
        // leftover files are ignored.
        fs::remove_all(FPath, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& Path() const { return FPath; }

private:
    fs::path FPath;
};

// Reads the whole file in binary mode, so the host's output comes back byte for byte; Stdout and
// Stderr call it afresh each time and so see whatever the child has written so far.
inline std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

class HostProcess {
public:
    // descriptors: the host's descriptor limit (RLIMIT_NOFILE), when not
    // the tests' own.
    explicit HostProcess(std::vector<std::string> args, std::optional<int> descriptors = std::nullopt) {
        FOut = FFolder.Path() / "stdout.txt";
        FErr = FFolder.Path() / "stderr.txt";
        args.insert(args.begin(), KS_HOST_EXE);
        const char* program = KS_HOST_EXE;
        if (descriptors) {
            // With a descriptor limit the host is started through the shell: after the script, $0
            // is KS_HOST_EXE and $@ the host's options. ulimit sets RLIMIT_NOFILE in the shell,
            // and exec replaces the shell with the host under the same pid, so kill and waitpid
            // still reach the host. For example, 64 gives "ulimit -n 64 && exec ...".
            args.insert(args.begin(), {"/bin/sh", "-c", "ulimit -n " + std::to_string(*descriptors) + " && exec \"$0\" \"$@\""});
            program = "/bin/sh";
        }
        std::vector<char*> argv;
        // argv points into the strings of args, so args must not change until posix_spawn has
        // returned.
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child reads from /dev/null, and its stdout and stderr go to freshly truncated files
        // in the folder, which WaitForPort and the tests poll.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, FOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, FErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int rc = posix_spawn(&FPid, program, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // A failed spawn throws from the constructor, so the destructor never runs with FPid still
        // -1; the folder member is still removed.
        if (rc != 0) throw std::runtime_error("cannot start " KS_HOST_EXE);
    }

    ~HostProcess() {
        // Only a child not yet reaped is killed; once Poll has stored an exit code the pid may be
        // reused. The waitpid after SIGKILL reaps the child so it does not linger.
        if (!FExitCode) {
            ::kill(FPid, SIGKILL);
            int status = 0;
            ::waitpid(FPid, &status, 0);
        }
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Waits for the "Listening on" line of the given scheme; nullopt when the
    // host ended or the time ran out.
    std::optional<int> WaitForPort(const std::string& scheme = "http",
                                   std::chrono::seconds limit = std::chrono::seconds(60)) {
        const std::regex line("Listening on " + scheme + "://[^\\s]+:(\\d+)\\n");
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            std::smatch match;
            const std::string out = Stdout();
            if (std::regex_search(out, match, line)) return std::stoi(match[1]);
            // The output is searched before Poll, so a port printed just before exit still counts;
            // a host that ended without the line gives nullopt at once instead of after the limit.
            if (Poll()) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    // The exit code, or nullopt when the process did not end in time.
    std::optional<int> WaitForExit(std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // When the limit passes first FExitCode is still empty, which is the nullopt returned.
        while (!Poll() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return FExitCode;
    }

    std::optional<int> Terminate(int signal = SIGTERM) {
        // The signal is sent only while the child is unreaped; the result is WaitForExit's, so a
        // host that handles SIGTERM reports its own exit code.
        if (!FExitCode) ::kill(FPid, signal);
        return WaitForExit();
    }

    pid_t Pid() const { return FPid; }
    std::string Stdout() const { return ReadFile(FOut); }
    std::string Stderr() const { return ReadFile(FErr); }

private:
    bool Poll() {
        if (FExitCode) return true;
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child runs and -1 on error; only the child's
        // own pid means a status was collected.
        if (::waitpid(FPid, &status, WNOHANG) != FPid) return false;
        // A signal death is mapped the way the shell does it: 128 plus the signal, so SIGKILL (9)
        // gives 137.
        FExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

    // Declared first, so the folder exists before the constructor body builds paths in it and is
    // removed only after the destructor body has killed the child.
    TempFolder FFolder;
    fs::path FOut, FErr;
    pid_t FPid = -1;
    // Set once, by Poll; holding a value means the child has been reaped.
    std::optional<int> FExitCode;
};

}  // namespace kstest
