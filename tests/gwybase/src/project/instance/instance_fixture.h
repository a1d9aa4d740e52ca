#pragma once
// An instance on a data folder of its own, with its log in a file of the test's, and a
// record of the statements that run on its database handle.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "base/src/generic/thread/wait_for.h"
#include "generic/log/log.h"
#include "platform/time_scale.h"
#include "project/instance/instance.h"
#include "project/sqlite/sql/sql_base.h"
#include "project/sqlite/sql/sql_interface_config.h"

// The parts that a project or the start-up hands to the instance, open to the tests.
class TTestInstance : public TInstance {
public:
    TTestInstance() : TInstance("Rezezez", 0) {}
    using TInstance::CallCalculation;
    using TInstance::Dispatcher;
    using TInstance::Gui;
    using TInstance::HalvikLink;
    using TInstance::Host;
    using TInstance::LastProgressMs;
    using TInstance::PosPosting;

    // The console, for a test thread: published once the run thread has made it.
    TAdminConsole* PublishedConsole() const { return published_.load(); }

protected:
    void CreateProjectObjects() override { published_.store(GetConsole()); }

private:
    std::atomic<TAdminConsole*> published_{nullptr};
};

// Records every statement the engine starts on a handle.
class TStatementTrace {
public:
    explicit TStatementTrace(sqlite3* handle) : handle_(handle)
    {
        sqlite3_trace_v2(handle_, SQLITE_TRACE_STMT, &TStatementTrace::OnStatement, this);
    }
    ~TStatementTrace() { sqlite3_trace_v2(handle_, 0, nullptr, nullptr); }

    std::vector<std::string> Statements()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return statements_;
    }
    size_t Count(const std::string& part)
    {
        size_t count = 0;
        for (const std::string& statement : Statements())
            count += statement.find(part) != std::string::npos ? 1 : 0;
        return count;
    }

private:
    static int OnStatement(unsigned, void* context, void*, void* text)
    {
        auto* self = static_cast<TStatementTrace*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->statements_.emplace_back(static_cast<const char*>(text));
        return 0;
    }

    sqlite3* handle_;
    std::mutex mutex_;
    std::vector<std::string> statements_;
};

class InstanceFixture : public testing::Test {
protected:
    void SetUp() override { ConsoleEcho = false; }
    void TearDown() override
    {
        instance_.reset();
        ConsoleEcho = true;
    }

    std::string Data() const { return folder_.Path() + "/"; }
    std::string LogFile() const { return folder_.File("instance.log"); }

    // A new instance on the data folder. Its log lines wait in its queue until a test
    // looks at them (a log writer makes every instance's shutdown wait for it).
    TTestInstance& MakeInstance()
    {
        instance_.reset();
        logging_ = false;
        instance_ = std::make_unique<TTestInstance>();
        instance_->SelectDataFolder(xtokens(("--f " + folder_.Path()).c_str(), " "));
        return *instance_;
    }
    // Writes the log, queued lines first, to LogFile.
    void StartLog() const
    {
        if (logging_ || !instance_)
            return;
        logging_ = true;
        instance_->TriggerFunction(14000);
        instance_->SetFileName(LogFile());
    }
    TTestInstance& Connected()
    {
        TTestInstance& instance = MakeInstance();
        instance.ConnectDatabase();
        EXPECT_TRUE(instance.GetConfigStore() && instance.GetConfigStore()->IsConnected());
        return instance;
    }
    sqlite3* Handle() const { return instance_->GetMasterDatabase()->GetConnection()->Handle(); }

    static std::string ReadText(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // A line of the log file with that level ending in text.
    bool HasLine(int level, const std::string& text) const
    {
        const std::vector<std::string> lines = LogLines(level, text);
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.ends_with(text); });
    }
    // The lines of the log file with that level that hold text.
    std::vector<std::string> LogLines(int level, const std::string& text) const
    {
        StartLog();
        std::vector<std::string> found;
        std::istringstream lines(ReadText(LogFile()));
        const std::string head = "[" + std::to_string(level) + "] ";
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.compare(0, head.size(), head) == 0 && line.find(text) != std::string::npos)
                found.push_back(line);
        }
        return found;
    }
    bool WaitForLine(int level, const std::string& text) const
    {
        return WaitFor([&] { return HasLine(level, text); });
    }

    // Statements on the data folder's database through a connection of the test's own.
    void Sql(const std::string& statements) const
    {
        sqlite3* db = nullptr;
        sqlite3_open((Data() + "data.gwy").c_str(), &db);
        char* error = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error)) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }
    // The first value of a query on the instance's connection; "(none)" without a row.
    std::string Value(const std::string& sql) const
    {
        SQLite::TSQLResult result;
        instance_->GetMasterDatabase()->Execute(sql, {}, &result);
        const char* value = result.RowCount() > 0 ? result.Get(0) : nullptr;
        return value ? value : "(none)";
    }

    TSqlTestFolder folder_;
    std::unique_ptr<TTestInstance> instance_;
    mutable bool logging_ = false;
};

// An instance run on a thread of its own ("-c --f <folder>") with its time limits shortened,
// stopped at the end of the test.
class RunningInstanceFixture : public InstanceFixture {
protected:
    void SetUp() override
    {
        InstanceFixture::SetUp();
        platform::SetTimeScale(0.01);
    }
    void TearDown() override
    {
        StopRun();
        platform::SetTimeScale(0);
        InstanceFixture::TearDown();
    }

    // Runs instance_ until StopRun; true once it listens.
    bool Launch()
    {
        runner_ = std::thread([this] {
            instance_->Run(xtokens(("-c --f " + folder_.Path()).c_str(), " "));
            ended_ = true;
        });
        return WaitFor([&] { return RunLog().find("service port: ") != std::string::npos; });
    }
    void StopRun()
    {
        if (!runner_.joinable())
            return;
        instance_->StopEvent.Set();
        runner_.join();
    }
    // The run's log, or another log file.
    std::string RunLog(const std::string& file = "") const
    {
        return ReadText(file.empty() ? Data() + "logs/test_instance.log" : file);
    }

    std::thread runner_;
    std::atomic<bool> ended_{false};
};
