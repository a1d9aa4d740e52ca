#pragma once
// The PMS link with its own SOAP server in front of the state tests' dispatcher, on a full
// database: PMS calls come in over a real loopback connection.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gwybase/src/project/dispatcher/dispatcher_state_fixture.h"
#include "gwybase/src/project/halvik/halvik_fixture.h"
#include "gwybase/src/project/halvik/http_caller.h"

class TDispatchedLinkTest : public TDispatcherStateTest {
protected:
    // Starts the link with the host as the test has set it up.
    void SetUp() override
    {
        TDispatcherStateTest::SetUp();
        host.Config = db.Config.get();
        host.Scheduler = &scheduler;
        host.Dispatcher = dispatcher.get();
        db.Config->SetValue("System", "StationNumber", "11");
        link = std::make_unique<THalvikCommunication>(host);
        ASSERT_TRUE(link->Start()) << host.AllLines();
    }
    void TearDown() override
    {
        link.reset();
        TDispatcherStateTest::TearDown();
    }
    // The PMS's call of the function with that call element, and the server's answer.
    halviktest::THttpReply Call(const std::string& function, const std::string& call)
    {
        const auto request = Request(function, call);
        return halviktest::CallHttp(uint16_t(link->GetServerPort()), std::string(request->Data.get(), request->Length));
    }

    TRecordingHalvikHost host;
    std::unique_ptr<THalvikCommunication> link;
};
