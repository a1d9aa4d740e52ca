#pragma once
// Runs the fake connector (tests/peers/connector_peer.py) as a child process and talks to it
// through its standard input and output, one JSON line each way.
#include <json/json.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/src/generic/thread/wait_for.h"
#include "platform/timing.h"

extern char** environ;

namespace rat_test {

class TConnectorPeer {
public:
    explicit TConnectorPeer(const std::vector<std::string>& options = {})
    {
        int input[2];
        int output[2];
        if (pipe(input) != 0 || pipe(output) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3); // no socket of the tests leaks into it
        // -S: the peer needs only the standard library, and skipping site's start-up (the .pth
        // files of whatever else is installed) makes each of the tests' many starts cheaper.
        std::vector<std::string> words = {"python3", "-S", "-u", ScriptPath()};
        words.insert(words.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        close(output[1]);
        toPeer_ = input[1];
        fromPeer_ = output[0];
        if (spawned != 0)
            throw std::runtime_error("python3 could not be started");
        // Python starts slowly on a loaded machine: the patience of every other test wait.
        const std::string first = ReadLine(kTestPatienceMs);
        if (first.rfind("PORT ", 0) != 0)
            throw std::runtime_error("peer did not start: " + first);
        Port = static_cast<uint16_t>(std::stoi(first.substr(5)));
    }

    ~TConnectorPeer()
    {
        close(toPeer_); // the peer ends at the end of its input
        const uint64_t end = platform::GetTickCount64() + 5000;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (platform::GetTickCount64() > end) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            platform::Sleep(5);
        }
        close(fromPeer_);
    }

    TConnectorPeer(const TConnectorPeer&) = delete;
    TConnectorPeer& operator=(const TConnectorPeer&) = delete;

    // One command and its answer, which may take up to patienceMs.
    Json::Value Command(const Json::Value& command, uint32_t patienceMs = 60000)
    {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        const std::string line = Json::writeString(writer, command) + "\n";
        if (write(toPeer_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("peer input closed");
        const std::string answer = ReadLine(patienceMs);
        Json::Value value;
        Json::CharReaderBuilder builder;
        std::string errors;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(answer.data(), answer.data() + answer.size(), &value, &errors))
            throw std::runtime_error("peer answer is no JSON: " + answer);
        return value;
    }

    // Commands without arguments beside their name and an optional connection index.
    bool Wait(const std::string& name, int count = 0, int connection = -1)
    {
        Json::Value command;
        command["cmd"] = name;
        command["count"] = count;
        command["connection"] = connection;
        return Command(command)["ok"].asBool();
    }

    // Waits until count links are open at the peer; the number open then. The peer's own
    // patience for a wait, within the answer's 60 s.
    int WaitOpenLinks(int count, int timeoutSeconds = 45)
    {
        Json::Value command;
        command["cmd"] = "wait_open";
        command["count"] = count;
        command["timeout"] = timeoutSeconds;
        return Command(command)["open"].asInt();
    }

    // The record of one connection: "request", "gwy", "frames", "closed".
    Json::Value Connection(int index = -1)
    {
        Json::Value command;
        command["cmd"] = "state";
        const Json::Value connections = Command(command)["connections"];
        if (connections.empty())
            return Json::Value();
        return connections[index < 0 ? connections.size() - 1 : static_cast<Json::ArrayIndex>(index)];
    }

    // Sends one frame built by the peer.
    bool Send(uint32_t kind, uint32_t sid, const std::vector<std::pair<std::string, std::string>>& pairs,
              const std::string& dataHex = "", int64_t gid = -1, bool zip = false)
    {
        Json::Value command;
        command["cmd"] = "send";
        command["kind"] = kind;
        command["sid"] = sid;
        if (gid >= 0)
            command["gid"] = static_cast<Json::UInt>(gid);
        command["pairs"] = Json::Value(Json::arrayValue);
        for (const auto& [key, value] : pairs) {
            Json::Value pair(Json::arrayValue);
            pair.append(key);
            pair.append(value);
            command["pairs"].append(pair);
        }
        if (!dataHex.empty())
            command["data_hex"] = dataHex;
        command["zip"] = zip;
        return Command(command)["ok"].asBool();
    }

    static std::string Hex(const std::string& bytes)
    {
        static const char kHex[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : bytes) {
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
        return out;
    }

    uint16_t Port = 0;

private:
    static std::string ScriptPath()
    {
        // The sources lie beside the build folder that holds this executable in tests/.
        namespace fs = std::filesystem;
        fs::path here(__FILE__);
        if (here.is_relative())
            here = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / here;
        return (here.parent_path().parent_path().parent_path().parent_path().parent_path() / "peers" /
                "connector_peer.py")
            .lexically_normal()
            .string();
    }

    std::string ReadLine(uint32_t milliseconds)
    {
        const uint64_t end = platform::GetTickCount64() + milliseconds;
        for (;;) {
            const size_t newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return line;
            }
            const uint64_t now = platform::GetTickCount64();
            if (now >= end)
                throw std::runtime_error("peer did not answer");
            pollfd fd{fromPeer_, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(end - now)) <= 0)
                continue;
            char chunk[65536];
            const ssize_t got = read(fromPeer_, chunk, sizeof chunk);
            if (got <= 0)
                throw std::runtime_error("peer ended");
            buffer_.append(chunk, static_cast<size_t>(got));
        }
    }

    pid_t pid_ = -1;
    int toPeer_ = -1;
    int fromPeer_ = -1;
    std::string buffer_;
};

} // namespace rat_test
