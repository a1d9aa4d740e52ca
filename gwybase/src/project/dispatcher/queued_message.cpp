/*
 * Builds queue entries either from explicit values or from the current row of table "Messages".
 * Each entry's key is computed once at construction from automate, class, message id and queue
 * client. Fields changed later do not update the key.
 */
#include "project/dispatcher/queued_message.h"

#include "project/sqlite/sql/sql_row.h"

// The parameters come as client, queueClient, messageId, which differs from both the member order
// and MakeKey's order. The key is derived from the same four values.
TQueuedMessage::TQueuedMessage(int32_t ref, int32_t automate, int32_t automateClass, int32_t client,
                               int32_t queueClient, int32_t messageId, int32_t resNo, const xstring& command,
                               const xstring& flags, const xstring& messageType)
    : Ref(ref), Automate(automate), AutomateClass(automateClass), Client(client), MessageID(messageId),
      QueueClient(queueClient), ResNo(resNo), Command(command), MessageType(messageType), Flags(flags),
      key_(MakeKey(automate, automateClass, messageId, queueClient))
{
}

TQueuedMessage TQueuedMessage::FromRow(const SQLite::TSQLResult& row)
{
    // A row without Ref yields the default entry, with all numbers 0, empty texts and key 0.
    if (!row.Get("Ref"))
        return TQueuedMessage();
    return TQueuedMessage(SQLRow::Int32(row, "Ref"), SQLRow::Int32(row, "Automate"), SQLRow::Int32(row, "AutomateClass"),
                          SQLRow::Int32(row, "Client"), SQLRow::Int32(row, "QueueClient"), SQLRow::Int32(row, "MessageID"),
                          SQLRow::Int32(row, "ResNo"), SQLRow::Text(row, "Command"), SQLRow::Text(row, "Flags"),
                          SQLRow::Text(row, "MessageType"));
}

uint64_t TQueuedMessage::MakeKey(int32_t automate, int32_t automateClass, int32_t messageId, int32_t queueClient)
{
    // Packs the four values one byte apart in unsigned 32-bit arithmetic: automate 1, class 2,
    // message 3, queue client 4 give 0x01020304 = 16909060. A value above 255 carries into the
    // next field, and the sum wraps modulo 2^32.
    const uint32_t key = static_cast<uint32_t>(automate) * 16777216u + static_cast<uint32_t>(automateClass) * 65536u +
                         static_cast<uint32_t>(messageId) * 256u + static_cast<uint32_t>(queueClient);
    return key;
}
