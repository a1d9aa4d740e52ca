#pragma once
// An order prepared by the posting engine, stored with TMessages::AppendList.
#include <cstdint>
#include <string>

class TPendingMessage {
public:
    TPendingMessage(int32_t messageId, int32_t automate, int32_t client, int32_t queueClient, const std::string& command,
                    int32_t resNo, int32_t value1, int32_t value2)
        : MessageID(messageId), Client(client), Automate(automate), QueueClient(queueClient), ResNo(resNo),
          Value1(value1), Value2(value2), Command(command)
    {
    }

    int32_t MessageID;
    int32_t Client;
    int32_t Automate;
    int32_t QueueClient;
    int32_t ResNo;
    // Kept with the order by the posting engine; not stored in the queue.
    int32_t Value1;
    int32_t Value2;
    std::string Command;
    // Stored as the order's Flags; empty for none.
    std::string Flags;
    // 0 (any instance) for the posting kinds; an order for another automate names its class.
    int32_t AutomateClass = 0;
};
