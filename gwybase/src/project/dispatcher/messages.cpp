// The message queue: storing, finishing and reading orders.
#include "project/automate/automate_numbers.h"
#include "project/dispatcher/messages.h"

#include <algorithm>
#include <iostream>

#include "generic/date/xtime.h"
#include "generic/string/xstream.h"
#include "generic/xml/xmlwrapper.h"
#include "project/automate/flagsxml.h"
#include "project/automate/log_mask.h"
#include "project/sqlite/sql/sql_messages.h"
#include "project/sqlite/sql/sql_transaction.h"

int32_t TMessages::Append(int32_t messageId, int32_t automate, int32_t automateClass, int32_t client,
                          int32_t queueClient, const xstring& command, const xstring& flags, int32_t resNo,
                          int32_t originRef, int64_t executeTime)
{
    scope_lock lock(*this);
    // A due time that has already passed is stored as 0, so the order counts as due now: it gets a
    // queue entry here instead of going to the timer.
    if (executeTime != 0 && xtime(executeTime).IsPast())
        executeTime = 0;
    const xstring typeName = GetTypeName(messageId);
    // Class 0 is accepted only for an automate number that automate_number::IsLoadBalanced
    // accepts. Any other automate with class 0 is reported on stderr and refused with a throw
    // before a row is written.
    if (automateClass == 0 && !automate_number::IsLoadBalanced(automate)) {
        std::cerr << "automate: " << automate << " :" << messageId << std::endl;
        throw TMyException("0", __FILE__, __LINE__, "Append");
    }
    const int32_t ref = static_cast<int32_t>(SQLMessages->Append(messageId, client, static_cast<uint32_t>(queueClient),
                                                                 command, flags, automate, automateClass, typeName,
                                                                 static_cast<uint32_t>(resNo), executeTime));
    // SQLMessages->Append returns 0 when the insert fails. The caller gets 0 unless
    // MessageException is set, in which case the database error text is thrown.
    if (ref == 0) {
        const xstring error = DatabaseError();
        Host.Log(xstring("database: message append failed - ") + error, 2);
        if (MessageException)
            throw TMyException(error, __FILE__, __LINE__, "Append");
        return 0;
    }
    // A timed row gets no queue entry and no type count here; only ScheduleTimedMessage is called
    // for it. A due row goes through AddQueueEntry, which counts it and may make it the head of
    // its queue.
    if (executeTime != 0)
        ScheduleTimedMessage();
    else
        AddQueueEntry(ref, automate, automateClass, client, queueClient, messageId, resNo, command, flags, typeName);
    LogStored(ref, typeName, resNo, client, automate, automateClass, originRef, executeTime, command);
    return ref;
}

// Keeps the buffered order's own Flags text for the follow-up.
void TMessages::Append(int32_t messageId, int32_t automate, int32_t automateClass,
                       const TQueuedMessage* bufferedMessage, const XXML* bufferedCommand)
{
    AppendFollowUp(messageId, automate, automateClass, bufferedMessage, bufferedCommand, nullptr, false);
}

// Uses the text of flags instead of the buffered order's Flags; a null flags gives an empty text.
void TMessages::Append(int32_t messageId, int32_t automate, int32_t automateClass,
                       const TQueuedMessage* bufferedMessage, const XXML* bufferedCommand, const XXML* flags)
{
    AppendFollowUp(messageId, automate, automateClass, bufferedMessage, bufferedCommand, flags, true);
}

// Both buffered pointers are required, and the exception names the missing one. Client,
// QueueClient and ResNo come from the buffered order, and its Ref is passed as originRef, so the
// stored line logs "#<ref>". The follow-up is always due now.
void TMessages::AppendFollowUp(int32_t messageId, int32_t automate, int32_t automateClass,
                               const TQueuedMessage* bufferedMessage, const XXML* bufferedCommand, const XXML* flags,
                               bool ownFlags)
{
    scope_lock lock(*this);
    if (!bufferedMessage)
        throw TMyException("BufferedMessage", __FILE__, __LINE__, "Append");
    if (!bufferedCommand)
        throw TMyException("BufferedCommand", __FILE__, __LINE__, "Append");
    // Example: ownFlags false takes bufferedMessage->Flags; ownFlags true with flags null gives
    // "".
    const xstring flagsText = !ownFlags ? bufferedMessage->Flags : flags ? flags->GetText(XXML::PRINT_TREE) : xstring();
    Append(messageId, automate, automateClass, bufferedMessage->Client, bufferedMessage->QueueClient,
           bufferedCommand->GetText(XXML::PRINT_TREE), flagsText, bufferedMessage->ResNo, bufferedMessage->Ref, 0);
}

bool TMessages::AppendList(const std::vector<TPendingMessage>* list, const std::function<bool()>& inTransaction)
{
    scope_lock lock(*this);
    // With nothing to store and no callback there is no transaction to run. A callback alone still
    // gets its transaction.
    if ((!list || list->empty()) && !inTransaction)
        return true;
    if (!SQLMessages->IsConnected())
        return false;
    // Holds the shared handle: statements of other threads wait instead of landing inside
    // the transaction and going with its rollback.
    scope_lock tableLock(*SQLMessages);
    // While Uncommitted is above zero, AddQueueEntry only sets the changed event and never hands a
    // head out directly. No automate can then start an order whose row this transaction may still
    // roll back.
    const TUncommitted uncommitted(*this);
    TSQLTransaction transaction(SQLMessages->GetConnection());
    if (!transaction.IsActive())
        return false;
    // Records every row inserted so far so that a rollback can undo their counts and entries.
    std::vector<TQueuedMessage> added;
    const size_t count = list ? list->size() : 0;
    added.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const TPendingMessage& order = (*list)[i];
        const xstring typeName = GetTypeName(order.MessageID);
        const int32_t ref = static_cast<int32_t>(
            SQLMessages->Append(order.MessageID, order.Client, static_cast<uint32_t>(order.QueueClient), order.Command,
                                order.Flags, order.Automate, order.AutomateClass, typeName, static_cast<uint32_t>(order.ResNo), 0));
        // One failed insert rolls back the earlier rows of the list too. Their in-memory entries
        // go with them, and false is returned.
        if (ref == 0) {
            Host.Log(xstring("database: message append failed - ") + DatabaseError(), 2);
            transaction.Rollback();
            DropRolledBack(added);
            return false;
        }
        // A rollback needs only the ref and the kind of each row.
        added.emplace_back(ref, 0, 0, 0, 0, order.MessageID, 0, xstring(), xstring(), xstring());
        AddQueueEntry(ref, order.Automate, order.AutomateClass, order.Client, order.QueueClient, order.MessageID,
                      order.ResNo, order.Command, order.Flags, typeName);
        xstream line;
        line << "database: ref: " << ref << " stored '" << typeName << "' resno: " << order.ResNo
             << " client: " << order.Client << " automate: " << order.Automate << "." << order.AutomateClass;
        Host.Log(line.str(), 6);
        xstream detail;
        detail << "database: ref: " << ref << " " << MaskCardData(order.Command);
        Host.Log(detail.str(), 7);
    }
    // The callback runs after all rows are inserted and before the commit. Example: three rows
    // stored, then the callback returns false: all three are rolled back and dropped from memory.
    if ((!inTransaction || inTransaction()) && transaction.Commit())
        return true;
    transaction.Rollback();
    DropRolledBack(added);
    return false;
}

bool TMessages::FinishWith(int32_t ref, const std::vector<TPendingMessage>& list,
                           const std::function<bool()>& inTransaction)
{
    scope_lock lock(*this);
    // The wrapped callback runs the caller's callback first and marks row ref done only if it
    // succeeds. Both happen inside AppendList's transaction, after the follow-up rows, so a
    // failure of either leaves neither the follow-ups nor the finished row.
    const bool committed = AppendList(&list, [&]() {
        return (!inTransaction || inTransaction()) && SQLMessages->Done(static_cast<uint32_t>(ref));
    });
    // RowFinished makes a later Delete or Finish skip SQLMessages->Done for this row, as the
    // commit already wrote it.
    if (committed)
        if (TQueuedMessage* const entry = FindQueueEntry(ref))
            entry->RowFinished = true;
    return committed;
}

// The rows are gone with the rollback: their entries and counts go too, so that the list
// takes effect completely or not at all.
void TMessages::DropRolledBack(const std::vector<TQueuedMessage>& added)
{
    // Each added row was counted once by AddQueueEntry, even when a head already existed and no
    // entry was made, so exactly one count is taken back per row. Slots are reset rather than
    // erased, which leaves null slots that InsertQueueEntry reuses.
    for (const TQueuedMessage& order : added) {
        UpdateTypeCount(order.MessageID, -1);
        for (auto& slot : Queue) {
            if (slot && slot->Ref == order.Ref)
                slot.reset();
        }
    }
}

void TMessages::Delete(int32_t ref, int32_t automateClass)
{
    // Delete and Finish differ only in whether the next head of a classed queue signals the
    // changed event.
    Remove(ref, automateClass, false);
}

void TMessages::Finish(int32_t ref, int32_t automateClass)
{
    Remove(ref, automateClass, true);
}

void TMessages::Remove(int32_t ref, int32_t automateClass, bool byItsAutomate)
{
    scope_lock lock(*this);
    TQueuedMessage* entry = FindQueueEntry(ref);
    // A row finished with the order's result is not written again.
    const bool done = (entry && entry->RowFinished) || SQLMessages->Done(static_cast<uint32_t>(ref));
    xstream line;
    line << "database: ref: " << ref << " deleted";
    if (entry)
        line << " by automate: " << entry->Automate << "." << automateClass;
    if (done) {
        Host.Log(line.str(), 6);
    } else {
        line << " failed - " << DatabaseError();
        Host.Log(line.str(), 2);
    }
    // Set even when the ref has no queue entry.
    LastDeleted = ref;
    if (!entry)
        return;
    // Read while entry is still valid. DelQueue resets the owning pointer, so entry must not be
    // used after it. The same ref, Automate, AutomateClass, MessageID and QueueClient find the
    // next row of the same queue, with client 0.
    const SQLite::TSQLResult next = SQLMessages->GetNext(static_cast<uint32_t>(ref), entry->Automate,
                                                         entry->AutomateClass, entry->MessageID, 0,
                                                         static_cast<uint32_t>(entry->QueueClient));
    // A pending head is held by no automate: finishing its row must take it out of memory
    // too, or the finished order would still be handed out.
    entry->Pending = false;
    // A head of a balanced queue (class 0) may go to another instance: that takes a round.
    const bool pickedByItsAutomate = byItsAutomate && entry->AutomateClass != 0;
    // Pending was cleared just before, because DelQueue throws on a pending entry.
    DelQueue(ref);
    // Only a single returned row becomes the new head; no row means the queue is empty. Example:
    // Finish with class 3 inserts without signalling, while Delete, or Finish with class 0,
    // signals.
    if (next.RowCount() == 1)
        InsertQueueEntry(TQueuedMessage::FromRow(next), !pickedByItsAutomate);
}

// Throws when the entry is still pending or the ref is not in the queue. Otherwise it takes one
// off the type count and leaves a null slot.
void TMessages::DelQueue(int32_t ref)
{
    scope_lock lock(*this);
    for (auto it = Queue.begin(); it != Queue.end(); ++it) {
        if (!*it || (*it)->Ref != ref)
            continue;
        if ((*it)->Pending)
            throw TMyException("!(*it)->Pending", __FILE__, __LINE__, "DelQueue");
        UpdateTypeCount((*it)->MessageID, -1);
        it->reset();
        return;
    }
    std::cerr << "TMessages::DelQueues Ref " << ref << " not found" << std::endl;
    throw TMyException("0", __FILE__, __LINE__, "DelQueue");
}

// ref is both the starting point of the search and the out value. False leaves ref and command
// untouched when the result has no Ref or no Command column. A null Command is parsed as an empty
// text.
bool TMessages::GetNextCommand(int32_t& ref, int32_t automate, int32_t automateClass, int32_t messageId,
                               int32_t client, int32_t queueClient, TFlagsXml& command)
{
    scope_lock lock(*this);
    const SQLite::TSQLResult row = SQLMessages->GetNext(static_cast<uint32_t>(ref), automate, automateClass,
                                                        messageId, client, static_cast<uint32_t>(queueClient));
    const char* nextRef = row.Get("Ref");
    const char* text = row.Get("Command");
    if (!nextRef || row.ColumnCount() == 0 || std::find(row.ColumnNames().begin(), row.ColumnNames().end(),
                                                         "Command") == row.ColumnNames().end())
        return false;
    command.Parse(text ? text : "", true);
    ref = xstring(nextRef).ToNumber<int32_t>();
    return true;
}

bool TMessages::ChangeResNo(int32_t ref, int32_t resNo, const XXML* command)
{
    scope_lock lock(*this);
    bool result;
    xstring text;
    // With a command, the command text and the ResNo are written in one call. Without one, only
    // the ResNo changes.
    if (command) {
        text = command->GetText(XXML::PRINT_TREE);
        result = SQLMessages->SetCommandAndResNo(static_cast<uint32_t>(ref), static_cast<uint32_t>(resNo), text);
    } else {
        result = SQLMessages->SetResNo(static_cast<uint32_t>(ref), static_cast<uint32_t>(resNo));
    }
    // The automate serves the order again from its entry: it must see the change.
    if (TQueuedMessage* const entry = result ? FindQueueEntry(ref) : nullptr) {
        entry->ResNo = resNo;
        if (command)
            entry->Command = text;
    }
    xstream line;
    line << "database: ref: " << ref << " changed resno to: " << resNo;
    if (command)
        line << " and command flags";
    Host.Log(line.str(), 6);
    if (command) {
        xstream detail;
        detail << "database: ref: " << ref << " " << MaskCardData(text);
        Host.Log(detail.str(), 6);
    }
    return result;
}

bool TMessages::ChangeFlags(int32_t ref, const XXML* command)
{
    scope_lock lock(*this);
    // A null command stores an empty text. The log lines are written whatever the result.
    const xstring text = command ? command->GetText(XXML::PRINT_TREE) : xstring();
    const bool result = SQLMessages->SetCommand(static_cast<uint32_t>(ref), text);
    if (TQueuedMessage* const entry = result ? FindQueueEntry(ref) : nullptr)
        entry->Command = text;
    xstream line;
    line << "database: ref: " << ref << " changed command flags";
    Host.Log(line.str(), 6);
    xstream detail;
    detail << "database: ref: " << ref << " " << MaskCardData(text);
    Host.Log(detail.str(), 6);
    return result;
}

bool TMessages::HasMessages(int32_t messageId, int32_t client)
{
    scope_lock lock(*this);
    // A disconnected table answers false without querying.
    return SQLMessages->IsConnected() && SQLMessages->GetFirstRef(messageId, client);
}

int64_t TMessages::Count(int32_t client)
{
    // Takes only the table handle's lock, not the queue lock, and answers 0 while disconnected.
    scope_lock lock(*SQLMessages);
    return SQLMessages->IsConnected() ? SQLMessages->Count(client) : 0;
}

bool TMessages::IsQueueEmpty()
{
    // Never blocks: when another thread holds the lock, the answer is false rather than a wait.
    if (!CriticalSection->TryEnter())
        return false;
    const bool empty = Queue.empty();
    CriticalSection->Leave();
    return empty;
}

int32_t TMessages::GetTypeCount(int32_t messageId)
{
    scope_lock lock(*this);
    return GetTypeCountUnlocked(messageId);
}

// The caller must hold the lock. The map's operator[] inserts a zero count for an id never seen.
int32_t TMessages::GetTypeCountUnlocked(int32_t messageId) { return TypeCounts[messageId]; }

void TMessages::Flush()
{
    scope_lock lock(*this);
    // Does nothing while the table is disconnected.
    if (SQLMessages->IsConnected())
        SQLMessages->ArchiveDone();
}

void TMessages::AddQueueEntry(int32_t ref, int32_t automate, int32_t automateClass, int32_t client,
                              int32_t queueClient, int32_t messageId, int32_t resNo, const xstring& command,
                              const xstring& flags, const xstring& messageType)
{
    // Every due row is counted, but only the first row of a queue key gets an entry. Later rows of
    // that key stay in the table until Remove makes them the head.
    UpdateTypeCount(messageId, 1);
    if (HasQueueEntry(automate, automateClass, messageId, queueClient))
        return;
    Queue.push_back(std::make_unique<TQueuedMessage>(ref, automate, automateClass, client, queueClient, messageId,
                                                     resNo, command, flags, messageType));
    // The short-circuit skips the direct hand-out inside a transaction. The event wakes the
    // dispatcher's round whenever the head was not handed out here.
    if (Uncommitted > 0 || !HandOutDirectly(*Queue.back()))
        ChangedEvent.Set();
}

void TMessages::InsertQueueEntry(const TQueuedMessage& entry, bool signal)
{
    // A row with Ref 0 or MessageID 0 is not taken as a head, and neither is a second head for the
    // same queue key. The type count is not touched, because the row was counted when it was
    // stored.
    if (entry.Ref == 0 || entry.MessageID == 0 ||
        HasQueueEntry(entry.Automate, entry.AutomateClass, entry.MessageID, entry.QueueClient))
        return;
    auto copy = std::make_unique<TQueuedMessage>(entry);
    // A new head is pending until an automate is handed it, and DelQueue refuses pending entries.
    copy->Pending = true;
    auto slot = std::find(Queue.begin(), Queue.end(), nullptr);
    if (slot != Queue.end())
        *slot = std::move(copy);
    else
        Queue.push_back(std::move(copy));
    if (signal)
        ChangedEvent.Set();
}

TQueuedMessage* TMessages::FindQueueEntry(int32_t ref)
{
    // A linear search that skips slots reset by DelQueue or DropRolledBack.
    for (const auto& entry : Queue) {
        if (entry && entry->Ref == ref)
            return entry.get();
    }
    return nullptr;
}

bool TMessages::HasQueueEntry(int32_t automate, int32_t automateClass, int32_t messageId, int32_t queueClient) const
{
    const uint64_t key = TQueuedMessage::MakeKey(automate, automateClass, messageId, queueClient);
    // Two entries match when MakeKey gives the same value for automate, class, message id and
    // queue client.
    return std::any_of(Queue.begin(), Queue.end(), [key](const auto& entry) { return entry && entry->Key() == key; });
}

void TMessages::UpdateTypeCount(int32_t messageId, int32_t change)
{
    if (change == 0)
        return;
    // Slot 0 keeps the total over all types. Example: messageId 5 with +1 raises TypeCounts[5] and
    // TypeCounts[0] by one each, while messageId 0 changes only slot 0.
    TypeCounts[messageId] += change;
    if (messageId != 0)
        TypeCounts[0] += change;
}

xstring TMessages::GetTypeName(int32_t messageId) const
{
    const auto it = TypeNames.find(messageId);
    // An unknown id gives an empty name rather than an entry in the map.
    return it != TypeNames.end() ? it->second : xstring();
}

void TMessages::SetTypeName(int32_t messageId, const xstring& name) { TypeNames[messageId] = name; }

xstring TMessages::DatabaseError() const
{
    const SQLite::TSQLBaseConnection* connection = SQLMessages->GetConnection();
    // Without a connection, a fixed text is returned in place of the database's message.
    if (!connection)
        return "null pointer 'sqldatabase'";
    return connection->ErrorMessage();
}

void TMessages::LogStored(int32_t ref, const xstring& typeName, int32_t resNo, int32_t client, int32_t automate,
                          int32_t automateClass, int32_t originRef, int64_t executeTime, const xstring& command)
{
    xstream line;
    line << "database: ref: " << ref << " stored '" << typeName << "' resno: " << resNo << " client: " << client
         << " automate: " << automate << "." << automateClass;
    // The origin ref is shown only for follow-ups, and the due time only for timed rows.
    if (originRef != 0)
        line << " #" << originRef;
    if (executeTime != 0)
        line << " (timed " << xtime(executeTime).Format("%Y.%m.%d %H:%M:%S") << ")";
    Host.Log(line.str(), 6);
    xstream detail;
    detail << "database: ref: " << ref << " ";
    // The command goes to the more detailed level 7, with card data masked, and the summary goes
    // to level 6.
    if (command.empty())
        detail << "without command flags";
    else
        detail << MaskCardData(command);
    Host.Log(detail.str(), 7);
}
