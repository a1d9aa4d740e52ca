#pragma once
// One in-memory entry of the message queue: the head of one queue, pending or handed out.
#include <cstdint>

#include "generic/sqlite/sqlite.h"
#include "generic/string/xstring.h"

class TQueuedMessage {
public:
    TQueuedMessage() = default;
    TQueuedMessage(int32_t ref, int32_t automate, int32_t automateClass, int32_t client, int32_t queueClient,
                   int32_t messageId, int32_t resNo, const xstring& command, const xstring& flags,
                   const xstring& messageType);

    // An entry from the current row of table "Messages"; all 0 and empty without Ref.
    static TQueuedMessage FromRow(const SQLite::TSQLResult& row);

    // Automate·2^24 + AutomateClass·2^16 + MessageID·2^8 + QueueClient in 32 bits.
    static uint64_t MakeKey(int32_t automate, int32_t automateClass, int32_t messageId, int32_t queueClient);

    uint64_t Key() const { return key_; }

    int32_t Ref = 0;
    int32_t Automate = 0;
    int32_t AutomateClass = 0;
    int32_t Client = 0;
    int32_t MessageID = 0;
    int32_t QueueClient = 0;
    int32_t ResNo = 0;
    xstring Command;
    xstring MessageType;
    xstring Flags;
    bool Pending = true;
    // The row was finished in the transaction that stored the order's result: finishing the
    // entry writes nothing more.
    bool RowFinished = false;

private:
    uint64_t key_ = 0;
};
