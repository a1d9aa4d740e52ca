/*
 * Provides a fixture that connects the dispatcher from the state fixture to a fake PMS over the
 * real PMS link, so request automates send real SOAP requests and the tests read back what was
 * received. SetUp starts the fake PMS peer, points the config at its port, starts the link and
 * logs in; the link's server-id reports reach the dispatcher through the forwarding host. Tests
 * first set the PMS answers with Answer and queue orders with Queue, then call Run, and then poll
 * the order queue or the peer's received requests. Hold keeps an automate's orders in the queue so
 * their contents can be checked.
 */
#pragma once
// The request automates as the factory makes them, run by the real dispatcher thread on a
// full database and sending through the real PMS link to the fake PMS.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/src/generic/thread/wait_for.h"
#include "gwybase/src/project/dispatcher/dispatcher_state_fixture.h"
#include "gwybase/src/project/halvik/halvik_fixture.h"
#include "project/dispatcher/messages.h"
#include "project/dispatcher/pms_link_adapter.h"

// Hands the link's server-id reports on to the dispatcher, as the instance does.
class TForwardingPmsHost : public TRecordingHalvikHost {
public:
    // Records the report as the base host does, then passes it on only while a dispatcher is set.
    void OnServerId(int32_t client) override
    {
        TRecordingHalvikHost::OnServerId(client);
        if (TDispatcher* const target = Forward.load())
            target->OnServerId(client);
    }
    // Atomic because TearDown clears it while the link can still report from its own thread.
    std::atomic<TDispatcher*> Forward{nullptr};
};

class TRequestPmsTest : public TDispatcherStateTest {
protected:
    static constexpr uint32_t kWait = kTestPatienceMs;

    void SetUp() override
    {
        TDispatcherStateTest::SetUp();
        // With Stubs cleared, orders are handled only by the factory's makers.
        dispatcher->Stubs.clear();
        peer = std::make_unique<TPmsPeer>();
        ASSERT_TRUE(peer->Running());
        db.Config->SetValue("System", "StationNumber", "11");
        db.Config->SetValue("ComServer", "IP", "127.0.0.1");
        // The link is pointed at the fake PMS's own port before it starts.
        db.Config->SetValue("ComServer", "Port", std::to_string(peer->Port()));
        pmsHost.Config = db.Config.get();
        pmsHost.Scheduler = &scheduler;
        pmsHost.LogPath = db.Folder.Path() + "/";
        pmsLink = std::make_unique<THalvikCommunication>(pmsHost);
        adapter = std::make_unique<TPmsLinkAdapter>(*pmsLink);
        instance.Link = adapter.get();
        // Set before Start, so server-id reports from the first login reach the dispatcher.
        pmsHost.Forward = dispatcher.get();
        ASSERT_TRUE(pmsLink->Start()) << pmsHost.AllLines();
        // A failed start or login prints every line the host recorded.
        ASSERT_TRUE(LogInAskingAgain(*pmsLink, pmsHost)) << pmsHost.AllLines();
    }

    void TearDown() override
    {
        // Cleared first, so no report reaches a dispatcher that is being torn down.
        pmsHost.Forward = nullptr;
        if (pmsLink)
            for (int32_t number = 1; number <= 36; ++number)
                pmsLink->RemoveAutomate(number, 1);
        scheduler.RemoveTask("_gwy_*");
        TDispatcherStateTest::TearDown();
        pmsLink.reset();
        adapter.reset();
        peer.reset();
    }

    // Orders for the automate stay in the queue: the factory makes none for it.
    void Hold(int32_t automate)
    {
        // Replaces any maker for that number; erasing the entry, as one test does, lets its orders
        // run again.
        dispatcher->Makers[automate] = [](TDispatcher&, int32_t, int32_t) { return std::unique_ptr<TAutomate>(); };
    }

    int32_t Queue(int32_t messageId, int32_t automate, const std::string& command, int32_t resNo = 4711,
                  const std::string& flags = "")
    {
        const int32_t ref = dispatcher->GetMessages()->Append(messageId, automate, 1, 1, 0, command, flags, resNo, 0, 0);
        // EXPECT rather than ASSERT so the reference, 0 on failure, is still returned.
        EXPECT_NE(ref, 0);
        return ref;
    }
    void Run() { dispatcher->GetMessages()->GetRunningEvent().Set(); }

    // The PMS answers the action with these SOAP bodies in turn (the last one stays).
    void Answer(const std::string& action, const std::vector<std::string>& bodies)
    {
        // An empty bodies list is still sent, as an empty array.
        Json::Value message = TPmsPeer::Message("answer");
        message["action"] = action;
        message["bodies"] = Json::Value(Json::arrayValue);
        for (const std::string& body : bodies)
            message["bodies"].append(body);
        peer->Command(message);
    }

    // The request documents of the action the PMS received, in order: the element inside
    // the SOAP body, byte for byte.
    std::vector<std::string> Requests(const std::string& action)
    {
        std::vector<std::string> found;
        // Each received request is fetched by index with its own command to the peer.
        const int count = peer->Count();
        for (int i = 0; i < count; ++i) {
            Json::Value message = TPmsPeer::Message("request");
            message["index"] = i;
            const Json::Value answer = peer->Command(message);
            if (answer["action"].asString() != action)
                continue;
            const std::string request = Base64Decode(answer["base64"].asString());
            const std::string open = "<SOAP-ENV:Body>\r";
            // The element lies between "<SOAP-ENV:Body>\r" and "\r</SOAP-ENV:Body>"; a request
            // missing either marker is skipped.
            const size_t start = request.find(open);
            const size_t end = request.find("\r</SOAP-ENV:Body>");
            if (start != std::string::npos && end != std::string::npos && end > start)
                found.push_back(request.substr(start + open.size(), end - start - open.size()));
        }
        return found;
    }
    bool WaitForRequests(const std::string& action, size_t count)
    {
        return WaitFor([&] { return Requests(action).size() >= count; }, kWait);
    }

    bool WaitForOrders(const std::function<bool(const std::vector<TOrderRow>&)>& condition)
    {
        return WaitFor([&] { return condition(Orders()); }, kWait);
    }
    static size_t CountOf(const std::vector<TOrderRow>& rows, int32_t messageId, int32_t automate)
    {
        size_t count = 0;
        for (const TOrderRow& row : rows)
            count += row.MessageID == messageId && row.Automate == automate ? 1 : 0;
        return count;
    }
    // The orders of that kind and automate, in queue order.
    std::vector<TOrderRow> OrdersOf(int32_t messageId, int32_t automate)
    {
        std::vector<TOrderRow> found;
        for (const TOrderRow& row : Orders())
            if (row.MessageID == messageId && row.Automate == automate)
                found.push_back(row);
        return found;
    }
    // Often used after Run to wait until every order of one kind for one automate has been
    // processed.
    bool WaitUntilGone(int32_t messageId, int32_t automate)
    {
        return WaitForOrders([&](const auto& rows) { return CountOf(rows, messageId, automate) == 0; });
    }

    // Given the config, scheduler and log folder in SetUp before the link is built from it.
    TForwardingPmsHost pmsHost;
    std::unique_ptr<TPmsPeer> peer;
    std::unique_ptr<THalvikCommunication> pmsLink;
    // The adapter wraps the link and is what the instance sends through.
    std::unique_ptr<TPmsLinkAdapter> adapter;
};
