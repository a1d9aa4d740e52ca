#include "generic/http/httppacketdetector.h"

namespace {

// The decoded message of bytes known to be complete.
std::unique_ptr<THttpIncoming> CompleteMessage(const TDataReceived& piece)
{
    auto message = std::make_unique<THttpIncoming>(piece.Data.get(), piece.Length);
    XCHECK(message->Decode(true, false));
    return message;
}

} // namespace

int THttpPacketDetector::Process(int socket, std::unique_ptr<THttpIncoming>& message, int32_t& id)
{
    message.reset();
    if (Pieces.empty())
        return PROCESS_NOTHING;
    std::vector<TDataReceived*> pieces;
    if (!GetPackets(socket, pieces))
        return PROCESS_INCOMPLETE;
    // A connection's bytes are one stream: its first piece begins the message and every later
    // piece continues it. A later piece is never examined alone, so the rest of a head or a
    // body never passes for a message of its own.
    TDataReceived& first = *pieces.front();
    id = first.Id;
    if (pieces.size() == 1 && first.DetectorState == TDataReceived::kUnexamined) {
        const int32_t state = THttpIncoming::Probe(first.Data.get(), first.Length, first.Scan);
        if (state == THttpIncoming::DECODE_COMPLETE) {
            message = CompleteMessage(first);
            return PROCESS_COMPLETE;
        }
        first.DetectorState = state;
    }
    if (first.DetectorState != TDataReceived::kUnexamined && first.DetectorState != THttpIncoming::DECODE_NO_START &&
        first.DetectorState != THttpIncoming::DECODE_STARTED)
        return PROCESS_BAD_START;
    return JoinPieces(socket, pieces, message, id);
}

// Joins the pieces with data into the first of them, in place, so that a message arriving in many
// pieces costs linear time; a message that grows past MaxMessageBytes is dropped.
int THttpPacketDetector::JoinPieces(int socket, const std::vector<TDataReceived*>& pieces,
                                    std::unique_ptr<THttpIncoming>& message, int32_t& id)
{
    uint64_t total = 0;
    TDataReceived* target = nullptr;
    size_t withData = 0;
    for (TDataReceived* piece : pieces) {
        total += piece->Length;
        if (piece->Data) {
            target = target ? target : piece;
            ++withData;
        }
    }
    if (!target) {
        DeletePacket(socket);
        return PROCESS_INCOMPLETE;
    }
    if (total > MaxMessageBytes) {
        DeletePacket(socket);
        return PROCESS_BAD_START;
    }
    if (withData == 1 && target->DetectorState != TDataReceived::kUnexamined)
        return PROCESS_INCOMPLETE; // examined alone and still incomplete

    const int32_t lastId = pieces.back()->Id;
    for (const TDataReceived* piece : pieces)
        if (piece != target && piece->Data)
            target->Join(piece->Data.get(), piece->Length);
    for (auto it = Pieces.begin(); it != Pieces.end();) {
        XCHECK(*it);
        it = ((*it)->Socket == socket && it->get() != target) ? Pieces.erase(it) : std::next(it);
    }
    const int32_t state = THttpIncoming::Probe(target->Data.get(), target->Length, target->Scan);
    if (state == THttpIncoming::DECODE_COMPLETE) {
        message = CompleteMessage(*target);
        id = lastId;
        return PROCESS_COMPLETE;
    }
    // A head that came complete only now may be one that no more bytes can complete.
    if (state == THttpIncoming::DECODE_INVALID) {
        target->DetectorState = state;
        id = target->Id;
        return PROCESS_BAD_START;
    }
    return PROCESS_INCOMPLETE;
}
