#pragma once
// The PMS link on a real configuration store, with a host that records what the link asks
// of the instance and the dispatcher, the fake PMS as a child process, and test automates
// that send through the link.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/src/generic/thread/wait_for.h"
#include "generic/xml/xmlwrapper.h"
#include "gwybase/src/project/automate/automate_fixture.h"
#include "pms_peer_process.h"
#include "platform/time_scale.h"
#include "project/halvik/halvik_client.h"
#include "project/halvik/halvik_communication.h"
#include "project/halvik/halvik_host.h"
#include "project/sqlite/sql/sql_config.h"

class TRecordingHalvikHost : public THalvikHost {
public:
    void Log(const xstring& text, int32_t level) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.emplace_back(level, text);
        }
        if (OnLog)
            OnLog(text);
    }
    TSQLConfig* GetConfig() override { return Config; }
    std::vector<int32_t> GetEnabledClients() override { return EnabledClients; }
    TScheduler* GetScheduler() override { return Scheduler; }
    bool IsStopping() override { return Stopping; }
    bool IsPaused() override { return Paused; }
    xstring GetInstanceName() override { return "gwy.2"; }
    int32_t GetInterfaceNumber() override { return 11; }
    xstring GetLogPath() override { return LogPath; }
    bool IsFunctionServer() override { return FunctionServerFlag; }
    bool IsInhouseInquiryOnFunctionServer() override { return InhouseOnFunction; }
    bool TriggerFunction(int32_t code, int32_t parameter) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        commands.emplace_back(code, parameter);
        return true;
    }
    void TriggerGuiEvent(int32_t code, int32_t data) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.emplace_back(code, data);
    }
    void EmergencyShutdown(const xstring& text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        emergencies.push_back(text);
    }
    void RestartInterface(bool) override { ++Restarts; }
    void CheckBackgroundWorker() override { ++BackgroundChecks; }
    int64_t CountOrders(int32_t) override { return Orders; }
    bool HasOrders(int32_t messageId, int32_t client) override
    {
        return messageId == 12 && std::find(InquiryClients.begin(), InquiryClients.end(), client) != InquiryClients.end();
    }
    void OnServerId(int32_t client) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        serverIds.push_back(client);
    }
    bool SupportsRoomStatus() override { return false; }
    TDispatcher* GetDispatcher() override { return Dispatcher; }
    xstring GetWebUrl() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return WebUrl;
    }
    void SetWebUrl(const xstring& url)
    {
        std::lock_guard<std::mutex> lock(mutex);
        WebUrl = url;
    }

    size_t Count(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(mutex);
        size_t found = 0;
        for (const auto& [level, text] : lines)
            found += text.find(part) != std::string::npos ? 1 : 0;
        return found;
    }
    // Level of the first line that contains part; -1 when there is none.
    int32_t LevelOf(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [level, text] : lines)
            if (text.find(part) != std::string::npos)
                return level;
        return -1;
    }
    bool WaitForLine(const std::string& part, size_t count = 1, uint32_t milliseconds = kTestPatienceMs)
    {
        return WaitFor([&] { return Count(part) >= count; }, milliseconds);
    }
    std::string AllLines()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::string all;
        for (const auto& [level, text] : lines)
            all += "[" + std::to_string(level) + "] " + text + "\n";
        return all;
    }
    size_t EventCount(int32_t code, int32_t data)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return size_t(std::count(events.begin(), events.end(), std::make_pair(code, data)));
    }
    size_t CommandCount(int32_t code)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return size_t(std::count_if(commands.begin(), commands.end(), [code](const auto& c) { return c.first == code; }));
    }
    std::vector<int32_t> ServerIds()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return serverIds;
    }
    std::vector<xstring> Emergencies()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return emergencies;
    }

    // Runs on the logging thread after the line is recorded; set before the link starts.
    std::function<void(const xstring&)> OnLog;
    TSQLConfig* Config = nullptr;
    TScheduler* Scheduler = nullptr;
    TDispatcher* Dispatcher = nullptr;
    std::vector<int32_t> EnabledClients{1};
    std::vector<int32_t> InquiryClients;
    std::atomic<bool> Stopping{false};
    std::atomic<bool> Paused{false};
    xstring LogPath;
    bool FunctionServerFlag = false;
    bool InhouseOnFunction = false;
    int64_t Orders = 3;
    std::atomic<int> Restarts{0};
    std::atomic<int> BackgroundChecks{0};

private:
    std::mutex mutex;
    std::vector<std::pair<int32_t, xstring>> lines;
    std::vector<std::pair<int32_t, int32_t>> commands;
    std::vector<std::pair<int32_t, int32_t>> events;
    std::vector<xstring> emergencies;
    std::vector<int32_t> serverIds;
    xstring WebUrl;
};

// Logs in and waits until every client is logged in. At a shortened time scale the limit for
// the PMS answer is short enough for a loaded machine to miss it: a log-in cut that way is
// asked again.
inline bool LogInAskingAgain(THalvikCommunication& link, TRecordingHalvikHost& host,
                             const std::vector<int32_t>& clients = {1})
{
    const std::string cut = "halvik: no answer over socket ";
    size_t cuts = host.Count(cut);
    link.Login();
    return WaitFor([&] {
        if (std::all_of(clients.begin(), clients.end(), [&](int32_t client) { return link.IsLoggedIn(client); }))
            return true;
        if (host.Count(cut) > cuts) {
            cuts = host.Count(cut);
            link.Login();
        }
        return false;
    });
}

// A test automate that counts how each request ended: answered or woken without answer.
class TSendingAutomate : public TTestAutomate {
public:
    using TTestAutomate::TTestAutomate;
    // The thread calls virtual hooks: it ends before this object goes.
    ~TSendingAutomate() override { Stop(platform::INFINITE); }

    std::atomic<int> Sent{0};
    std::atomic<int> Answered{0};
    std::atomic<int> Woken{0};
    // Set: a wake-up sends again at once and a refused send again after a short pause,
    // instead of the order's retry with its back-off.
    std::function<void(TSendingAutomate&)> Resend;

protected:
    void Retry() override
    {
        ++Woken;
        if (Resend)
            Resend(*this);
        else
            TTestAutomate::Retry();
    }
    void OnTimeout() override
    {
        if (Resend && GetStateName() == "pause")
            Resend(*this);
        else
            TTestAutomate::OnTimeout();
    }
};

class THalvikTest : public TMessagesTest {
protected:
    void SetUp() override
    {
        TMessagesTest::SetUp();
        platform::SetTimeScale(0.01);
        halvikHost.Config = config.get();
        halvikHost.Scheduler = &scheduler;
        halvikHost.LogPath = folder.Path() + "/";
        automateHost.Messages = &Queue();
        peer = std::make_unique<TPmsPeer>();
        ASSERT_TRUE(peer->Running());
        config->SetValue("System", "StationNumber", "11");
        config->SetValue("ComServer", "IP", "127.0.0.1");
        config->SetValue("ComServer", "Port", std::to_string(peer->Port()));
        link = std::make_unique<THalvikCommunication>(halvikHost);
    }

    void TearDown() override
    {
        for (const auto& automate : automates)
            automate->Stop(platform::INFINITE);
        if (link)
            link->RemoveAutomate(7, 1);
        automates.clear();
        // A task under way uses the link and may add the next one: none is left when it goes.
        EXPECT_TRUE(WaitFor(
            [&] {
                scheduler.RemoveTask("_gwy_*");
                scope_lock lock(scheduler);
                const auto& tasks = scheduler.GetTasks();
                return std::none_of(tasks.begin(), tasks.end(),
                                    [](const auto& task) { return task->Name.rfind("_gwy_", 0) == 0; });
            },
            20000));
        link.reset();
        peer.reset();
        TMessagesTest::TearDown();
        platform::SetTimeScale(1);
    }

    // Started and logged in once; the PMS answered the log-in of each of the clients.
    void StartLoggedIn(const std::vector<int32_t>& clients = {1})
    {
        ASSERT_TRUE(link->Start()) << halvikHost.AllLines();
        ASSERT_TRUE(LogInAskingAgain(*link, halvikHost, clients)) << halvikHost.AllLines();
    }

    // An automate whose every order sends one request of the action through client 1; an
    // answer finishes the order unless keepSending, which sends the next request at once.
    TSendingAutomate& MakeSender(const std::string& action = "Ping", bool keepSending = false)
    {
        auto automate = std::make_unique<TSendingAutomate>(automateHost, std::vector<int32_t>{3});
        TSendingAutomate& made = *automate;
        made.AnswerTimeout = 600000;
        made.OnInit = [](TTestAutomate& a) { a.AddState("pause"); };
        if (keepSending)
            made.Resend = [this, action](TSendingAutomate& a) { Send(a, action); };
        made.OnHandle = [this, action](TTestAutomate& a) { Send(static_cast<TSendingAutomate&>(a), action); };
        made.OnAnswer = [this, action, keepSending](TTestAutomate& a) {
            auto& sender = static_cast<TSendingAutomate&>(a);
            ++sender.Answered;
            a.Note("answer " + a.Response->GetRootName());
            if (keepSending)
                Send(sender, action);
            else
                a.ChangeToIdleState(TAutomate::REASON_DONE);
        };
        EXPECT_TRUE(made.Start());
        automates.push_back(std::move(automate));
        return made;
    }

    void Send(TSendingAutomate& automate, const std::string& action)
    {
        if (quiet) {
            automate.ChangeToIdleState(TAutomate::REASON_DONE);
            return;
        }
        automate.ChangeState("wait answer", automate.AnswerTimeout);
        XXML request;
        request.AddTag(action, "GRXHotel", "1");
        const std::shared_ptr<THalvikClient> client = link->GetClient(1);
        if (client && client->SendRequest(&request, &automate)) {
            ++automate.Sent;
            return;
        }
        if (automate.Resend)
            automate.ChangeState("pause", 10);
        else
            automate.ChangeToIdleState(TAutomate::REASON_RETRY);
    }

    // Queues an order for the automate and hands it over as the dispatcher thread does.
    int32_t Hand(TSendingAutomate& automate, int32_t queueClient = 0)
    {
        const int32_t ref = Queue().Append(3, 7, 1, 1, queueClient, "<Flags/>", "", 0, 0, 0);
        EXPECT_NE(ref, 0);
        EXPECT_TRUE(WaitFor([&] {
            scope_lock lock(Queue());
            return automate.TryAssignMessage(Entry(ref));
        }));
        return ref;
    }

    std::string Stored(const std::string& section, const std::string& key)
    {
        xstring value;
        config->GetString(section, key, value, "");
        return value;
    }

    // Seconds until the pending task of that name is due; -1000 when there is none.
    static constexpr int64_t kNoPendingTask = -1000;
    // Seconds until the pending task of that name is due; kNoPendingTask when none waits.
    int64_t TaskDelay(const std::string& name)
    {
        scope_lock lock(scheduler);
        for (const auto& task : scheduler.GetTasks())
            if (task->Name == name && task->State == TTask::PENDING)
                return -task->DueTime.SecondsSince();
        return kNoPendingTask;
    }
    // Whether the pending task of that name is due seconds after some moment from since on,
    // when the code under test added it: however long a loaded machine made the test since
    // then, that time is allowed for.
    testing::AssertionResult DueIn(const std::string& name, int64_t seconds, const xtime& since)
    {
        scope_lock lock(scheduler);
        for (const auto& task : scheduler.GetTasks())
            if (task->Name == name && task->State == TTask::PENDING) {
                const int64_t fromNow = -task->DueTime.MillisecondsSince();
                const int64_t fromSince = since.MillisecondsSince() + fromNow;
                if (fromNow - 1000 <= seconds * 1000 && seconds * 1000 <= fromSince + 1000)
                    return testing::AssertionSuccess();
                return testing::AssertionFailure() << name << " due in " << fromNow << " ms, " << fromSince
                                                   << " ms after " << since.Format("%H:%M:%S.%s");
            }
        return testing::AssertionFailure() << "no pending task " << name;
    }

    TRecordingHalvikHost halvikHost;
    TRecordingAutomateHost automateHost;
    std::unique_ptr<TPmsPeer> peer;
    std::unique_ptr<THalvikCommunication> link;
    std::vector<std::unique_ptr<TSendingAutomate>> automates;
    // Senders finish their orders instead of sending.
    std::atomic<bool> quiet{false};
};
