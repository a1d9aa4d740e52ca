#pragma once
// TConnectionSend: the way out to one telnet connection of the console listener. The
// listener closes it when it drops the connection; what a session writes after that is
// dropped, so that it never reaches a later connection on the same descriptor.
//
// Lock: held for one write and taken before the socket layer's send lock; the listener
// closes it without holding a lock of the socket layer.
#include <mutex>
#include <string>

class TSocketBase;

class TConnectionSend {
public:
    TConnectionSend(TSocketBase* server, int socket) : Server(server), Socket(socket) {}
    TConnectionSend(const TConnectionSend&) = delete;
    TConnectionSend& operator=(const TConnectionSend&) = delete;

    // Queues a copy; false once closed, for empty data or when the socket layer refuses.
    bool Write(const std::string& bytes);
    void Close();

private:
    mutable std::mutex Lock;
    TSocketBase* const Server;
    const int Socket;
    bool Open = true;
};
