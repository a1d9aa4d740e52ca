#include "project/dispatcher/queued_message.h"

namespace {

int32_t NumberOf(const SQLite::TSQLResult& row, const char* name)
{
    const char* text = row.Get(name);
    return text ? xstring(text).ToNumber<int32_t>() : 0;
}

xstring TextOf(const SQLite::TSQLResult& row, const char* name)
{
    const char* text = row.Get(name);
    return text ? xstring(text) : xstring();
}

} // namespace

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
    if (!row.Get("Ref"))
        return TQueuedMessage();
    return TQueuedMessage(NumberOf(row, "Ref"), NumberOf(row, "Automate"), NumberOf(row, "AutomateClass"),
                          NumberOf(row, "Client"), NumberOf(row, "QueueClient"), NumberOf(row, "MessageID"),
                          NumberOf(row, "ResNo"), TextOf(row, "Command"), TextOf(row, "Flags"),
                          TextOf(row, "MessageType"));
}

uint64_t TQueuedMessage::MakeKey(int32_t automate, int32_t automateClass, int32_t messageId, int32_t queueClient)
{
    const uint32_t key = static_cast<uint32_t>(automate) * 16777216u + static_cast<uint32_t>(automateClass) * 65536u +
                         static_cast<uint32_t>(messageId) * 256u + static_cast<uint32_t>(queueClient);
    return key;
}
