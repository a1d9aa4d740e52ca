#pragma once
// A test automate with scripted handlers, a host that records what the automate asks of the
// dispatcher and the instance, and a real message queue on a temp database file.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/src/generic/thread/wait_for.h"
#include "generic/xml/xmlwrapper.h"
#include "gwybase/src/project/dispatcher/messages_fixture.h"
#include "platform/time_scale.h"
#include "project/automate/automate_ex.h"
#include "project/automate/automate_host.h"
#include "project/automate/hold_event.h"

// Records log lines, instance commands and emergency shutdowns.
class TRecordingAutomateHost : public TAutomateHost {
public:
    void Log(const xstring& text, int32_t level) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.emplace_back(level, text);
    }
    TMessages* GetMessages() override { return Messages; }
    THoldEvent& GetHoldEvent() override { return Hold; }
    bool TriggerFunction(int32_t code, int32_t parameter) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        commands.emplace_back(code, parameter);
        return true;
    }
    void EmergencyShutdown(const xstring& text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        emergencies.push_back(text);
    }
    int32_t GetFirstClient() override { return FirstClient; }

    std::vector<std::pair<int32_t, xstring>> Lines()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    // Texts of the lines that contain part, in order.
    std::vector<std::string> LinesWith(const std::string& part)
    {
        std::vector<std::string> found;
        for (const auto& [level, text] : Lines())
            if (text.find(part) != std::string::npos)
                found.push_back(text);
        return found;
    }
    bool WaitForLine(const std::string& part, size_t count = 1, uint32_t milliseconds = kTestPatienceMs)
    {
        return WaitFor([&] { return LinesWith(part).size() >= count; }, milliseconds);
    }
    // Level of the first line equal to text; -1 when there is none.
    int32_t LevelOf(const std::string& text)
    {
        for (const auto& [level, line] : Lines())
            if (line == text)
                return level;
        return -1;
    }
    size_t CommandCount(int32_t code)
    {
        std::lock_guard<std::mutex> lock(mutex);
        size_t count = 0;
        for (const auto& command : commands)
            count += command.first == code ? 1 : 0;
        return count;
    }
    std::vector<xstring> Emergencies()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return emergencies;
    }

    TMessages* Messages = nullptr;
    THoldEvent Hold;
    int32_t FirstClient = 0;

private:
    std::mutex mutex;
    std::vector<std::pair<int32_t, xstring>> lines;
    std::vector<std::pair<int32_t, int32_t>> commands;
    std::vector<xstring> emergencies;
};

// Handlers write to a journal; a test may script them. Hooks run on the automate thread
// under its lock.
template <class TBase> class TScriptedAutomate : public TBase {
public:
    using THook = std::function<void(TScriptedAutomate&)>;

    TScriptedAutomate(TAutomateHost& host, std::vector<int32_t> accepted, int32_t idleTimeout = 3600000)
        : TBase(host, 7, 1), accepted_(std::move(accepted))
    {
        this->IdleTimeout = idleTimeout;
    }
    ~TScriptedAutomate() override { this->Stop(platform::INFINITE); }

    void Note(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        journal_.push_back(entry);
    }
    std::vector<std::string> Journal()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return journal_;
    }
    size_t CountOf(const std::string& entry)
    {
        size_t count = 0;
        for (const std::string& noted : Journal())
            count += noted == entry ? 1 : 0;
        return count;
    }
    bool WaitForEntry(const std::string& entry, size_t count = 1, uint32_t milliseconds = kTestPatienceMs)
    {
        return WaitFor([&] { return CountOf(entry) >= count; }, milliseconds);
    }

    // Access for hooks.
    using TBase::AddState;
    using TBase::ChangeToIdleState;
    using TBase::Event;
    using TBase::Packets;
    using TBase::Response;
    int32_t Retries() const { return this->RetryCount; }

    THook OnHandle;    // default: the state "wait answer" for AnswerTimeout
    THook OnAnswer;    // default: the base handler (logs, finishes)
    THook OnPackets;   // default: the base handler
    THook OnUser;      // default: nothing
    THook OnInit;      // after the states are registered
    int32_t AnswerTimeout = 30000;

protected:
    void Init() override
    {
        this->MessageIDs = accepted_;
        this->AddState("wait answer");
        if (OnInit)
            OnInit(*this);
    }
    void HandleBufferedMessage() override
    {
        Note("handle");
        if (OnHandle)
            OnHandle(*this);
        else
            this->ChangeState("wait answer", AnswerTimeout);
    }
    void HandleDeviceMessage() override
    {
        Note("answer");
        if (OnAnswer)
            OnAnswer(*this);
        else
            TBase::HandleDeviceMessage();
    }
    void OnPacket() override
    {
        Note("packets");
        if (OnPackets)
            OnPackets(*this);
        else
            TBase::OnPacket();
    }
    void OnUserEvent() override
    {
        Note("user");
        if (OnUser)
            OnUser(*this);
    }
    void OnTimeout() override
    {
        Note("timeout " + this->GetStateName());
        TBase::OnTimeout();
    }
    void Process() override { Note("process"); }

private:
    std::vector<int32_t> accepted_;
    std::mutex mutex_;
    std::vector<std::string> journal_;
};

using TTestAutomate = TScriptedAutomate<TAutomate>;

class TAutomateTest : public TMessagesTest {
protected:
    static constexpr int32_t kAccepted = 3;

    void SetUp() override
    {
        TMessagesTest::SetUp();
        platform::SetTimeScale(0.01);
        automateHost.Messages = &Queue();
    }
    void TearDown() override
    {
        automate.reset();
        TMessagesTest::TearDown();
        platform::SetTimeScale(1);
    }

    // Made and started; configure hooks through prepare before the thread runs.
    TTestAutomate& Make(const std::function<void(TTestAutomate&)>& prepare = nullptr,
                        std::vector<int32_t> accepted = {kAccepted}, int32_t idleTimeout = 3600000)
    {
        automate = std::make_unique<TTestAutomate>(automateHost, std::move(accepted), idleTimeout);
        if (prepare)
            prepare(*automate);
        EXPECT_TRUE(automate->Start());
        return *automate;
    }

    // Queues an order for automate 7.1 and hands it over as the dispatcher thread does.
    int32_t Hand(int32_t messageId = kAccepted, const std::string& command = "<Flags><RN>42</RN></Flags>")
    {
        const int32_t ref = Queue().Append(messageId, 7, 1, 1, 0, command, "", 42, 0, 0);
        EXPECT_NE(ref, 0);
        EXPECT_TRUE(WaitFor([&] {
            scope_lock lock(Queue());
            return automate->TryAssignMessage(Entry(ref));
        }));
        return ref;
    }

    // True while the row of the order is neither deleted nor finished.
    bool IsOpen(int32_t ref)
    {
        return Value("SELECT count(*) FROM 'Messages' WHERE TimeStamp NOT NULL AND Ref=" + std::to_string(ref) +
                     ";") == "1";
    }

    std::string Line(const std::string& text) { return "automate: 7.1 " + text; }

    TRecordingAutomateHost automateHost;
    std::unique_ptr<TTestAutomate> automate;
};
