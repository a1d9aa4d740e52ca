#pragma once
// The TCP sockets of a running program as the system lists them (/proc/net/tcp and tcp6),
// matched to the program's own descriptors: what it listens on or is connected by, whatever
// other processes on the machine do with the same port numbers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace process_sockets {

// A row of the system's TCP table: both ends as address text and port, its state (0x0A:
// listening) and the socket's inode.
struct TTcpRow {
    std::string LocalAddress;
    int LocalPort = 0;
    std::string RemoteAddress;
    int RemotePort = 0;
    int State = 0;
    std::string Inode;
};
constexpr int kListening = 0x0A;

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6), each 32-bit word in the host's
// order, as the kernel writes them: the address as text, and the port.
inline void DecodeEnd(const std::string& field, std::string& address, int& port)
{
    const size_t colon = field.find(':');
    const std::string hex = field.substr(0, colon);
    port = int(std::stoul(field.substr(colon + 1), nullptr, 16));
    uint32_t words[4] = {};
    for (size_t word = 0; word * 8 < hex.size() && word < 4; ++word)
        words[word] = uint32_t(std::stoul(hex.substr(word * 8, 8), nullptr, 16));
    char text[INET6_ADDRSTRLEN] = {};
    if (hex.size() == 8) {
        in_addr v4{};
        std::memcpy(&v4, words, sizeof v4);
        ::inet_ntop(AF_INET, &v4, text, sizeof text);
    } else {
        in6_addr v6{};
        std::memcpy(&v6, words, sizeof v6);
        ::inet_ntop(AF_INET6, &v6, text, sizeof text);
    }
    address = text;
}

// Every row of the system's IPv4 and IPv6 TCP tables.
inline std::vector<TTcpRow> TcpRows()
{
    std::vector<TTcpRow> rows;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream lines(table);
        std::string line;
        std::getline(lines, line); // the titles
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                  inode))
                continue;
            TTcpRow row;
            DecodeEnd(local, row.LocalAddress, row.LocalPort);
            DecodeEnd(remote, row.RemoteAddress, row.RemotePort);
            row.State = int(std::stoul(state, nullptr, 16));
            row.Inode = inode;
            rows.push_back(row);
        }
    }
    return rows;
}

// The program's socket descriptors by the inode of their socket.
inline std::map<std::string, int> SocketDescriptors(pid_t pid)
{
    std::map<std::string, int> descriptors;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code gone;
        const std::string target = std::filesystem::read_symlink(entry.path(), gone).string();
        if (target.rfind("socket:[", 0) == 0 && target.back() == ']')
            descriptors[target.substr(8, target.size() - 9)] = std::stoi(entry.path().filename().string());
    }
    return descriptors;
}

// The rows of the program's own sockets.
inline std::vector<TTcpRow> ProgramRows(pid_t pid)
{
    const std::map<std::string, int> descriptors = SocketDescriptors(pid);
    std::vector<TTcpRow> own;
    for (const TTcpRow& row : TcpRows())
        if (row.Inode != "0" && descriptors.count(row.Inode) != 0)
            own.push_back(row);
    return own;
}

// The addresses the program listens on at that port.
inline std::vector<std::string> ListeningAddresses(pid_t pid, int port)
{
    std::vector<std::string> addresses;
    for (const TTcpRow& row : ProgramRows(pid))
        if (row.State == kListening && row.LocalPort == port)
            addresses.push_back(row.LocalAddress);
    return addresses;
}

// The program's descriptor of its end of a connection between the two ports; -1 when there is
// none.
inline int ConnectionDescriptor(pid_t pid, int localPort, int remotePort)
{
    const std::map<std::string, int> descriptors = SocketDescriptors(pid);
    for (const TTcpRow& row : TcpRows()) {
        const auto found = descriptors.find(row.Inode);
        if (found != descriptors.end() && row.LocalPort == localPort && row.RemotePort == remotePort)
            return found->second;
    }
    return -1;
}

} // namespace process_sockets
