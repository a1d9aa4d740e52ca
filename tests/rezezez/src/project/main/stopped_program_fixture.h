#pragma once
// The built program started with "--stop" over a data folder of its own: its web server
// listens while its interface stays inactive.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "base/src/generic/thread/wait_for.h"
#include "gwybase/src/project/gui/gui_test_support.h"
#include "rezezez/src/project/automate/road_fixture.h"
#include "rezezez/src/project/main/program_process.h"

class TStoppedProgramTest : public testing::Test, public guitest::TWebClient {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(Work());
        std::filesystem::create_directories(Data());
    }
    int Port() const override { return port_; }
    std::string Work() const { return folder_.File("work"); }
    std::string Data() const { return folder_.File("data"); }
    std::string LogFile() const { return Data() + "/logs/Rezezez.log"; }
    std::string Log() const { return TProgramProcess::ReadText(LogFile()); }
    size_t LogCount(const std::string& text) const { return TProgramProcess::CountIn(Log(), text); }

    // A run with these environment variables, its standard output in the file output.
    std::unique_ptr<TProgramProcess> Run(const std::string& output, const std::vector<std::string>& environment)
    {
        return Run(output, {"-c", "--f", Data(), "--stop"}, environment);
    }
    // A run with these options.
    std::unique_ptr<TProgramProcess> Run(const std::string& output, const std::vector<std::string>& arguments,
                                         const std::vector<std::string>& environment)
    {
        std::error_code missing;
        const uintmax_t size = std::filesystem::file_size(LogFile(), missing);
        launchedAt_ = missing ? 0 : size_t(size);
        auto program = std::make_unique<TProgramProcess>(arguments, Work(), folder_.File(output), environment);
        EXPECT_TRUE(program->Started());
        return program;
    }
    // Waits until the latest run's web server listens and notes its port: the log from where
    // that run began, without the lines of earlier runs.
    bool WaitWebPort()
    {
        return WaitFor([&] {
            const std::string log = Log();
            return road_test::FindWebPort(log.substr(std::min(launchedAt_, log.size())), port_);
        });
    }
    // The telnet console's port of the latest run once its log names it; 0 when it does not.
    int WaitServicePort() const
    {
        int port = 0;
        WaitFor([&] {
            const std::string log = Log();
            const std::string run = log.substr(std::min(launchedAt_, log.size()));
            std::smatch found;
            if (std::regex_search(run, found, std::regex("service port: (\\d+)")))
                port = std::stoi(found[1].str());
            return port != 0;
        });
        return port;
    }
    // A first run makes the database and ends again; its log is removed.
    void MakeDatabase(const std::vector<std::string>& environment)
    {
        auto first = Run("first.out", environment);
        ASSERT_TRUE(WaitWebPort()) << Log();
        first->Signal(SIGTERM);
        ASSERT_EQ(0, first->Wait()) << first->Output();
        std::filesystem::remove(LogFile());
        port_ = 0;
    }

    TSqlTestFolder folder_;
    int port_ = 0;
    // The log's size when the latest run was started.
    size_t launchedAt_ = 0;
};
