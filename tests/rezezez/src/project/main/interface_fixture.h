/*
 * Runs the interface's Run loop on its own thread against a temporary data folder, and lets tests
 * poll the log file that run writes. StartRun builds the interface, swaps in an optional link and
 * the recording GUI before the thread starts, then blocks until the log shows the service port.
 * TearDown sets StopEvent, joins the thread, destroys the interface and restores the time scale
 * and console echo. The log helpers reread the whole file on every call.
 */
#pragma once
// This build's interface run on a thread of the test with a recording web interface, its log
// read from the data folder, and time limits scaled down.
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "base/src/generic/thread/wait_for.h"
#include "gwybase/src/project/instance/instance_fakes.h"
#include "platform/time_scale.h"
#include "project/main/interface.h"

// The using-declarations make these protected members public, so a test can replace them before
// Run starts.
class TTestInterface : public TInterface {
public:
    TTestInterface() : TInterface("Rezezez") {}
    using TInstance::Gui;
    using TInstance::HalvikLink;
    using TInstance::Host;
};

class InterfaceFixture : public testing::Test {
protected:
    void SetUp() override
    {
        ConsoleEcho = false;
        // TearDown sets the scale back to 0, so one test's setting never leaks into the next.
        platform::SetTimeScale(0.01);
    }
    void TearDown() override
    {
        // The thread is joinable only after StartRun. Run ends when StopEvent is set, so the event
        // must be set before join, or join would block.
        if (runner_.joinable()) {
            interface_->StopEvent.Set();
            runner_.join();
        }
        // The interface is reset only after the join, so the runner thread never touches a
        // destroyed object.
        interface_.reset();
        platform::SetTimeScale(0);
        ConsoleEcho = true;
    }

    // link: a stand-in for the PMS link; none keeps the interface's own.
    TTestInterface& StartRun(std::unique_ptr<TInstanceLink> link = nullptr)
    {
        interface_ = std::make_unique<TTestInterface>();
        if (link)
            interface_->HalvikLink = std::move(link);
        interface_->Gui = std::make_unique<TRecordingGui>();
        runner_ = std::thread([this] { interface_->Run(xtokens(("-c --f " + folder_.Path()).c_str(), " ")); });
        EXPECT_TRUE(WaitLog("service port: ")) << RunLog();
        return *interface_;
    }
    std::string RunLog() const
    {
        std::ifstream in(folder_.Path() + "/logs/test_instance.log", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    size_t LogCount(const std::string& text) const
    {
        const std::string log = RunLog();
        size_t found = 0;
        // Searching again from at + 1 counts overlapping matches: "aa" in "aaa" counts 2.
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++found;
        return found;
    }
    bool WaitLog(const std::string& text, size_t count = 1) const
    {
        return WaitFor([&] { return LogCount(text) >= count; });
    }

    TSqlTestFolder folder_;
    std::unique_ptr<TTestInterface> interface_;
    std::thread runner_;
};
