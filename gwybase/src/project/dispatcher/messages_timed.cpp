// Life of the message queue: construction, timed orders, rebuild from the table, teardown.
#include <algorithm>
#include <cstdlib>

#include "generic/callback/functor.h"
#include "generic/date/xtime.h"
#include "generic/string/xstream.h"
#include "generic/task/scheduler.h"
#include "generic/task/task_handler.h"
#include "generic/thread/thread.h"
#include "platform/timing.h"
#include "project/dispatcher/messages.h"
#include "project/sqlite/sql/sql_config.h"
#include "project/sqlite/sql/sql_messages.h"
#include "project/sqlite/sql/sql_row.h"
#include "project/sqlite/sql/sql_transaction.h"

namespace {

constexpr const char* kTimedTask = "_timed_message";
constexpr uint32_t kDispatcherStack = 64 * 1024;
constexpr int64_t kOverdueDelay = 5;

// A task running on the scheduler's own thread cannot be waited for from there.
bool OnSchedulerThread(TScheduler& scheduler)
{
    const TTaskHandler* handler = scheduler.GetTaskHandler();
    return handler && handler->GetThreadId() == platform::GetCurrentThreadId();
}

} // namespace

TMessages::TMessages(TMessagesHost& host) : Host(host)
{
    TSQLConfig* config = Host.GetConfig();
    const bool keepHistory = config && config->GetBool("Debug", "MessageHistory", false);
    SQLMessages = std::make_unique<TSQLMessages>(Host.GetMasterConnection(), keepHistory);
    if (!SQLMessages->Open() || !SQLMessages->IsConnected())
        throw TMyException("SQL Database 'Messages' failed", __FILE__, __LINE__, "TMessages");
    FillTypeNames();
    Queue.reserve(20);
    Dispatcher = Host.CreateMessagesDispatcher(*this);
    if (Dispatcher)
        Dispatcher->Create(kDispatcherStack);
    LoadActiveOrders();
    MessageException = !config || config->GetBool("Debug", "MessageException", true);
}

TMessages::~TMessages()
{
    // A timed release may run on the scheduler thread, waiting for the lock: once Closing is set
    // it does nothing and arms no task, and it ends before anything of the queue goes.
    {
        scope_lock lock(*this);
        Closing = true;
    }
    if (TScheduler* scheduler = Host.GetScheduler()) {
        scheduler->RemoveTask(kTimedTask);
        while (scheduler->IsTaskRunning(kTimedTask) && !OnSchedulerThread(*scheduler))
            platform::Sleep(1);
    }
    TypeNames.clear();
    if (Dispatcher) {
        ChangedEvent.Reset();
        RunningEvent.Set();
        Dispatcher->Terminate(1000, &ChangedEvent);
    }
    ClearQueue();
    Queue.clear();
    Dispatcher.reset();
    if (SQLMessages->IsConnected()) {
        SQLMessages->ArchiveDone();
        SQLMessages->GetConnection()->Vacuum();
    }
}

void TMessages::ScheduleTimedMessage()
{
    scope_lock lock(*this);
    if (Closing)
        return;
    uint32_t ref = 0;
    int64_t executeTime = 0;
    if (!SQLMessages->IsConnected() || !SQLMessages->GetNextDelayed(ref, executeTime))
        return;
    TScheduler* scheduler = Host.GetScheduler();
    if (!scheduler)
        return;
    const xtime due(executeTime);
    const int64_t delay = xtime(true) < due ? std::llabs(due.SecondsSince()) : kOverdueDelay;
    scheduler->AddTask(std::make_unique<FunctionPointer::TSpecificFunctor<TMessages, unsigned long>>(
                           this, &TMessages::ReleaseTimedMessage, static_cast<unsigned long>(ref)),
                       delay, kTimedTask, TASK_REPLACE_ALL);
}

void TMessages::ReleaseTimedMessage(unsigned long ref)
{
    scope_lock lock(*this);
    if (Closing)
        return;
    SQLite::TSQLResult row;
    if (SQLMessages->IsConnected() && SQLMessages->GetMessage(static_cast<uint32_t>(ref), row)) {
        // A finished row kept for history (TimeStamp NULL, read as "") has run: it only stops
        // being timed.
        const char* timeStamp = row.Get("TimeStamp");
        if (timeStamp && *timeStamp)
            ReleaseRow(TQueuedMessage::FromRow(row));
        else
            ClearDueTime(static_cast<uint32_t>(ref));
    }
    ScheduleTimedMessage();
}

// A timed row finished with history kept stays in the table; without its due time it is
// no longer a timed row the task would release again.
bool TMessages::ClearDueTime(uint32_t ref)
{
    return SQLMessages->GetConnection()->Exec("UPDATE 'Messages' SET ExecuteTime=0 WHERE Ref=?;",
                                              {int64_t{ref}}) == SQLite::kOk;
}

// The new order and the end of the timed row are stored together: a timed row left behind
// would be released again as a second copy of the order, a finished one without its copy
// would be lost.
void TMessages::ReleaseRow(const TQueuedMessage& timed)
{
    scope_lock tableLock(*SQLMessages);
    const TUncommitted uncommitted(*this);
    TSQLTransaction transaction(SQLMessages->GetConnection());
    int32_t ref = 0;
    if (transaction.IsActive()) {
        ref = Append(timed.MessageID, timed.Automate, timed.AutomateClass, timed.Client, timed.QueueClient,
                     timed.Command, timed.Flags, timed.ResNo, timed.Ref, 0);
        if (ref != 0 && ClearDueTime(static_cast<uint32_t>(timed.Ref)) &&
            SQLMessages->Done(static_cast<uint32_t>(timed.Ref)) && transaction.Commit())
            return;
    }
    xstream line;
    line << "database: ref: " << timed.Ref << " release failed - " << DatabaseError();
    transaction.Rollback();
    if (ref != 0)
        DropRolledBack({TQueuedMessage(ref, timed.Automate, timed.AutomateClass, timed.Client, timed.QueueClient,
                                       timed.MessageID, timed.ResNo, timed.Command, timed.Flags,
                                       timed.MessageType)});
    Host.Log(line.str(), 2);
}

bool TMessages::LoadActiveOrders()
{
    {
        scope_lock lock(*this);
        if (!SQLMessages->IsConnected())
            return false;
    }
    ClearQueue();
    scope_lock lock(*this);
    SQLite::TSQLResult heads = SQLMessages->GetQueueHeads();
    for (bool more = heads.First(); more; more = heads.Next()) {
        const TQueuedMessage head = TQueuedMessage::FromRow(heads);
        InsertQueueEntry(head);
        if (head.Automate != 1)
            Host.LoadAutomate(head.Automate, head.AutomateClass, 0);
    }
    ScheduleTimedMessage();
    xstream line;
    line << "gwy active orders: " << SQLMessages->Count(0);
    Host.Log(line.str(), 6);
    RecountTypes();
    return true;
}

void TMessages::RecountTypes()
{
    TypeCounts.clear();
    SQLite::TSQLResult list = SQLMessages->GetList();
    for (bool more = list.First(); more; more = list.Next())
        UpdateTypeCount(SQLRow::Int32(list, "MessageID"), SQLRow::Int32(list, "Orders"));
}

void TMessages::ClearQueue()
{
    // The handed-out entries and, once removed, the thread of their automate that did not stop.
    struct TBusy {
        int32_t Ref;
        int32_t Automate;
        int32_t AutomateClass;
        const XThread* Runner;
    };
    std::vector<TBusy> busy;
    {
        scope_lock lock(*this);
        for (const auto& entry : Queue)
            if (entry && !entry->Pending)
                busy.push_back({entry->Ref, entry->Automate, entry->AutomateClass, nullptr});
    }
    // Without the queue lock: the removal waits for a busy automate, which may need the
    // lock to finish its order. The entries stay in the queue meanwhile.
    for (TBusy& entry : busy)
        entry.Runner = Host.RemoveBusyAutomate(entry.Automate, entry.AutomateClass);
    scope_lock lock(*this);
    std::erase_if(Abandoned,
                  [this](const TAbandoned& kept) { return kept.Runner && !Host.IsKeptRunning(kept.Runner); });
    // An automate that did not stop in time keeps using its entry, which stays until its thread
    // ends; one handed out meanwhile stays until the queue goes.
    for (auto& entry : Queue) {
        if (!entry || entry->Pending)
            continue;
        const auto removed =
            std::find_if(busy.begin(), busy.end(), [&entry](const TBusy& known) { return known.Ref == entry->Ref; });
        if (removed == busy.end())
            Abandoned.push_back({std::move(entry), nullptr});
        else if (removed->Runner)
            Abandoned.push_back({std::move(entry), removed->Runner});
    }
    Queue.clear();
}

size_t TMessages::CountAbandoned()
{
    scope_lock lock(*this);
    return Abandoned.size();
}

void TMessages::FillTypeNames()
{
    static const char* const kNames[] = {"special",
                                         "GWY error message",
                                         "guestcard delivery",
                                         "roomstatus change",
                                         "change guest details",
                                         "guest message mark read",
                                         "voicemailbox change",
                                         "guest wakeup add",
                                         "guest wakeup change",
                                         "guest wakeup delete and add",
                                         "show navigator",
                                         "send popup message",
                                         "inhouse check",
                                         "retrieve checkin status",
                                         "retrieve guest details",
                                         "retrieve room extensions",
                                         "retrieve guest wakeup",
                                         "retrieve guest message",
                                         "retrieve guest invoice",
                                         "PBX posting",
                                         "simple posting",
                                         "article posting",
                                         "POS posting",
                                         "POS guest posting",
                                         "package creation",
                                         "adjust accounting amount",
                                         "checkout reservation",
                                         "send table statistics",
                                         "authorization switch",
                                         "guest wakeup change",
                                         "guest message",
                                         "bill preview",
                                         "guestcard change",
                                         "detection routine",
                                         "get guestcard",
                                         "change guest task",
                                         "retrieve guest tasks",
                                         "retrieve room status",
                                         "change guest keys",
                                         "checkin reservation",
                                         "esb"};
    int32_t id = 0;
    for (const char* name : kNames)
        SetTypeName(id++, name);
}
