/*
 * Starts the peer script under python3 with its stdin and stdout on pipes, reads one stdout line
 * for two port numbers, then opens a TCP control connection to the second port. Each control call
 * writes one JSON object as a single line and reads one line back under a mutex, so calls from
 * several test threads never interleave their requests and answers. The destructor sends quit,
 * closes the stdin pipe and reaps the child, killing it if it has not ended within five seconds.
 * Running is true only when both the port line and the control connection arrived.
 */
#pragma once
// The fake PMS (tests/peers/pms_peer.py) as a child process, and its control connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "base/src/generic/thread/wait_for.h"
#include "generic/string/base64.h"

// Handed to posix_spawnp so the child inherits the test program's environment.
extern char** environ;

class TPmsPeer {
public:
    TPmsPeer()
    {
        int input[2], output[2];
        // If either pipe cannot be made, the object keeps pid -1 and port 0, so Running is false
        // and the destructor waits for no child.
        if (::pipe(input) != 0 || ::pipe(output) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child gets the read end of input as stdin and the write end of output as stdout.
        // Closing the other two ends in the child means only the parent holds the stdin write end,
        // so closing stdin_ gives the peer end of file.
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        const std::string script = std::string(GWY_PEERS_DIR) + "/pms_peer.py";
        // -S: the peer needs only the standard library; skipping site's start-up makes each start cheaper.
        char* argv[] = {const_cast<char*>("python3"), const_cast<char*>("-S"), const_cast<char*>(script.c_str()),
                        nullptr};
        const bool spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        // The parent has closed its copy of output's write end, so fgets sees end of file if the
        // child dies before printing its ports. FD_CLOEXEC keeps the stdin write end out of any
        // later child, so only this object can close the peer's stdin.
        stdin_ = input[1];
        ::fcntl(stdin_, F_SETFD, FD_CLOEXEC);
        if (!spawned) {
            // A failed spawn leaves nothing to reap; stdin_ is still set and is closed by the
            // destructor.
            pid_ = -1;
            ::close(output[0]);
            return;
        }
        FILE* lines = ::fdopen(output[0], "r");
        char line[128] = {};
        // Only the first line counts, in the form "PORTS <port> <controlPort>". A missing or
        // differently shaped line leaves both ports at 0, and Connect then returns -1.
        if (lines && std::fgets(line, sizeof line, lines))
            std::sscanf(line, "PORTS %d %d", &port_, &controlPort_);
        if (lines)
            std::fclose(lines);
        control_ = Connect(controlPort_);
    }

    ~TPmsPeer()
    {
        if (control_ != -1) {
            // Quit goes out before the socket closes; Command waits for its answer line, up to the
            // 10 s receive limit.
            Command(Message("quit"));
            ::close(control_);
        }
        if (stdin_ != -1)
            ::close(stdin_);
        if (pid_ > 0) {
            int status = 0;
            // Polls for the child's exit for up to 5000 ms, then kills it and waits without a
            // limit, so no zombie is left.
            if (!WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 5000)) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
    }

    TPmsPeer(const TPmsPeer&) = delete;
    TPmsPeer& operator=(const TPmsPeer&) = delete;

    bool Running() const { return port_ > 0 && control_ != -1; }
    int Port() const { return port_; }

    static Json::Value Message(const std::string& command)
    {
        Json::Value message;
        message["cmd"] = command;
        return message;
    }

    // One command and its answer (a null value when the peer did not answer).
    Json::Value Command(const Json::Value& message)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        // With empty indentation the writer puts the whole object on one line, which the peer's
        // line-based reading needs.
        const std::string text = Json::writeString(writer, message) + "\n";
        // A failed or partial send returns a null value without waiting. MSG_NOSIGNAL turns a
        // closed peer into an error instead of SIGPIPE.
        if (::send(control_, text.data(), text.size(), MSG_NOSIGNAL) != ssize_t(text.size()))
            return Json::Value();
        const std::string answer = ReadLine();
        Json::Value value;
        std::string errors;
        const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        // Parse errors are ignored: an empty line (connection ended or timed out) leaves value
        // null, so a caller's ["count"].asInt() yields 0.
        reader->parse(answer.data(), answer.data() + answer.size(), &value, &errors);
        return value;
    }

    void SetMode(const std::string& action, const std::string& mode)
    {
        Json::Value message = Message("mode");
        message["action"] = action;
        message["mode"] = mode;
        Command(message);
    }

    void SetRelease(const Json::Value& release)
    {
        Json::Value message = Message("release");
        message["value"] = release;
        Command(message);
    }

    int Count(const std::string& action = std::string())
    {
        Json::Value message = Message("count");
        if (!action.empty())
            message["action"] = action;
        // With no action given, the count the peer answers covers every request.
        return Command(message)["count"].asInt();
    }

    int OpenConnections() { return Command(Message("open"))["open"].asInt(); }

    // The raw bytes of request index.
    std::string Request(int index)
    {
        Json::Value message = Message("request");
        message["index"] = index;
        const std::string encoded = Command(message)["base64"].asString();
        return Base64Decode(encoded);
    }

    // The actions received, in order, without the log-ins and alive checks.
    std::vector<std::string> Actions()
    {
        std::vector<std::string> actions;
        const int count = Count();
        // The count is read once, so requests that arrive while the indices are being fetched are
        // not in the result. Each index costs one more control round trip.
        for (int i = 0; i < count; ++i) {
            Json::Value message = Message("request");
            message["index"] = i;
            const std::string action = Command(message)["action"].asString();
            if (action != "GWYLogin" && action != "alive")
                actions.push_back(action);
        }
        return actions;
    }

    bool WaitForCount(const std::string& action, int count, uint32_t milliseconds = kTestPatienceMs)
    {
        // Polls the peer's count for the action until it reaches count or the time limit passes.
        return WaitFor([&] { return Count(action) >= count; }, milliseconds);
    }

private:
    // The next line from the control connection, read in chunks (empty when it ended).
    std::string ReadLine()
    {
        // Bytes after the first newline stay in received_ for the next call, so an answer split
        // across recv calls or two lines in one chunk are both handled.
        for (;;) {
            const size_t newline = received_.find('\n');
            if (newline != std::string::npos) {
                std::string line = received_.substr(0, newline);
                received_.erase(0, newline + 1);
                return line;
            }
            char chunk[4096];
            const ssize_t got = ::recv(control_, chunk, sizeof chunk, 0);
            // End of connection, or the 10 s receive limit, drops any partial line and yields an
            // empty string.
            if (got <= 0) {
                received_.clear();
                return std::string();
            }
            received_.append(chunk, size_t(got));
        }
    }

    static int Connect(int port)
    {
        // Port 0 comes from a missing port line.
        if (port <= 0)
            return -1;
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The receive limit bounds each wait for an answer, so a hung peer makes Command return
        // null instead of blocking the test.
        timeval limit{10, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(socket);
            return -1;
        }
        return socket;
    }

    // -1 until the spawn succeeds; only a positive pid is reaped.
    pid_t pid_ = -1;
    // Write end of the peer's stdin.
    int stdin_ = -1;
    // Control socket, or -1 when the connection failed.
    int control_ = -1;
    // Port from the port line; 0 when the line was not read.
    int port_ = 0;
    int controlPort_ = 0;
    // Bytes received past the last complete line.
    std::string received_;
    // Serializes Command so each request is paired with its own answer line.
    std::mutex mutex_;
};
