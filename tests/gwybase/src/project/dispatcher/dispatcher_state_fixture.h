/*
 * Builds a TStateDispatcher over a TSchemaDatabase, with fakes wired into a TStateInstance in
 * SetUp before the dispatcher is made and initialised. TFakePmsLink records every PMS request in
 * its one TFakePmsConnection. TFakeHandler logs device packets into a THandlerLog the test keeps.
 * TFakeCommunication counts how often it is made, refreshed and stopped. Tests drive calls through
 * Dispatch, which wraps a body into a SOAP envelope inside an HTTP POST built by Request, and read
 * the results back from table Messages with Orders and Key. TearDown opens both board gates before
 * the dispatcher is destroyed, then shuts the scheduler down and restores the time scale.
 */
#pragma once
// A dispatcher on a full interface database with its in-house, wake-up and
// generic stores, a recording PMS link and recording device handlers; PMS
// calls are built as HTTP requests with SOAP bodies.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gwybase/src/project/dispatcher/dispatcher_fixture.h"
#include "gwybase/src/project/sqlite/schema_fixture.h"
#include "generic/http/httpincoming.h"
#include "generic/socket/socketbase.h"
#include "generic/xml/xmlwrapper.h"
#include "project/automate/wakeupcall.h"
#include "project/dispatcher/device_handler.h"
#include "project/dispatcher/pms_link.h"

class TFakePmsConnection : public TPmsConnection {
public:
    // Records the text and socket under mutex_, because automate threads send concurrently. It
    // returns Accept, so clearing Accept makes every send fail.
    bool SendRequest(const XXML& request, TAutomate* /*automate*/, int32_t socket) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request.GetText(0));
        sockets_.push_back(socket);
        return Accept;
    }
    // Returns a copy, so callers iterate without holding the lock.
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    std::atomic<bool> Accept{true};

private:
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<int32_t> sockets_;
};

class TFakePmsLink : public TPmsLink {
public:
    // With FunctionServer set, every action except GWYLogin, GWYLogout and DispatchSOAPCall is
    // routed to server client -1. Otherwise the caller's client is kept.
    int32_t GetServerClient(int32_t client, const xstring& action) override
    {
        return FunctionServer && action != "GWYLogin" && action != "GWYLogout" && action != "DispatchSOAPCall"
                   ? -1
                   : client;
    }
    bool IsLoggedIn(int32_t /*client*/) override { return LoggedIn; }
    // While Busy is set, TryLock fails without taking lock_; the routing test uses this for a busy
    // link.
    bool TryLock() override { return !Busy && lock_.try_lock(); }
    void Unlock() override { lock_.unlock(); }
    TPmsConnection* GetClient(int32_t client) override { return Connection(client); }
    // FindClient takes lock_, GetClient does not. A caller that already holds lock_ through
    // TryLock must use GetClient, since locking a std::mutex twice on one thread is undefined.
    TPmsConnection* FindClient(int32_t client) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        return Connection(client);
    }
    void SetDelayedActions() override { ++DelayedActions; }
    // active_ has its own mutex state_, so reading or marking in-house checks never contends with
    // the link lock.
    bool IsInhouseCheckActive(int32_t client) override
    {
        std::lock_guard<std::mutex> lock(state_);
        return active_.count(client) != 0;
    }
    void SetInhouseCheckActive(int32_t client, bool active) override
    {
        std::lock_guard<std::mutex> lock(state_);
        if (active)
            active_.insert(client);
        else
            active_.erase(client);
    }
    // The fixed station 11 shows up as SendingStation in answers to the PMS.
    int32_t GetStationNumber() override { return 11; }

    std::atomic<bool> LoggedIn{true};
    std::atomic<bool> Busy{false};
    std::atomic<bool> FunctionServer{false};
    std::atomic<int32_t> DelayedActions{0};
    TFakePmsConnection Pms;

private:
    // Every client maps to the one Pms connection, so all sent requests collect in one list.
    TPmsConnection* Connection(int32_t /*client*/) { return &Pms; }
    std::mutex lock_;
    std::mutex state_;
    std::set<int32_t> active_;
};

struct TSentPacket {
    int32_t Automate;
    int32_t AutomateClass;
    std::string Name;
    uint16_t Subdevice;
};

// What one handler was asked; the test keeps it, the dispatcher owns the handler.
struct THandlerLog {
    // Guards the fields below, which handler calls write from dispatcher threads.
    std::mutex Mutex;
    std::vector<TSentPacket> Sent;
    int32_t Stopped = 0;
    int32_t Deactivated = 0;
};

class TFakeHandler : public TDeviceHandler {
public:
    // The log is shared, so the test can still read it after the dispatcher has dropped and
    // destroyed the handler.
    TFakeHandler(int32_t number, int32_t type, std::shared_ptr<THandlerLog> log)
        : number_(number), type_(type), log_(std::move(log))
    {
    }
    int32_t GetDeviceNumber() const override { return number_; }
    int32_t GetDeviceType() const override { return type_; }
    bool SendPacket(int32_t automate, int32_t automateClass, const xstring& name, const TParameters* /*parameters*/,
                    bool /*confirm*/, uint16_t subdevice, uint32_t /*timeoutSeconds*/, bool /*registerPacket*/) override
    {
        std::lock_guard<std::mutex> lock(log_->Mutex);
        log_->Sent.push_back({automate, automateClass, name, subdevice});
        return true;
    }
    void StopDevice() override
    {
        std::lock_guard<std::mutex> lock(log_->Mutex);
        ++log_->Stopped;
    }
    // Always reports the device as not running.
    bool IsDeviceRunning() override { return false; }
    void Deactivate() override
    {
        std::lock_guard<std::mutex> lock(log_->Mutex);
        ++log_->Deactivated;
    }

private:
    int32_t number_;
    int32_t type_;
    std::shared_ptr<THandlerLog> log_;
};

// A communication thread that takes a rebuild request on its own thread.
class TFakeCommunication : public TCommunicationThread {
public:
    // Held by TStateInstance, so the counts outlive each fake thread and add up across
    // replacements.
    struct TCounts {
        std::atomic<int32_t> Made{0};
        std::atomic<int32_t> Refreshed{0};
        std::atomic<int32_t> Stopped{0};
        std::atomic<bool> Running{true};
        // Cleared: the thread never takes a rebuild request, as a hung one would not.
        std::atomic<bool> TakesRefresh{true};
    };
    // Made is counted in the constructor, so each communication thread the instance makes counts
    // once.
    explicit TFakeCommunication(TCounts& counts) : counts_(counts) { ++counts_.Made; }
    // Joins any worker a Refresh left, so no thread outlives the object.
    ~TFakeCommunication() override
    {
        if (worker_.joinable())
            worker_.join();
    }
    bool Start() override { return true; }
    bool IsRunning() override { return counts_.Running; }
    // Marks a refresh pending and joins any previous worker, so at most one exists. Unless
    // TakesRefresh is cleared, a new worker then counts the refresh and clears the pending flag.
    // With TakesRefresh cleared the flag stays set, so IsRefreshPending keeps returning true.
    void Refresh() override
    {
        pending_ = true;
        if (worker_.joinable())
            worker_.join();
        if (!counts_.TakesRefresh)
            return;
        worker_ = std::thread([this] {
            ++counts_.Refreshed;
            pending_ = false;
        });
    }
    bool IsRefreshPending() override { return pending_; }
    void Terminate() override {}
    // Only counts the stop and reports success.
    bool Stop(uint32_t /*milliseconds*/) override
    {
        ++counts_.Stopped;
        return true;
    }

private:
    TCounts& counts_;
    std::atomic<bool> pending_{false};
    std::thread worker_;
};

class TStateInstance : public TRecordingInstance {
public:
    // Each call makes a new fake over the same Communication counts.
    std::unique_ptr<TCommunicationThread> MakeCommunicationThread(TDispatcher& /*dispatcher*/) override
    {
        return std::make_unique<TFakeCommunication>(Communication);
    }
    TFakeCommunication::TCounts Communication;
    TSQLInhouseState* GetInhouseState() override { return Inhouse; }
    TSQLWakeupCalls* GetWakeupCalls() override { return Wakeups; }
    TSQLGeneric* GetGeneric() override { return Generic; }
    TPmsLink* GetPmsLink() override { return Link; }
    void StartMessages() override { ++StartedMessages; }
    void RestartRemoteDevice(int32_t /*device*/) override { ++RestartedDevices; }
    std::atomic<int32_t> RestartedDevices{0};
    void DailyBackup() override { ++Backups; }
    // Without a connector it returns false and records nothing; otherwise it keeps the code in
    // Triggers.
    bool SendTriggerToAll(int32_t code) override
    {
        if (!HasConnector)
            return false;
        Triggers.push_back(code);
        return true;
    }

    // Set by SetUp to objects of the fixture; the instance does not own them.
    TSQLInhouseState* Inhouse = nullptr;
    TSQLWakeupCalls* Wakeups = nullptr;
    TSQLGeneric* Generic = nullptr;
    TPmsLink* Link = nullptr;
    std::atomic<int32_t> StartedMessages{0};
    int32_t Backups = 0;
    bool HasConnector = true;
    std::vector<int32_t> Triggers;
};

// An automate class of a test, as its dispatcher's maker makes it: stopped in the destructor
// of the class made, while the hooks its thread calls are still there.
template <typename Hooks>
class TMadeAutomate final : public Hooks {
public:
    TMadeAutomate(TDispatcher& dispatcher, int32_t number, int32_t automateClass)
        : Hooks(dispatcher, number, automateClass)
    {
    }
    // Stopping here, in the most derived destructor, ends the thread before the Hooks part it
    // calls into is destroyed. Stop waits without a limit.
    ~TMadeAutomate() override { this->Stop(platform::INFINITE); }
};

// The maker of an automate class of a test.
template <typename Hooks>
TAutomateMaker MakerOf()
{
    // Returns a maker for Makers or an automate recipe; each call of it builds a TMadeAutomate, so
    // every test automate stops itself when destroyed.
    return [](TDispatcher& dispatcher, int32_t number, int32_t automateClass) -> std::unique_ptr<TAutomate> {
        return std::make_unique<TMadeAutomate<Hooks>>(dispatcher, number, automateClass);
    };
}

// Records the project operations of the base's in-house and new-day work.
class TStateDispatcher : public TTestDispatcher {
public:
    using TTestDispatcher::TTestDispatcher;
    // Automates are stopped before this class's members (Makers, recorded lists, SoapAnswer) are
    // destroyed, since running automates may still reach them.
    ~TStateDispatcher() override { StopAutomates(); }

    // Numbers made by the test's own automates; others as the test dispatcher does.
    TAutomate* LoadAutomate(int32_t number, int32_t automateClass, int32_t messageId) override
    {
        // Numbers with a Makers entry are built with that maker through LoadWith; any other number
        // falls back to TTestDispatcher.
        const auto found = Makers.find(number);
        if (found == Makers.end())
            return TTestDispatcher::LoadAutomate(number, automateClass, messageId);
        TAutomateRecipe recipe;
        recipe.Make = found->second;
        return LoadWith(number, automateClass, messageId, recipe);
    }

    std::map<int32_t, TAutomateMaker> Makers;

    // Stored as YYYYMMDD text, for example 20261213 for the NewDay date.
    void OnNewDay(const xtime& pmsDate) override { NewDays.push_back(pmsDate.Format("%Y%m%d")); }
    void OnWakeupCall(const xstring& room, const TWakeupCall* /*pending*/, bool /*performed*/,
                      const TWakeupCall* /*next*/) override
    {
        WakeupCalls.push_back(room);
    }
    void OnWakeupCallExpired(const xstring& room, bool /*performed*/, const TWakeupCall* /*call*/) override
    {
        Expired.push_back(room);
    }

    // Set: the removal of a guest's message throws, as a failing project hook would.
    std::atomic<bool> ThrowOnMessageRemoved{false};
    void OnGuestMessageRemoved(const xstring& /*room*/, uint32_t /*resNo*/, int32_t /*number*/) override
    {
        if (ThrowOnMessageRemoved)
            throw std::runtime_error("message hook failed");
    }

    // The own SOAP server's calls of the project hook; SoapAnswer (unset: not handled) decides
    // the result and may answer on the connection.
    struct TSoapAsk {
        std::string Function;
        std::string Body;
        TSocketBase* Server = nullptr;
        TConnectionHandle Connection;
    };
    // Records the ask under SoapMutex, with an empty body when request is null. Returns false when
    // SoapAnswer is unset, otherwise SoapAnswer's result; server is dereferenced only in that
    // second case.
    bool HandleSoapAction(const THttpIncoming* request, const xstring& function, TSocketBase* server,
                          const TConnectionHandle& connection) override
    {
        {
            std::lock_guard<std::mutex> lock(SoapMutex);
            SoapAsks.push_back({function, request ? request->GetBody(true) : std::string(), server, connection});
        }
        return SoapAnswer && SoapAnswer(*server, connection);
    }
    // Returns a copy taken under the lock, so tests can read it while the server thread adds asks.
    std::vector<TSoapAsk> GetSoapAsks()
    {
        std::lock_guard<std::mutex> lock(SoapMutex);
        return SoapAsks;
    }
    std::function<bool(TSocketBase&, const TConnectionHandle&)> SoapAnswer;

    std::vector<std::string> NewDays;
    std::vector<std::string> WakeupCalls;
    std::vector<std::string> Expired;

private:
    std::mutex SoapMutex;
    std::vector<TSoapAsk> SoapAsks;
};

// One row of table Messages.
struct TOrderRow {
    int32_t MessageID = 0;
    int32_t Automate = 0;
    int32_t AutomateClass = 0;
    int32_t Client = 0;
    std::string Command;
    std::string Flags;
    int64_t ResNo = 0;
};

class TDispatcherStateTest : public testing::Test {
protected:
    // The time scale 0.01 shortens the timed waits of the code under test. The instance is fully
    // wired before the dispatcher is constructed with it and initialised.
    void SetUp() override
    {
        platform::SetTimeScale(0.01);
        db.Connection().Synchronous(0);
        instance.Config = db.Config.get();
        instance.Master = db.Master.get();
        instance.Scheduler = &scheduler;
        instance.Inhouse = db.Inhouse.get();
        instance.Wakeups = db.WakeupCalls.get();
        instance.Generic = db.Generic.get();
        instance.Link = &link;
        dispatcher = std::make_unique<TStateDispatcher>(&instance, board);
        dispatcher->Init();
    }
    void TearDown() override
    {
        // Opens the gates so any automate blocked on them can end; the dispatcher's reset stops
        // automates and would otherwise wait on them.
        board.InitGate.Set();
        board.HandleGate.Set();
        dispatcher.reset();
        // The scheduler is shut down only after the dispatcher, which may still queue tasks while
        // it is destroyed.
        scheduler.Shutdown();
        platform::SetTimeScale(1);
    }

    // Uses EXPECT rather than ASSERT for Decode, because a gtest ASSERT cannot be used in a
    // function that returns a value.
    static std::unique_ptr<THttpIncoming> Request(const std::string& function, const std::string& call)
    {
        const std::string body = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                                 "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                                 "<SOAP-ENV:Body>" +
                                 call + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
        // Content-Length is taken from body.size(), so the envelope must be complete before the
        // header is built.
        const std::string text = "POST /hv_soap HTTP/1.1\r\nHost: 127.0.0.1\r\nSOAPAction: \"" + function +
                                 "\"\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\n\r\n" + body;
        auto request = std::make_unique<THttpIncoming>(text.data(), static_cast<uint32_t>(text.size()));
        EXPECT_TRUE(request->Decode(true, false));
        return request;
    }

    // One info element of an authorization switch.
    static std::string Info(const std::string& name, uint32_t resNo, const std::string& room, int32_t check,
                            const std::string& extra = "", int32_t client = 1)
    {
        // RoomType is always 0. extra is placed inside the element, after StationID.
        return "<" + name + "><ResNo>" + std::to_string(resNo) + "</ResNo><GRXHotel>" + std::to_string(client) +
               "</GRXHotel><RoomNo>" + room + "</RoomNo><RoomType>0</RoomType><Check>" + std::to_string(check) +
               "</Check><StationID>5</StationID>" + extra + "</" + name + ">";
    }

    bool Dispatch(const std::string& function, const std::string& content)
    {
        const auto request = Request(function, "<" + function + ">" + content + "</" + function + ">");
        return dispatcher->DispatchRequest(request.get(), function);
    }
    bool CheckIn(uint32_t resNo, const std::string& room)
    {
        return Dispatch("AuthorizationSwitch", Info("AuthorizationInfo", resNo, room, 1));
    }
    bool CheckOut(uint32_t resNo, const std::string& extra = "")
    {
        // A check-out sends an empty room with check 0.
        return Dispatch("AuthorizationSwitch", Info("AuthorizationInfo", resNo, "", 0, extra));
    }

    std::vector<TOrderRow> Orders()
    {
        std::vector<TOrderRow> rows;
        SQLite::TSQLResult result = db.Connection().Query(
            "SELECT MessageID,Automate,AutomateClass,Client,Command,IFNULL(Flags,''),ResNo FROM 'Messages' ORDER BY Ref;");
        // The early return is needed because the do-while reads the first row before ever calling
        // Next.
        if (result.RowCount() == 0)
            return rows;
        do {
            TOrderRow row;
            row.MessageID = std::stoi(result.Get(0));
            row.Automate = std::stoi(result.Get(1));
            row.AutomateClass = std::stoi(result.Get(2));
            row.Client = std::stoi(result.Get(3));
            // IFNULL turns a missing Flags into '' in SQL; a null ResNo is read as 0.
            row.Command = result.Get(4) ? result.Get(4) : "";
            row.Flags = result.Get(5) ? result.Get(5) : "";
            row.ResNo = result.Get(6) ? std::stoll(result.Get(6)) : 0;
            rows.push_back(row);
        } while (result.Next());
        return rows;
    }
    // Orders appended from the given count on.
    std::vector<TOrderRow> OrdersFrom(size_t first)
    {
        std::vector<TOrderRow> rows = Orders();
        // The min clamp makes a count past the end give an empty vector instead of erasing beyond
        // end.
        rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(std::min(first, rows.size())));
        return rows;
    }
    // A failing ASSERT here returns only from this helper; the test itself goes on.
    void Exec(const std::string& sql) { ASSERT_EQ(db.Connection().Exec(sql), 0) << sql; }

    // Text of the first element of the key; read from the text, since the
    // store's keys include names such as "-RM" that a strict parser refuses.
    static std::string Key(const std::string& document, const std::string& key)
    {
        const std::string open = "<" + key + ">";
        const size_t start = document.find(open);
        if (start == std::string::npos)
            return "";
        const size_t end = document.find("</" + key + ">", start);
        return end == std::string::npos ? "" : document.substr(start + open.size(), end - start - open.size());
    }

    // The dispatcher is declared last, so it is destroyed before the board, link, instance,
    // scheduler and database it uses.
    TSchemaDatabase db;
    TScheduler scheduler{nullptr};
    TStateInstance instance;
    TFakePmsLink link;
    TStubBoard board;
    std::unique_ptr<TStateDispatcher> dispatcher;
};
