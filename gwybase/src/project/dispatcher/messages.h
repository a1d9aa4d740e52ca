#pragma once
// TMessages: the persistent message queue. Each order is a row of table "Messages"; the
// head of every queue (Automate, AutomateClass, MessageID, QueueClient) is mirrored in
// memory as a TQueuedMessage until its automate finishes it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "generic/exception/shared_lock.h"
#include "generic/string/xstring.h"
#include "platform/event.h"
#include "project/dispatcher/messages_host.h"
#include "project/dispatcher/pending_message.h"
#include "project/dispatcher/queued_message.h"

class TAutomate;
class TFlagsXml;
class TSQLMessages;
class XThread;
class XXML;

// Lock order: the dispatcher's main lock, this queue lock, the registry lock, an automate's
// lock. An automate thread takes the queue lock inside its own lock (to finish its order,
// append a follow-up, change the order's flags); that reverse order never waits, since a
// thread holding the queue lock reaches an automate only through try-locks
// (TryAssignMessage, IsIdle) and reads that never lock (the accepted kinds). An idle
// automate offering itself work only tries the queue lock.
//
// Orders are handed out under this lock, while the running event is set, at three points:
// the dispatcher thread's round, an Append whose new head finds its registered automate idle,
// and an idle automate taking the first head waiting for it. The last two hand out only what
// a round would offer that automate first; everything else is left to the round.
class TMessages : public TSharedLockEx {
public:
    // Throws "SQL Database 'Messages' failed" when the table cannot be used.
    explicit TMessages(TMessagesHost& host);
    ~TMessages() override;

    // The new Ref, 0 on failure (or a throw while Debug/MessageException is on).
    // executeTime: xtime number of the due time, 0 = now.
    int32_t Append(int32_t messageId, int32_t automate, int32_t automateClass, int32_t client, int32_t queueClient,
                   const xstring& command, const xstring& flags, int32_t resNo, int32_t originRef,
                   int64_t executeTime);
    // Follow-up of the buffered order, due now.
    void Append(int32_t messageId, int32_t automate, int32_t automateClass, const TQueuedMessage* bufferedMessage,
                const XXML* bufferedCommand);
    void Append(int32_t messageId, int32_t automate, int32_t automateClass, const TQueuedMessage* bufferedMessage,
                const XXML* bufferedCommand, const XXML* flags);
    // All orders in one transaction; true when committed (and for an empty list).
    // inTransaction runs inside the same transaction after the rows (also for an empty
    // list); false from it rolls everything back. It runs under the handle's mutex: it may
    // use the connection, and TSQLBase methods only of objects locked before the call.
    bool AppendList(const std::vector<TPendingMessage>* list,
                    const std::function<bool()>& inTransaction = std::function<bool()>());

    // Finishes the row of a handed-out order in one transaction with the follow-up orders
    // and inTransaction (run first; false rolls everything back), so that a crash leaves
    // either all of it or none. Delete then only updates the queue in memory. True when
    // committed.
    bool FinishWith(int32_t ref, const std::vector<TPendingMessage>& list, const std::function<bool()>& inTransaction);

    // A change of rows made outside the dispatcher (the web interface's data API).
    struct TRowEdit {
        // SELECT of the Refs of the rows the change touches; empty: it touches no stored row.
        std::string Touched;
        SQLite::TSQLParams TouchedParams;
        std::string Statement;
        SQLite::TSQLParams StatementParams;
        // Runs after the statement in the same transaction; false rolls both back.
        std::function<bool(SQLite::TSQLBaseConnection&)> InTransaction;
        // Out: the rows of the statement's last SELECT; the Ref an automate holds (refused);
        // the SQLite result code of the statement.
        SQLite::TSQLResult Rows;
        int32_t HeldRef = 0;
        int Code = 0;
    };
    // Runs the edit in one transaction unless an automate holds a touched row; afterwards the
    // waiting heads and the type counts are read again from the table, so no entry points at
    // a row that is gone or changed. True when committed.
    bool EditRows(TRowEdit& edit);

    // Finishes the order and makes the next row of its queue the head.
    void Delete(int32_t ref, int32_t automateClass);
    // Delete by the automate that worked on the order: a next head of its own queue waits for
    // it to offer itself work (OfferWaiting) instead of waking the dispatcher thread.
    void Finish(int32_t ref, int32_t automateClass);
    // For an idle automate on its own thread, without its lock: hands it the first head that a
    // round would offer it. Asks for a round when the queue lock is busy or a head it did not
    // take here may still be its to serve; with nothing waiting for it, asks for none.
    void OfferWaiting(TAutomate& automate);
    void DelQueue(int32_t ref);

    bool GetNextCommand(int32_t& ref, int32_t automate, int32_t automateClass, int32_t messageId, int32_t client,
                        int32_t queueClient, TFlagsXml& command);
    bool ChangeResNo(int32_t ref, int32_t resNo, const XXML* command);
    bool ChangeFlags(int32_t ref, const XXML* command);
    bool HasMessages(int32_t messageId, int32_t client);
    int64_t Count(int32_t client);
    bool IsQueueEmpty();
    int32_t GetTypeCount(int32_t messageId);
    int32_t GetTypeCountUnlocked(int32_t messageId);
    void Flush();

    // --- timed orders and start-up ---
    void ScheduleTimedMessage();
    void ReleaseTimedMessage(unsigned long ref);
    // Both wait for busy automates to go without the queue lock: call them without it.
    bool LoadActiveOrders();
    void ClearQueue();
    // Handed-out entries kept after a clear for automates that still ran.
    size_t CountAbandoned();

    xstring GetTypeName(int32_t messageId) const;

    // --- hand-out of orders to automates ---
    // A dispatcher round and the direct hand-out of a new head use automates only under the
    // queue lock and only while this holds (call it under the lock): the queue runs and the
    // hand-out was not closed.
    bool HandsOut() const { return !HandOutClosed && RunningEvent.IsSet(); }
    // Clears the running event and waits for a round or hand-out under way: once it returns,
    // none uses an automate until the running event is set again. True when the queue ran.
    bool PauseHandOut();
    // Ends the hand-out for good, whatever sets the running event afterwards: once it
    // returns, no round or hand-out of this queue uses an automate again, so the automates
    // may go.
    void CloseHandOut();

    // Read by the dispatcher thread under the lock.
    std::vector<std::unique_ptr<TQueuedMessage>>& GetQueue() { return Queue; }
    platform::TEvent& GetChangedEvent() { return ChangedEvent; }
    platform::TEvent& GetRunningEvent() { return RunningEvent; }
    int32_t GetLastDeleted() const { return LastDeleted; }
    // The dispatcher thread; null while there is none.
    const XThread* GetThread() const { return Dispatcher.get(); }

protected:
    void AddQueueEntry(int32_t ref, int32_t automate, int32_t automateClass, int32_t client, int32_t queueClient,
                       int32_t messageId, int32_t resNo, const xstring& command, const xstring& flags,
                       const xstring& messageType);
    // signal: set the changed event for the new head.
    void InsertQueueEntry(const TQueuedMessage& entry, bool signal = true);
    TQueuedMessage* FindQueueEntry(int32_t ref);
    bool HasQueueEntry(int32_t automate, int32_t automateClass, int32_t messageId, int32_t queueClient) const;
    void UpdateTypeCount(int32_t messageId, int32_t change);
    void SetTypeName(int32_t messageId, const xstring& name);

private:
    void FillTypeNames();
    // byItsAutomate: Finish, else Delete.
    void Remove(int32_t ref, int32_t automateClass, bool byItsAutomate);
    // Hands a new head to its registered idle automate when no other head waits for that
    // automate; true when handed out.
    bool HandOutDirectly(TQueuedMessage& entry);
    // The first pending head a round would offer the automate of that number and class: one
    // of that class, or one whose class the balancer chooses (class 0); null when none waits.
    TQueuedMessage* FirstWaitingFor(int32_t automate, int32_t automateClass) const;
    // Drops the waiting (not handed out) entries and takes the heads and counts from the table.
    void ReloadWaitingHeads();
    // The counts per message type of the ready rows, from the table.
    void RecountTypes();
    // ownFlags: Flags = text of flags (empty for none), else the buffered order's Flags.
    void AppendFollowUp(int32_t messageId, int32_t automate, int32_t automateClass,
                        const TQueuedMessage* bufferedMessage, const XXML* bufferedCommand, const XXML* flags,
                        bool ownFlags);
    // "database: message append failed - " and the database's error text.
    xstring DatabaseError() const;
    void LogStored(int32_t ref, const xstring& typeName, int32_t resNo, int32_t client, int32_t automate,
                   int32_t automateClass, int32_t originRef, int64_t executeTime, const xstring& command);
    // Stores the released copy of a timed row and finishes the row in one transaction.
    void ReleaseRow(const TQueuedMessage& timed);
    bool ClearDueTime(uint32_t ref);
    // Removes the pending entries of rows whose insertion was rolled back.
    void DropRolledBack(const std::vector<TQueuedMessage>& added);

    std::unique_ptr<TSQLMessages> SQLMessages;
    TMessagesHost& Host;
    std::unique_ptr<XThread> Dispatcher;
    platform::TEvent ChangedEvent;
    platform::TEvent RunningEvent;
    std::map<int32_t, xstring> TypeNames;
    std::map<int32_t, int32_t> TypeCounts;
    std::vector<std::unique_ptr<TQueuedMessage>> Queue;
    // A handed-out entry cleared from the queue while its automate still ran: kept until that
    // automate's thread ends (Runner), or until the queue goes when it is not known (null).
    struct TAbandoned {
        std::unique_ptr<TQueuedMessage> Entry;
        const XThread* Runner = nullptr;
    };
    std::vector<TAbandoned> Abandoned;
    int32_t LastDeleted = 0;
    bool MessageException = true;
    // Set under the lock when the destructor begins: no timed release runs or is armed after it.
    bool Closing = false;
    // Set under the lock by CloseHandOut: no round or direct hand-out runs after it.
    bool HandOutClosed = false;
    // Transactions under the lock that store orders: their heads are handed out only by a
    // round after the commit, as a rollback takes the entries back.
    int32_t Uncommitted = 0;
    struct TUncommitted {
        explicit TUncommitted(TMessages& owner) : Owner(owner) { ++Owner.Uncommitted; }
        TUncommitted(const TUncommitted&) = delete;
        TUncommitted& operator=(const TUncommitted&) = delete;
        ~TUncommitted() { --Owner.Uncommitted; }
        TMessages& Owner;
    };
};
