#pragma once
// The message queue table "Messages": one row per order until its automate is done with it.
// None of these operations takes the object's lock; each runs on the shared handle, whose
// own mutex serialises the statements. The dispatcher's queue holds its lock around them.
#include <cstdint>
#include <string>

#include "project/sqlite/sql/sql_base.h"

class TSQLMessages : public TSQLBase {
public:
    // Creates the table, its views and index when missing, and makes past-due delayed
    // rows ready. keepHistory: finished rows stay with TimeStamp NULL until ArchiveDone.
    TSQLMessages(TSQLBase* master, bool keepHistory);
    ~TSQLMessages() override;

    bool KeepHistory() const { return keepHistory_; }

    // --- queue statements ---
    // Every column of the head (smallest Ref) of every ready queue.
    SQLite::TSQLResult GetQueueHeads();
    // MessageID and Orders: ready rows per message type.
    SQLite::TSQLResult GetList();
    // The delayed row due first; false (both 0) when there is none.
    bool GetNextDelayed(uint32_t& ref, int64_t& executeTime);
    void DeleteDelayed();
    // Moves the finished rows into "history.messages"; drops that table when it is empty.
    void ArchiveDone();

    // --- row operations ---
    // The new Ref, 0 when the INSERT failed; throws "SQLHandle" without a handle.
    int64_t Append(int32_t messageId, int32_t client, uint32_t queueClient, const std::string& command,
                   const std::string& flags, int32_t automate, int32_t automateClass, const std::string& messageType,
                   uint32_t resNo, int64_t executeTime);
    // The next ready row of one queue after ref; client 0 means any client.
    SQLite::TSQLResult GetNext(uint32_t ref, int32_t automate, int32_t automateClass, int32_t messageId,
                               int32_t client, uint32_t queueClient);
    // Finishes a row: TimeStamp NULL with history kept, else deleted.
    bool Done(uint32_t ref);
    // The row of that Ref replaces the result's content; true when it was found.
    bool GetMessage(uint32_t ref, SQLite::TSQLResult& result);
    bool SetResNo(uint32_t ref, uint32_t resNo);
    bool SetCommand(uint32_t ref, const std::string& command);
    bool SetCommandAndResNo(uint32_t ref, uint32_t resNo, const std::string& command);
    // Drops the delayed rows of a reservation; client 0 and messageId 0 match any.
    void DeleteDelayedOf(int32_t client, uint32_t resNo, int32_t messageId);
    // True when a row of that message type (and client, unless 0) is stored.
    bool GetFirstRef(int32_t messageId, int32_t client);
    // Rows not finished, of that client or of every client for 0.
    int64_t Count(int32_t client);

private:
    void CreateViews();
    void ReleaseDueRows();

    bool keepHistory_;
};
