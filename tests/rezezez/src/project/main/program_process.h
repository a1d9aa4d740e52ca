#pragma once
// The built program as a subprocess: started in a folder of its own with its standard
// output in a file, signalled, and waited for with a deadline.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/src/generic/thread/wait_for.h"
#include "rezezez/src/project/main/process_status.h"

extern char** environ;

class TProgramProcess {
public:
    static constexpr int kNotEnded = -1000;

    // Runs the program (GWY_PROGRAM_PATH unless named) with the arguments in folder; standard
    // output goes to outputFile, standard error to errorFile when named. The environment is
    // the test's without a service manager's variables, plus extra.
    TProgramProcess(const std::vector<std::string>& arguments, const std::string& folder, std::string outputFile,
                    const std::vector<std::string>& extra = {}, const std::string& program = GWY_PROGRAM_PATH,
                    const std::string& errorFile = "")
        : outputFile_(std::move(outputFile))
    {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> args;
        for (std::string& argument : argv)
            args.push_back(argument.data());
        args.push_back(nullptr);
        // Not a service run, whatever started the tests.
        // A variable of extra replaces the test's own.
        std::vector<std::string> dropped{"INVOCATION_ID=", "NOTIFY_SOCKET="};
        for (const std::string& entry : extra)
            dropped.push_back(entry.substr(0, entry.find('=') + 1));
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string_view variable(*entry);
            if (std::none_of(dropped.begin(), dropped.end(),
                             [&](const std::string& name) { return variable.starts_with(name); }))
                environment.emplace_back(*entry);
        }
        environment.insert(environment.end(), extra.begin(), extra.end());
        std::vector<char*> env;
        for (std::string& entry : environment)
            env.push_back(entry.data());
        env.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        if (!errorFile.empty())
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0600);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        if (posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), env.data()) != 0)
            pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~TProgramProcess()
    {
        if (pid_ > 0 && exitCode_ == kNotEnded) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    TProgramProcess(const TProgramProcess&) = delete;
    TProgramProcess& operator=(const TProgramProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // A figure of the program's /proc status in KiB ("VmRSS", "VmHWM"); -1 without it.
    long StatusKiB(const std::string& name) const { return process_status::StatusKiB(pid_, name); }
    // The program's peak resident size starts again from what is resident now.
    void ResetPeak() const { process_status::ResetPeak(pid_); }
    // Never kill(-1, ...): that would signal every process there is.
    void Signal(int signal) const
    {
        if (pid_ > 0)
            ::kill(pid_, signal);
    }

    // The exit code (0 to 255), or kNotEnded when the program did not end in time.
    int Wait(uint32_t milliseconds = kTestPatienceMs)
    {
        if (pid_ <= 0)
            return exitCode_;
        WaitFor(
            [this] {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) != pid_)
                    return false;
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            },
            milliseconds);
        return exitCode_;
    }

    std::string Output() const { return ReadText(outputFile_); }

    // Tests read logs back on every check of a wait: one buffer of the file's size, filled in
    // large reads (the file may still grow meanwhile).
    static std::string ReadText(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::string text;
        std::error_code error;
        const uintmax_t size = std::filesystem::file_size(path, error);
        char chunk[65536];
        if (!error)
            text.reserve(size + sizeof chunk);
        while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
            text.append(chunk, static_cast<size_t>(in.gcount()));
        return text;
    }

    // How often part occurs in text (a log read back).
    static size_t CountIn(const std::string& text, const std::string& part)
    {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            ++count;
        return count;
    }

private:
    std::string outputFile_;
    pid_t pid_ = -1;
    int exitCode_ = kNotEnded;
};
