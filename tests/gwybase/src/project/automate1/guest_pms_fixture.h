#pragma once
// The request automates on the real dispatcher thread and a full database, sending through
// the real PMS link to the fake PMS (tests/peers/pms_peer.py), which answers each action
// with the bodies a test sets and records every request byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/src/generic/thread/wait_for.h"
#include "gwybase/src/project/dispatcher/dispatcher_state_fixture.h"
#include "gwybase/src/project/halvik/halvik_fixture.h"
#include "project/dispatcher/messages.h"
#include "project/dispatcher/pms_link_adapter.h"

// Records the guest message hooks as "removed 3", "added 3", "all removed".
class THookDispatcher : public TStateDispatcher {
public:
    using TStateDispatcher::TStateDispatcher;
    ~THookDispatcher() override { StopAutomates(); }

    void OnGuestMessageRemoved(const xstring& room, uint32_t resNo, int32_t number) override
    {
        Note("removed " + std::to_string(number) + " " + room + " " + std::to_string(resNo));
    }
    void OnGuestMessageAdded(const xstring& room, uint32_t resNo, int32_t number) override
    {
        Note("added " + std::to_string(number) + " " + room + " " + std::to_string(resNo));
    }
    void OnGuestMessagesRemoved(const xstring& room, uint32_t resNo) override
    {
        Note("all removed " + room + " " + std::to_string(resNo));
    }
    std::vector<std::string> Hooks()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return hooks;
    }

private:
    void Note(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        hooks.push_back(text);
    }
    std::mutex mutex;
    std::vector<std::string> hooks;
};

class TGuestPmsTest : public TDispatcherStateTest {
protected:
    void SetUp() override
    {
        TDispatcherStateTest::SetUp();
        dispatcher.reset();
        auto hooked = std::make_unique<THookDispatcher>(&instance, board);
        hooks = hooked.get();
        dispatcher = std::move(hooked);
        dispatcher->Init();
        peer = std::make_unique<TPmsPeer>();
        ASSERT_TRUE(peer->Running());
        db.Config->SetValue("System", "StationNumber", StationNumber);
        db.Config->SetValue("ComServer", "IP", "127.0.0.1");
        db.Config->SetValue("ComServer", "Port", std::to_string(peer->Port()));
        halvikHost.Config = db.Config.get();
        halvikHost.Scheduler = &scheduler;
        halvikHost.Dispatcher = dispatcher.get();
        halvikHost.LogPath = db.Folder.Path() + "/";
        pmsLink = std::make_unique<THalvikCommunication>(halvikHost);
        ASSERT_TRUE(pmsLink->Start()) << halvikHost.AllLines();
        ASSERT_TRUE(LogInAskingAgain(*pmsLink, halvikHost)) << halvikHost.AllLines();
        adapter = std::make_unique<TPmsLinkAdapter>(*pmsLink);
        instance.Link = adapter.get();
    }
    void TearDown() override
    {
        board.InitGate.Set();
        board.HandleGate.Set();
        // The link first: it wakes the automates that still wait for an answer while they exist.
        if (pmsLink)
            pmsLink->Stop();
        dispatcher.reset();
        scheduler.RemoveTask("_gwy_*");
        instance.Link = nullptr;
        adapter.reset();
        pmsLink.reset();
        peer.reset();
        TDispatcherStateTest::TearDown();
    }

    // The PMS answers the action with these SOAP bodies in turn (the last one stays).
    void Answer(const std::string& action, const std::vector<std::string>& bodies)
    {
        Json::Value message = TPmsPeer::Message("answer");
        message["action"] = action;
        message["bodies"] = Json::Value(Json::arrayValue);
        for (const std::string& body : bodies)
            message["bodies"].append(body);
        ASSERT_TRUE(peer->Command(message)["ok"].asBool());
    }
    int32_t Queue(int32_t messageId, int32_t automate, const std::string& command, int32_t resNo = 4711)
    {
        const int32_t ref = dispatcher->GetMessages()->Append(messageId, automate, 1, 1, 0, command, "", resNo, 0, 0);
        EXPECT_NE(ref, 0);
        dispatcher->GetMessages()->GetRunningEvent().Set();
        return ref;
    }
    // The SOAP body of every request of the action, in the order received.
    std::vector<std::string> Sent(const std::string& action)
    {
        std::vector<std::string> bodies;
        const int count = peer->Count();
        for (int i = 0; i < count; ++i) {
            const std::string request = peer->Request(i);
            const std::string open = "<SOAP-ENV:Body>\r";
            const size_t start = request.find(open);
            const size_t end = request.find("\r</SOAP-ENV:Body>");
            if (start == std::string::npos || end == std::string::npos)
                continue;
            const std::string body = request.substr(start + open.size(), end - start - open.size());
            if (body.rfind("<" + action + ">", 0) == 0)
                bodies.push_back(body);
        }
        return bodies;
    }
    bool WaitForOrders(const std::function<bool(const std::vector<TOrderRow>&)>& condition)
    {
        return WaitFor([&] { return condition(Orders()); });
    }
    bool WaitUntilNoOrder(int32_t automate)
    {
        return WaitForOrders([automate](const auto& rows) {
            for (const TOrderRow& row : rows)
                if (row.Automate == automate)
                    return false;
            return true;
        });
    }
    static bool Has(const std::vector<TOrderRow>& rows, int32_t messageId, int32_t automate)
    {
        for (const TOrderRow& row : rows)
            if (row.MessageID == messageId && row.Automate == automate)
                return true;
        return false;
    }
    std::string AllLines()
    {
        std::string all;
        for (const auto& [level, text] : instance.Recorded.Lines())
            all += "[" + std::to_string(level) + "] " + text + "\n";
        return all;
    }

    // Every log line of the automates, the queue and the PMS link.
    std::string EveryLine() { return AllLines() + halvikHost.AllLines(); }

    // This station's number; a fixture sets it in its constructor.
    std::string StationNumber = "11";
    TRecordingHalvikHost halvikHost;
    std::unique_ptr<TPmsPeer> peer;
    std::unique_ptr<THalvikCommunication> pmsLink;
    std::unique_ptr<TPmsLinkAdapter> adapter;
    THookDispatcher* hooks = nullptr;
};
