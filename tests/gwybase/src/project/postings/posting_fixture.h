#pragma once
// A posting object on a real database file with a real message queue; orders are read
// back from table Messages after the commit.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gwybase/src/project/dispatcher/messages_fixture.h"
#include "base/src/generic/sqlite/sql_test_folder.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_interface_config.h"
#include "project/dispatcher/messages.h"
#include "project/postings/pos_posting.h"

class TFakePostingHost : public TPosPostingHost {
public:
    TSQLConfig* GetConfig() override { return Config; }
    TSQLBase* GetMasterDatabase() override { return Master; }
    TSQLInhouseState* GetInhouseState() override { return Inhouse; }
    TSQLGeneric* GetGeneric() override { return Generic; }
    TMessages* GetMessages() override { return Messages; }

    TSQLConfig* Config = nullptr;
    TSQLBase* Master = nullptr;
    TSQLInhouseState* Inhouse = nullptr;
    TSQLGeneric* Generic = nullptr;
    TMessages* Messages = nullptr;
};

// The interface database in a temporary folder with the stores the posting object uses;
// written without waiting for the disk (a killed process still leaves its commits).
class TPostingDatabase {
public:
    // file: a database file elsewhere (another process's); empty: one in a new folder.
    explicit TPostingDatabase(const std::string& file = std::string())
        : Master(std::make_unique<TSQLBase>(file.empty() ? Folder.File("data.gwy") : file))
    {
        Master->Open();
        Master->GetConnection()->Synchronous(0);
        Config = std::make_unique<TSQLInterfaceConfig>(Master.get());
        Generic = std::make_unique<TSQLGeneric>(Master.get());
        Inhouse = std::make_unique<TSQLInhouseState>(Master.get(), nullptr);
    }

    SQLite::TSQLBaseConnection& Connection() const { return *Master->GetConnection(); }

    // The first value of a query; empty when none.
    std::string Value(const std::string& sql) const
    {
        const SQLite::TSQLResult result = Connection().Query(sql);
        const char* value = result.Get(0);
        return value ? value : "";
    }

    TSqlTestFolder Folder;
    std::unique_ptr<TSQLBase> Master;
    std::unique_ptr<TSQLInterfaceConfig> Config;
    std::unique_ptr<TSQLGeneric> Generic;
    std::unique_ptr<TSQLInhouseState> Inhouse;
};

// One stored order.
struct TStoredOrder {
    int64_t Ref = 0;
    int32_t MessageID = 0;
    int32_t Automate = 0;
    int32_t AutomateClass = 0;
    int32_t QueueClient = 0;
    int32_t Client = 0;
    int32_t ResNo = 0;
    std::string Command;
};

// The database, queue and posting object of one interface; Restart makes them anew on
// the same file, as a new start of the program does.
class TPostingWorld {
public:
    explicit TPostingWorld(TPostingDatabase& database) : db(database) { Start(); }

    void Start()
    {
        posting.reset();
        messages.reset();
        queueHost.Master = db.Master.get();
        queueHost.Config = db.Config.get();
        messages = std::make_unique<TMessages>(queueHost);
        host.Config = db.Config.get();
        host.Master = db.Master.get();
        host.Inhouse = db.Inhouse.get();
        host.Generic = db.Generic.get();
        host.Messages = messages.get();
        posting = std::make_unique<TPosPosting>(host);
    }

    // The stored orders after the Ref, in Ref order.
    std::vector<TStoredOrder> Orders(int64_t afterRef = 0) const
    {
        std::vector<TStoredOrder> orders;
        SQLite::TSQLResult rows = db.Connection().Query(
            "SELECT MessageID,Automate,AutomateClass,QueueClient,Client,ResNo,Command,Ref FROM 'Messages' WHERE Ref>" +
            std::to_string(afterRef) + " ORDER BY Ref;");
        for (bool row = rows.First(); row; row = rows.Next()) {
            TStoredOrder order;
            order.Ref = std::stoll(rows.Get(7));
            order.MessageID = std::stoi(rows.Get(0));
            order.Automate = std::stoi(rows.Get(1));
            order.AutomateClass = std::stoi(rows.Get(2));
            order.QueueClient = std::stoi(rows.Get(3));
            order.Client = std::stoi(rows.Get(4));
            order.ResNo = std::stoi(rows.Get(5));
            order.Command = rows.Get(6) ? rows.Get(6) : "";
            orders.push_back(order);
        }
        return orders;
    }

    TPostingDatabase& db;
    TRecordingHost queueHost;
    TFakePostingHost host;
    std::unique_ptr<TMessages> messages;
    std::unique_ptr<TPosPosting> posting;
};

class TPostingTest : public testing::Test {
protected:
    void SetUp() override
    {
        db.Generic->RegisterClient(1, "Hotel");
        world = std::make_unique<TPostingWorld>(db);
    }

    TPosPosting& Posting() { return *world->posting; }
    std::vector<TStoredOrder> Orders(int64_t afterRef = 0) const { return world->Orders(afterRef); }
    std::vector<std::string> Commands() const
    {
        std::vector<std::string> commands;
        for (const TStoredOrder& order : Orders())
            commands.push_back(order.Command);
        return commands;
    }

    TPostingDatabase db;
    std::unique_ptr<TPostingWorld> world;
};

// Amount from text, as the reader reads it.
inline TDecimal Amount(const std::string& text)
{
    TDecimal amount;
    amount.FromString(text);
    return amount;
}
