#pragma once
// A database file with a message queue, and helpers to read its rows back.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "generic/date/xtime.h"
#include "project/sqlite/sql/sql_messages.h"
#include "project/sqlite/sql/sql_tables.h"

class TSQLMessagesTestBase : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(master.Open());
        master.GetConnection()->Synchronous(0);
        master.GetConnection()->JournalMode(4);
        messages = std::make_unique<TSQLMessages>(&master, false);
    }

    // Rebuilds the queue object as a restart would.
    void Restart(bool keepHistory)
    {
        messages.reset();
        messages = std::make_unique<TSQLMessages>(&master, keepHistory);
    }

    // Appends a row of queue (automate 5, class 0, queue client 1, message type id) with
    // the client and due time given.
    int64_t Add(int32_t id, int32_t client = 1, int64_t executeTime = 0, uint32_t resNo = 0)
    {
        return messages->Append(id, client, 1, "cmd", "flags", 5, 0, "Type", resNo, executeTime);
    }

    // First column of the first row of a query, "" for none.
    std::string Value(const std::string& sql)
    {
        SQLite::TSQLResult result;
        master.Execute(sql, &result);
        const char* value = result.Get(0);
        return value ? value : "";
    }

    std::string Refs(const std::string& table, const std::string& where = "")
    {
        return Value("SELECT group_concat(Ref, ',') FROM (SELECT Ref FROM '" + table + "' " + where +
                     " ORDER BY Ref);");
    }

    static int64_t InMinutes(int64_t minutes) { return xtime(true, minutes * 60).value; }

    TSqlTestFolder folder;
    TSQLBase master{folder.File("data.gwy")};
    std::unique_ptr<TSQLMessages> messages;
};
