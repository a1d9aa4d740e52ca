#pragma once
// TSocketPacketDetector: keeps the received pieces of all connections of one owner, grouped per
// connection in arrival order, and cuts complete messages of type T out of them.
#include <cstdint>
#include <iterator>
#include <list>
#include <memory>
#include <vector>

#include "generic/exception/myexception.h"
#include "generic/http/datareceived.h"

template <typename T>
class TSocketPacketDetector {
public:
    TSocketPacketDetector() = default;
    TSocketPacketDetector(const TSocketPacketDetector&) = delete;
    TSocketPacketDetector& operator=(const TSocketPacketDetector&) = delete;

    // Results of Process.
    enum : int {
        PROCESS_INCOMPLETE = 0, // more bytes needed
        PROCESS_COMPLETE = 1,   // message complete (the caller owns it), id of its piece
        PROCESS_BAD_START = 2,  // the connection's first piece cannot begin a message, id of it
        PROCESS_NOTHING = 3,    // no piece at all
    };
    virtual int Process(int socket, std::unique_ptr<T>& message, int32_t& id) = 0;
    virtual ~TSocketPacketDetector() = default;

    // A new piece right behind the connection's last piece.
    void Append(int socket, const char* data, uint32_t length)
    {
        auto position = Pieces.end();
        for (auto it = Pieces.begin(); it != Pieces.end(); ++it) {
            XCHECK(*it);
            if ((*it)->Socket == socket)
                position = std::next(it);
        }
        Pieces.insert(position, std::make_unique<TDataReceived>(socket, data, length));
    }

    // Removes every piece of the connection.
    void DeletePacket(int socket)
    {
        for (auto it = Pieces.begin(); it != Pieces.end();) {
            XCHECK(*it);
            it = (*it)->Socket == socket ? Pieces.erase(it) : std::next(it);
        }
    }

    // Removes the connection's first piece with this id.
    void DropPacket(int socket, int32_t id)
    {
        for (auto it = Pieces.begin(); it != Pieces.end(); ++it) {
            XCHECK(*it);
            if ((*it)->Socket == socket && (*it)->Id == id) {
                Pieces.erase(it);
                return;
            }
        }
    }

    // Removes every piece of the connection older than id.
    void ShrinkPacketsTo(int socket, int32_t id)
    {
        for (auto it = Pieces.begin(); it != Pieces.end();) {
            XCHECK(*it);
            it = ((*it)->Socket == socket && (*it)->Id < id) ? Pieces.erase(it) : std::next(it);
        }
    }

    // One message from all pieces of the connection that hold data; joined tells whether more
    // than one piece went into it.
    bool GetPackets(int socket, std::unique_ptr<T>& message, bool& joined)
    {
        message.reset();
        for (auto it = Pieces.begin(); it != Pieces.end(); ++it) {
            XCHECK(*it);
            const TDataReceived& piece = **it;
            if (piece.Socket != socket || !piece.Data)
                continue;
            if (!message) {
                message = std::make_unique<T>(piece.Data.get(), piece.Length);
                joined = false;
            } else {
                message->Append(piece.Data.get(), piece.Length);
                joined = true;
            }
        }
        return message != nullptr;
    }

    // The connection's pieces, still owned by the detector.
    bool GetPackets(int socket, std::vector<TDataReceived*>& list)
    {
        list.clear();
        for (auto it = Pieces.begin(); it != Pieces.end(); ++it) {
            XCHECK(*it);
            if ((*it)->Socket == socket)
                list.push_back(it->get());
        }
        return !list.empty();
    }

protected:
    std::list<std::unique_ptr<TDataReceived>> Pieces;
};
