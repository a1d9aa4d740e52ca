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
        return 3;
    std::vector<TDataReceived*> pieces;
    GetPackets(socket, pieces);
    bool first = true;
    for (TDataReceived* piece : pieces) {
        id = piece->Id;
        if (piece->DetectorState == 1) {
            const int32_t state = THttpIncoming::Probe(piece->Data.get(), piece->Length, piece->Scan);
            if (state == 0) {
                message = CompleteMessage(*piece);
                return 1;
            }
            piece->DetectorState = state;
        }
        if (first) {
            if (piece->DetectorState != 2 && piece->DetectorState != 4)
                return 2;
            first = false;
        } else if (piece->DetectorState == 4) {
            // A new message begins here: the earlier, incomplete one is given up.
            ShrinkPacketsTo(socket, piece->Id);
            return 0;
        }
    }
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
        return 0;
    }
    if (total > MaxMessageBytes) {
        DeletePacket(socket);
        return 2;
    }
    if (withData == 1)
        return 0; // examined alone above and still incomplete

    const int32_t lastId = pieces.back()->Id;
    for (const TDataReceived* piece : pieces)
        if (piece != target && piece->Data)
            target->Join(piece->Data.get(), piece->Length);
    for (auto it = Pieces.begin(); it != Pieces.end();) {
        XCHECK(*it);
        it = ((*it)->Socket == socket && it->get() != target) ? Pieces.erase(it) : std::next(it);
    }
    if (THttpIncoming::Probe(target->Data.get(), target->Length, target->Scan) == 0) {
        message = CompleteMessage(*target);
        id = lastId;
        return 1;
    }
    return 0;
}
